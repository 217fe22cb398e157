#include "KXSamples.h"

#include "KXBlockLayout.h"
#include "KXStreamNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"

namespace kxd {

namespace {



int32_t Width(int32_t dataType) { return DataTypeBytes(dataType); }


int64_t CheckedSum(int64_t x, int64_t y) {
    int64_t sum = 0;
    if (__builtin_add_overflow(x, y, &sum))
        Raise(kxError, "a position taken from the file overflows: " + std::to_string(x) + " + " + std::to_string(y));
    return sum;
}

int64_t CheckedProduct(int64_t x, int64_t y) {
    int64_t product = 0;
    if (__builtin_mul_overflow(x, y, &product))
        Raise(kxError, "a position taken from the file overflows: " + std::to_string(x) + " * " + std::to_string(y));
    return product;
}

// One past the last sample a read asks for. No channel holds samples near
// the top of the 64-bit range, so an end beyond it is the same as its top.
int64_t ReadEnd(int64_t position, int64_t count) {
    int64_t end = 0;
    return __builtin_add_overflow(position, count, &end) ? std::numeric_limits<int64_t>::max() : end;
}

// Values per sample that a read can use; anything below 1 describes no layout.
int64_t ReadableArraySize(const CKXChannel& c) {
    const int64_t size = ArraySize(c);
    if (size < 1) Raise(kxError, ChannelLabel(c) + ": array size " + std::to_string(size) + " describes no layout");
    return size;
}

CVirtualStream& Need(CVirtualStream* stream, const CKXChannel& c, const std::string& name) {
    if (stream == nullptr) Raise(kxError, ChannelLabel(c) + ": the file has no stream " + name);
    return *stream;
}

// A divider and block size that a read can step by.
void CheckLayout(const CKXChannel& c, int64_t div, int64_t blockSize) {
    if (div <= 0) Raise(kxError, ChannelLabel(c) + ": SRDiv " + std::to_string(div) + " divides no rate");
    if (blockSize <= 0) Raise(kxError, "setup: BlockSize " + std::to_string(blockSize) + " holds no samples");
}

// The samples of a storing interval at a sample-rate divider, and the first
// of them that a read from position needs: j counts the samples of the
// intervals before and moves to that first sample. An interval wholly
// before the position is passed over at once, without walking its samples.
struct IntervalSamples {
    int64_t count;
    int64_t first;
};

IntervalSamples Enter(const StoringInterval& iv, int64_t div, int64_t position, int64_t& j) {
    const int64_t n = std::max<int64_t>(0, (iv.stopSample - iv.startSample) / div);
    if (j + n <= position) {
        j += n;
        return {n, n};
    }
    const int64_t first = j < position ? position - j : 0;
    j += first;
    return {n, first};
}

}  // namespace




int64_t ReducedSize(const CKXChannel& c) {
    if (c.NoReducedData) return 0;
    return int64_t(ArraySize(c)) * (ReducedAsDouble(c) ? 32 : 16);
}

std::string ChannelLabel(const CKXChannel& c) { return "channel \"" + c.Name + "\" (" + c.Key + ")"; }

void ReadExactly(CVirtualStream& stream, int64_t pos, void* buffer, int64_t count, bool alone) {
    if (count <= 0) return;
    stream.Seek(pos, 0);
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int32_t chunk = int32_t(std::min<int64_t>(count, 1 << 30));
        if ((alone ? stream.ReadAlone(out, chunk) : stream.Read(out, chunk)) != chunk)
            Raise(kxError, std::string("stream ") + stream.Name() + ": " + std::to_string(count) + " bytes at position " +
                               std::to_string(pos) + " are not there");
        out += chunk;
        count -= chunk;
    }
}

namespace {

[[noreturn]] void NotThere(const CVirtualStream& stream, int64_t pos, int64_t count) {
    Raise(kxError, std::string("stream ") + stream.Name() + ": " + std::to_string(count) + " bytes at position " +
                       std::to_string(pos) + " are not there");
}

}  // namespace

void ReadGathered(CVirtualStream& stream, int64_t pos, uint8_t* buffer, int64_t count,
                  std::vector<CReadOnlyFile::Extent>& extents) {
    extents.clear();
    if (count <= 0) return;
    stream.Seek(pos, 0);
    if (!stream.Extents(count, extents) ||
        stream.Gather(extents, buffer) != size_t(count))
        NotThere(stream, pos, count);
}

// --- Where the values go ---

struct CSampleReader::Output {
    Output(const CKXChannel& c, double* v, double* t, char* ch)
        : channel(c), values(v), times(t), chars(ch), scaling(ScaleOf(c)) {}

    // Decodes m consecutive values starting at position of buffer.
    void Values(const uint8_t* buffer, size_t size, size_t& position, int64_t m) {
        const int32_t type = channel.DataType;
        const size_t width = size_t(Width(type));
        const bool plain = values != nullptr && !channel.Derived && type >= 0 && type <= 8 &&
                           !(channel.Group == kGroupCAN && channel.MultiplexType == 2);
        if (plain && position <= size && uint64_t(m) * width <= size - position) {
            DecodeRun(type, buffer + position, m, scaling, values);
            values += m;
            position += size_t(m) * width;
            return;
        }
        // A digital line: its bit of every port value, in one run.
        if (values != nullptr && channel.Derived && channel.Group == kGroupDI && position <= size) {
            const size_t stride = size_t(DataTypeBytes(Storage(channel).DataType));
            const size_t own = size_t(DataTypeBytes(type));
            if (stride > 0 && own > 0 && own <= stride && uint64_t(m) * stride <= size - position &&
                DecodeBitRun(type, buffer + position, m, stride, channel.BitNo, scaling, values)) {
                values += m;
                position += size_t(m) * stride;
                return;
            }
        }
        if (chars == nullptr && values == nullptr) {
            // Only the time stamps are wanted.
            for (int64_t i = 0; i < m; ++i) DecodeValue(channel, buffer, size, position);
            return;
        }
        for (int64_t i = 0; i < m; ++i) {
            if (chars != nullptr) {
                // Text: the raw value's low byte, one character per value.
                const size_t available = position < size ? size - position : 0;
                *chars++ = char(TruncateToInt32(DecodeRaw(type, buffer + std::min(position, size), available)));
                position += width;
            } else {
                *values++ = DecodeValue(channel, buffer, size, position);
            }
        }
    }
    void Time(double t) { *times++ = t; }
    // The times of m samples first, first + step, ... at rate: each
    // double(sample) / rate, as one at a time would give it. Below 2^52 the
    // sample numbers are exact in doubles, so they are formed in doubles,
    // which lets the loop run on vectors.
    void Times(int64_t first, int64_t step, int64_t m, double rate) {
        if (times == nullptr) return;  // read beside another channel, which has them
        double* t = times;
        times += m;
        const int64_t last = first + (m - 1) * step;
        constexpr int64_t kExact = int64_t(1) << 52;  // the span below 2^53 as well
        if (m <= 0) return;
        if (first > -kExact && first < kExact && last > -kExact && last < kExact) {
            // Two at a time with the index itself a double: there is no
            // conversion of 64-bit integers to doubles two at a time, and
            // the division is the same one either way.
            using Pair = double __attribute__((vector_size(16)));
            const double base = double(first), increment = double(step);
            Pair index = {0.0, 1.0};
            const Pair two = {2.0, 2.0};
            int64_t i = 0;
            for (; i + 2 <= m; i += 2, index += two) {
                const Pair pair = (base + index * increment) / rate;
                std::memcpy(t + i, &pair, sizeof pair);
            }
            for (; i < m; ++i) t[i] = (base + double(i) * increment) / rate;
        } else {
            for (int64_t i = 0; i < m; ++i) t[i] = double(first + i * step) / rate;
        }
    }

    const CKXChannel& channel;
    double* values;
    double* times;
    char* chars;
    CLinearScale scaling;
};

// --- Counting and reading ---

int64_t CSampleReader::SampleCount(const CKXChannel& c) const {
    if (engine_.Kind() == Reduced) return 0;
    if (c.Async) {
        const CDataLoadEngine::WalkKey key{&c, intervals_.data(), intervals_.size()};
        auto& counts = engine_.AsyncCounts();
        if (const auto it = counts.find(key); it != counts.end()) return it->second;
        const int64_t count = WalkAsynchronous(c, 0, 0, nullptr);
        counts[key] = count;
        return count;
    }
    if (c.SingleValue) return SingleValueCount(c);
    if (c.SRDiv <= 0) Raise(kxError, ChannelLabel(c) + ": SRDiv " + std::to_string(c.SRDiv) + " divides no rate");
    int64_t total = 0;
    for (const StoringInterval& iv : intervals_)
        total += std::max<int64_t>(0, (iv.stopSample - iv.startSample) / c.SRDiv);
    return total;
}

int64_t CSampleReader::FirstSynchronousAtOrAfter(const CKXChannel& c, double t) const {
    if (engine_.Kind() == Reduced) return 0;
    const CKXChannel& r = Storage(c);
    const int64_t div = r.SRDiv;
    if (div <= 0) Raise(kxError, ChannelLabel(r) + ": SRDiv " + std::to_string(div) + " divides no rate");
    const double rate = setup_.SampleRate;
    int64_t j = 0;
    for (const StoringInterval& iv : intervals_) {
        const int64_t n = std::max<int64_t>(0, (iv.stopSample - iv.startSample) / div);
        // The time a read gives sample o of the interval.
        const auto time = [&](int64_t o) { return double(iv.startSample + o * div) / rate; };
        if (n == 0 || !(time(n - 1) >= t)) {
            j += n;  // every sample of it lies before t (or t is no number)
            continue;
        }
        const double guess = std::ceil((t * rate - double(iv.startSample)) / double(div));
        int64_t o = std::isnan(guess) ? 0 : int64_t(std::clamp(guess, 0.0, double(n - 1)));
        while (o > 0 && time(o - 1) >= t) --o;
        while (time(o) < t) ++o;  // time(n - 1) >= t ends it
        return j + o;
    }
    return j;
}

void CSampleReader::ReadSamples(const CKXChannel& c, int64_t position, int32_t count, double* values, double* times,
                                char* characters) const {
    Output out(c, values, times, characters);
    if (c.Async) {
        WalkAsynchronous(c, position, count, &out);
    } else if (c.SingleValue) {
        ReadSingleValue(c, out);
    } else {
        const CKXChannel& r = Storage(c);
        if (HasOwnStreams(r)) ReadOwnSynchronous(c, position, count, out);
        else ReadSynchronous(c, position, count, out);
    }
}

namespace {

// The slices of the blocks a read is about to decode, fetched together: the
// file then reads the far apart ones straight into place and merges the
// close ones, instead of one read per block. The blocks are held only for
// the read that fetched them.
class CBlockSlices {
public:
    CBlockSlices(CVirtualStream& db, int64_t blockLength, int64_t offset, int64_t sliceBytes)
        : db_(db), blockLength_(blockLength), offset_(offset), slice_(sliceBytes) {}

    // The slice of block, fetching it and up to ahead - 1 blocks after it
    // where it is not held.
    const uint8_t* Of(int32_t block, int64_t ahead) {
        if (slice_ <= 0) return bytes_.data();  // a type of no width: nothing to read
        if (held_ > 0 && int64_t(block) >= first_ && int64_t(block) < first_ + held_)
            return bytes_.data() + (int64_t(block) - first_) * slice_;
        // A bounded batch keeps memory flat, and what it touches of the file
        // stays well within the file's cache (a stream span of kBatchSpan,
        // kBatchPlaces places apart): walking the batch's pages reads their
        // headers through the cache, which then still holds them (and the
        // slices around them) when the slices are read. Blocks numbered past
        // the top of 32 bits are fetched one at a time, as they always were.
        constexpr int64_t kBatchBytes = int64_t(1) << 18;
        constexpr int64_t kBatchSpan = int64_t(1) << 18;
        constexpr int kBatchPlaces = 8;
        constexpr int64_t kClose = int64_t(1) << 12;
        int places = 0;
        int64_t n = std::clamp<int64_t>(ahead, 1, std::max<int64_t>(1, kBatchBytes / slice_));
        n = std::min<int64_t>(n, std::max<int64_t>(1, kBatchSpan / std::max<int64_t>(1, blockLength_)));
        n = std::min<int64_t>(n, int64_t(INT32_MAX) - block + 1);
        first_ = block;
        held_ = 0;
        bytes_.resize(size_t(n * slice_));
        extents_.clear();
        size_t whole = 0;  // extents_.size() after the last block walked
        for (int64_t b = 0; b < n; ++b) {
            const int64_t at = (first_ + b) * blockLength_ + offset_;
            db_.Seek(at, 0);
            if (!db_.Extents(slice_, extents_)) {
                if (b == 0) NotThere(db_, at, slice_);
                n = b;  // the read fails at that block when it gets there
                break;
            }
            // A slice that does not follow closely on the one before lies
            // on another page, or another part of one.
            for (size_t k = whole; k < extents_.size(); ++k) {
                const int64_t after = k == 0 ? -1 : extents_[k - 1].pos + int64_t(extents_[k - 1].count);
                if (k == 0 || extents_[k].pos < after || extents_[k].pos - after > kClose) ++places;
            }
            whole = extents_.size();
            if (places >= kBatchPlaces) n = b + 1;
        }
        extents_.resize(whole);
        const size_t got = db_.Gather(extents_, bytes_.data());
        // A file shortened since it was opened delivers less: the blocks
        // that arrived whole are held, the read fails at the next.
        held_ = std::min<int64_t>(n, int64_t(got) / slice_);
        if (held_ == 0) NotThere(db_, first_ * blockLength_ + offset_, slice_);
        return bytes_.data();
    }

private:
    CVirtualStream& db_;
    int64_t blockLength_, offset_, slice_;
    int64_t first_ = 0;
    int64_t held_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<CReadOnlyFile::Extent> extents_;
};

}  // namespace

void CSampleReader::ReadSynchronous(const CKXChannel& c, int64_t position, int32_t count, Output& out) const {
    const CKXChannel* const channels[] = {&c};
    Output* const outs[] = {&out};
    ReadSynchronous(channels, position, count, outs);
}

bool CSampleReader::SideBySide(const CKXChannel& a, const CKXChannel& b) const {
    const auto inBlocks = [&](const CKXChannel& c) {
        return !c.Async && !c.SingleValue && !HasOwnStreams(Storage(c)) && Storage(c).OnlineInfo != nullptr;
    };
    return engine_.Kind() != Reduced && inBlocks(a) && inBlocks(b) && Storage(a).SRDiv == Storage(b).SRDiv;
}

void CSampleReader::ReadSideBySide(std::span<const CKXChannel* const> channels, int64_t position, int32_t count,
                                   double* const* values, double* times) const {
    if (channels.empty()) return;
    for (const CKXChannel* c : channels)
        if (!SideBySide(*channels.front(), *c))
            Raise(kxError, ChannelLabel(*c) + " does not lie beside " + ChannelLabel(*channels.front()) + " in the blocks");
    std::vector<Output> outs;
    outs.reserve(channels.size());
    for (size_t k = 0; k < channels.size(); ++k) outs.emplace_back(*channels[k], values[k], k == 0 ? times : nullptr, nullptr);
    std::vector<Output*> pointers;
    for (Output& o : outs) pointers.push_back(&o);
    ReadSynchronous(channels, position, count, pointers);
}

void CSampleReader::ReadSynchronous(std::span<const CKXChannel* const> channels, int64_t position, int32_t count,
                                    std::span<Output* const> outs) const {
    const int64_t blockSize = setup_.BlockSize;
    const CKXChannel& first = Storage(*channels.front());
    const int64_t div = first.SRDiv;
    // Where each channel's slice lies in a block, and the part of the block
    // that holds them all.
    struct Slot {
        int64_t offset, width, bytes;
    };
    std::vector<Slot> slots;
    int64_t lo = 0, hi = 0;
    CVirtualStream* dbStream = nullptr;
    for (const CKXChannel* channel : channels) {
        const CKXChannel& r = Storage(*channel);
        CheckLayout(r, div, blockSize);
        if (!r.OnlineInfo || !setup_.OnlineInfo) Raise(kxError, ChannelLabel(r) + ": no OnlineInfo gives its place in the blocks");
        CVirtualStream& db = Need(engine_.DBStream(), r, kSampleStreamName);
        dbStream = &db;
        const int64_t width = Width(r.DataType);
        const int64_t perBlock = blockSize / div;
        // A slice longer than the stream cannot be read; nothing is sized by it.
        if (perBlock * width > CDataLoadEngine::StreamLength(db))
            Raise(kxError, ChannelLabel(r) + ": a block slice of " + std::to_string(perBlock * width) +
                               " bytes is longer than stream DBDATA");
        const Slot slot{r.OnlineInfo->DBOffset, width, perBlock * width};
        lo = slots.empty() ? slot.offset : std::min(lo, slot.offset);
        hi = slots.empty() ? slot.offset + slot.bytes : std::max(hi, slot.offset + slot.bytes);
        slots.push_back(slot);
    }
    const int64_t span = hi - lo;
    if (span > CDataLoadEngine::StreamLength(*dbStream))
        Raise(kxError, ChannelLabel(first) + ": the block slices read together span " + std::to_string(span) +
                           " bytes, more than stream DBDATA holds");
    const int64_t blockLength = setup_.OnlineInfo->DBOffset;
    CBlockSlices slices(*dbStream, blockLength, lo, span);
    const uint8_t* bytes = nullptr;
    const double rate = setup_.SampleRate;

    int64_t j = 0;
    int64_t remaining = count;
    bool haveBlock = false;
    int32_t lastBlock = 0;
    int64_t index = 0;  // of the next sample in the block's slices; perBlock where the block holds none for it
    const int64_t perBlock = blockSize / div;
    for (const StoringInterval& iv : intervals_) {
        if (remaining <= 0) break;
        auto [n, o] = Enter(iv, div, position, j);
        // An interval that stopped inside a block numbers its successor's
        // first block the same: that block is read once, but the successor's
        // samples start at its own offset, as a read starting there finds
        // them, not where the last interval's samples ended.
        bool entering = true;
        while (o < n && remaining > 0) {
            const int64_t s = iv.startOffset + o * div;
            const int32_t block = int32_t(uint32_t(uint64_t(iv.firstStoredBlock + s / blockSize)));
            const int64_t r0 = s % blockSize;
            if (!haveBlock || block != lastBlock) {
                // The blocks up to the last sample this read needs of the interval.
                const int64_t last = iv.startOffset + (std::min(n, o + remaining) - 1) * div;
                const int64_t ahead = s >= 0 && last >= s ? last / blockSize - s / blockSize + 1 : 1;
                bytes = slices.Of(block, ahead);
                haveBlock = true;
                lastBlock = block;
                index = r0 >= 0 ? r0 / div : perBlock;
            } else if (entering) {
                index = r0 >= 0 ? r0 / div : perBlock;
            }
            entering = false;
            // The samples up to the end of this block are decoded in one run.
            int64_t run = 1;
            if (s >= 0) run = ((s / blockSize + 1) * blockSize - s + div - 1) / div;
            run = std::min({run, n - o, remaining});
            for (size_t k = 0; k < slots.size(); ++k) {
                size_t pos = size_t(index * slots[k].width);
                outs[k]->Values(bytes + (slots[k].offset - lo), size_t(slots[k].bytes), pos, run);
                outs[k]->Times(iv.startSample + o * div, div, run, rate);
            }
            index += run;
            o += run;
            j += run;
            remaining -= run;
        }
    }
}

void CSampleReader::ReadOwnSynchronous(const CKXChannel& c, int64_t position, int32_t count, Output& out) const {
    const CKXChannel& r = Storage(c);
    const CKXOfflineInfo& info = *r.OfflineInfo;
    const int64_t blockSize = setup_.BlockSize;
    const int64_t div = r.SRDiv;
    CheckLayout(r, div, blockSize);
    CVirtualStream& stream = Need(engine_.Container().FindStream(info.DBStreamName.c_str()), r, info.DBStreamName);
    const int64_t width = Width(r.DataType);
    const double rate = setup_.SampleRate;
    constexpr int64_t kChunk = 8192;  // values per read
    std::vector<uint8_t> buffer;
    std::vector<CReadOnlyFile::Extent> extents;

    int64_t j = 0;
    const int64_t end = ReadEnd(position, count);
    for (const StoringInterval& iv : intervals_) {
        if (j >= end) break;
        auto [n, o] = Enter(iv, div, position, j);
        if (o >= n) continue;
        const int64_t stored = CheckedSum(CheckedProduct(iv.firstStoredBlock, blockSize), iv.startOffset + o * div);
        int64_t at = OwnValueAt(r, stored);
        while (o < n && j < end) {
            const int64_t m = std::min({n - o, end - j, kChunk});
            buffer.resize(size_t(m * width));
            ReadGathered(stream, at, buffer.data(), int64_t(buffer.size()), extents);
            at += m * width;
            size_t pos = 0;
            out.Values(buffer.data(), buffer.size(), pos, m);
            out.Times(iv.startSample + o * div, div, m, rate);
            o += m;
            j += m;
        }
    }
}

// Where an asynchronous channel's records and values lie, checked once a walk.
struct CSampleReader::AsyncLayout {
    IBRecords records;  // a record: reduced values, then the async header
    CVirtualStream* data = nullptr;
    int64_t dataBase = 0;
    int64_t reduced = 0;    // bytes of reduced values before the header
    int64_t span = 0;       // base-rate samples an IB block covers
    int64_t width = 0;      // bytes of a raw value
    int64_t arraySize = 1;  // values a stored sample holds
    int64_t perSample = 1;  // values a caller gets of a sample
    int64_t ibLength = 0;
    int64_t dataLength = 0;
};

CSampleReader::AsyncLayout CSampleReader::AsyncLayoutOf(const CKXChannel& c) const {
    const CKXChannel& r = Storage(c);
    const int32_t level = r.StoredFirstAsyncIBLevel;
    if (level < 0 || level >= kLevels)
        Raise(kxError, ChannelLabel(r) + ": StoredFirstAsyncIBLevel " + std::to_string(level) + " outside 0..5");
    AsyncLayout l;
    l.span = engine_.LevelSpan(level);
    if (l.span <= 0) Raise(kxError, ChannelLabel(r) + ": IB level " + std::to_string(level) + " spans " + std::to_string(l.span) + " samples");
    CheckLayout(r, 1, setup_.BlockSize);
    l.width = Width(r.DataType);
    // The storage's layout steps through the stream; the channel's own size is
    // what its record promises a caller per sample. They differ for a signal
    // derived from an array message: it takes its values from the front of
    // each stored sample.
    l.arraySize = ReadableArraySize(r);
    l.perSample = ReadableArraySize(c);
    l.reduced = ReducedSize(r);
    const bool own = HasOwnStreams(r);
    if (!own && (!r.OnlineInfo || !setup_.OnlineInfo))
        Raise(kxError, ChannelLabel(r) + ": no OnlineInfo gives its place in the IB blocks");
    l.records = IBRecordsOf(engine_, r, level, l.reduced + kAsyncHeaderBytes);
    Need(l.records.stream, r, l.records.streamName);
    if (own) {
        const CKXOfflineInfo& info = *r.OfflineInfo;
        l.data = &Need(engine_.Container().FindStream(info.DBStreamName.c_str()), r, info.DBStreamName);
        l.dataBase = info.PosInDBStream;
    } else {
        l.data = &Need(level < kAsyncValueStreams ? engine_.AsyncStream(level) : nullptr, r, AsyncValueStreamName(level));
    }
    // Every IB block needs room of its own, or a long interval could walk the
    // same bytes without end.
    if (l.records.stride <= 0)
        Raise(kxError, ChannelLabel(r) + ": IB records of " + std::to_string(l.records.stride) + " bytes at level " +
                           std::to_string(level));
    l.ibLength = CDataLoadEngine::StreamLength(*l.records.stream);
    l.dataLength = CDataLoadEngine::StreamLength(*l.data);
    return l;
}

CSampleReader::BlockRange CSampleReader::BlocksOf(const StoringInterval& iv, const AsyncLayout& l) const {
    BlockRange range;
    if (engine_.Kind() == Mixed) {
        range.first = iv.startSample / l.span;
        range.last = (iv.stopSample - 1) / l.span;
    } else {
        const int64_t blockSize = setup_.BlockSize;
        range.first = CheckedProduct(iv.firstStoredBlock, blockSize) / l.span;
        const int64_t e = iv.stopBlock - (iv.stopOffset <= 0 ? 1 : 0);
        range.last = CheckedProduct(CheckedSum(e - iv.startBlock, iv.firstStoredBlock), blockSize) / l.span;
        range.timeBase = CheckedProduct(int64_t(iv.startBlock) - iv.firstStoredBlock, blockSize);
    }
    return range;
}

CSampleReader::AsyncBlock CSampleReader::ReadAsyncBlock(const AsyncLayout& l, int64_t b, std::vector<uint8_t>& stamps) const {
    const int64_t at = CheckedSum(CheckedSum(l.records.base, CheckedProduct(b, l.records.stride)), l.reduced);
    const AsyncHeader header = ReadAsyncHeader(*l.records.stream, l.ibLength, at, b);
    AsyncBlock block;
    block.count = header.count;
    if (block.count == 0) return block;
    const int64_t n = block.count;
    const int64_t valueBytes = CheckedProduct(CheckedProduct(n, l.arraySize), l.width);
    block.valuesAt = CheckedSum(l.dataBase, header.dataPosition);
    const int64_t stampsAt = CheckedSum(block.valuesAt, valueBytes);
    // The count must fit the stream before anything is sized by it.
    if (block.valuesAt < 0 || stampsAt > l.dataLength || n > (l.dataLength - stampsAt) / 4)
        Raise(kxError, std::string("stream ") + l.data->Name() + ": " + std::to_string(n) + " values of IB block " +
                           std::to_string(b) + " at position " + std::to_string(block.valuesAt) + " are not there");
    stamps.resize(size_t(4 * n));
    ReadExactly(*l.data, stampsAt, stamps.data(), 4 * n);
    return block;
}

int64_t CSampleReader::VisitAsyncBlocks(const CKXChannel& c, const std::function<void(const AsyncBlockPlace&)>& visit) const {
    const AsyncLayout l = AsyncLayoutOf(c);
    for (const StoringInterval& iv : intervals_) {
        const BlockRange range = BlocksOf(iv, l);
        for (int64_t b = range.first; b <= range.last; ++b) {
            const int64_t at = CheckedSum(CheckedSum(l.records.base, CheckedProduct(b, l.records.stride)), l.reduced);
            const int64_t start = engine_.Kind() == Mixed ? CheckedProduct(b, l.span) : CheckedSum(range.timeBase, CheckedProduct(b, l.span));
            if (at < 0 || at > l.ibLength - kAsyncHeaderBytes) return start;
            const AsyncHeader header = ReadAsyncHeader(*l.records.stream, l.ibLength, at, b);
            AsyncBlockPlace place;
            place.records = l.records.stream;
            place.headerAt = at;
            place.count = header.count;
            place.data = l.data;
            place.dataBase = l.dataBase;
            place.valuesAt = CheckedSum(l.dataBase, header.dataPosition);
            place.sampleBytes = CheckedProduct(l.arraySize, l.width);
            place.start = start;
            place.span = l.span;
            visit(place);
        }
    }
    return -1;
}

int64_t CSampleReader::WalkAsynchronous(const CKXChannel& c, int64_t position, int64_t count, Output* out) const {
    const CKXChannel& r = Storage(c);
    const AsyncLayout l = AsyncLayoutOf(c);
    const double rate = setup_.SampleRate;
    const bool mixed = engine_.Kind() == Mixed;

    std::vector<uint8_t> stamps;
    std::vector<uint8_t> values;
    int64_t j = 0;
    int64_t belonging = 0;
    const int64_t end = ReadEnd(position, count);
    // A read from where an earlier one stopped (or later) starts there.
    const CDataLoadEngine::WalkKey key{&r, intervals_.data(), intervals_.size()};
    AsyncResume start;
    if (out != nullptr) {
        const auto& resumes = engine_.AsyncResumes();
        if (const auto it = resumes.find(key); it != resumes.end() && it->second.before <= position) start = it->second;
        j = start.before;
    }
    bool stopped = false;
    for (size_t k = start.interval; k < intervals_.size() && !stopped; ++k) {
        const StoringInterval& iv = intervals_[k];
        // Past the samples asked for nothing more can be delivered.
        if (out != nullptr && j >= end) {
            engine_.AsyncResumes()[key] = {k, -1, j};
            break;
        }
        const double t0 = double(iv.startSample) / rate;
        const double t1 = double(iv.stopSample) / rate;
        const BlockRange range = BlocksOf(iv, l);
        for (int64_t b = k == start.interval && start.block >= 0 ? start.block : range.first; b <= range.last; ++b) {
            if (out != nullptr && j >= end) {
                engine_.AsyncResumes()[key] = {k, b, j};
                stopped = true;
                break;
            }
            const AsyncBlock block = ReadAsyncBlock(l, b, stamps);
            const int64_t n = block.count;
            if (n == 0) continue;
            const double blockStart = double(mixed ? b * l.span : range.timeBase + b * l.span) / rate;
            const int64_t beforeBlock = j;

            int64_t front = 0;
            int64_t back = 0;
            for (int64_t i = 0; i < n; ++i) {
                const double time = blockStart + double(LoadF32(stamps.data() + 4 * i));
                const bool before = time < t0;
                const bool after = time > t1;
                const bool belongs = !before && !after;
                if (out == nullptr) {
                    if (belongs) ++belonging;
                    continue;
                }
                if (before || (belongs && j < position)) ++front;
                else if (after || (belongs && j >= end)) ++back;
                else out->Time(time);
                if (belongs) ++j;
            }
            if (out == nullptr) continue;
            const int64_t delivered = n - front - back;
            if (delivered > 0) {
                const int64_t sampleBytes = l.arraySize * l.width;
                values.resize(size_t(delivered * sampleBytes));
                ReadExactly(*l.data, block.valuesAt + front * sampleBytes, values.data(), int64_t(values.size()));
                if (l.perSample == l.arraySize) {
                    size_t pos = 0;
                    out->Values(values.data(), values.size(), pos, delivered * l.arraySize);
                } else {
                    for (int64_t s = 0; s < delivered; ++s) {
                        size_t pos = 0;
                        out->Values(values.data() + s * sampleBytes, size_t(sampleBytes), pos, l.perSample);
                    }
                }
            }
            // The read ended inside this block: the next one (which asks
            // for the samples behind it) starts at this block, not at the
            // recording's start.
            if (j > end) {
                engine_.AsyncResumes()[key] = {k, b, beforeBlock};
                stopped = true;
                break;
            }
        }
    }
    return belonging;
}

int64_t CSampleReader::SingleValueCount(const CKXChannel& c) const {
    if (HasOwnStreams(c)) return 1;
    const std::optional<uint32_t> presence = ReadSVPresence(engine_, c);
    return presence && *presence != 0 ? 1 : 0;
}

bool CSampleReader::ValueStored(const CKXChannel& c) const {
    if (!HasOwnStreams(c)) return SingleValueCount(c) > 0;
    CVirtualStream& stream = Need(engine_.Container().FindStream(c.OfflineInfo->DBStreamName.c_str()), c, c.OfflineInfo->DBStreamName);
    uint8_t flag = 0;
    ReadExactly(stream, c.OfflineInfo->PosInDBStream, &flag, 1);
    return flag != 0;
}

// The raw values of a single-value channel; empty when none is stored.
std::vector<uint8_t> CSampleReader::SingleValueBytes(const CKXChannel& c, int64_t values) const {
    const int64_t bytes = CheckedProduct(values, Width(Storage(c).DataType));
    std::vector<uint8_t> raw;
    auto read = [&](CVirtualStream& stream, int64_t at) {
        // Sized only once the stream is known to hold the bytes.
        if (at < 0 || bytes > CDataLoadEngine::StreamLength(stream) - at)
            Raise(kxError, std::string("stream ") + stream.Name() + ": the single value of " + ChannelLabel(c) + ", " +
                               std::to_string(bytes) + " bytes at position " + std::to_string(at) + ", is not there");
        raw.resize(size_t(bytes));
        ReadExactly(stream, at, raw.data(), bytes);
    };
    if (HasOwnStreams(c)) {
        if (!ValueStored(c)) Raise(kxError, ChannelLabel(c) + ": its stream " + c.OfflineInfo->DBStreamName + " marks no value as stored");
        CVirtualStream& stream = Need(engine_.Container().FindStream(c.OfflineInfo->DBStreamName.c_str()), c, c.OfflineInfo->DBStreamName);
        read(stream, CheckedSum(c.OfflineInfo->PosInDBStream, 1));
        if (bytes == 0) raw.push_back(0);  // present, but of a type without width
    } else if (const std::optional<SVInfoEntry> entry = ReadSVInfo(engine_, c)) {
        CVirtualStream* data = engine_.SVDataStream();
        if (entry->presence != 0 && data != nullptr) {
            read(*data, entry->position);
            if (bytes == 0) raw.push_back(0);
        }
    }
    return raw;
}

void CSampleReader::ReadSingleValue(const CKXChannel& c, Output& out) const {
    const int64_t arraySize = ReadableArraySize(c);
    const std::vector<uint8_t> raw = SingleValueBytes(c, arraySize);
    if (!raw.empty()) {
        size_t pos = 0;
        out.Values(raw.data(), raw.size(), pos, arraySize);
    }
    out.Time(engine_.LastStopTime());
}

double CSampleReader::FirstSingleValue(const CKXChannel& c) const {
    const std::vector<uint8_t> raw = SingleValueBytes(c, 1);
    if (raw.empty()) return 0.0;
    size_t pos = 0;
    return DecodeValue(c, raw.data(), raw.size(), pos);
}

}  // namespace kxd
