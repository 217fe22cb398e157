/*
 * Answers questions about one recording by setting small reader objects over the reader's engine
 * for the length of a call and turning what they give into plain strings, vectors and structs.
 * Open comes first: it drops what was kept of the file before and hands the new one to the reader.
 * Channel indices are checked in Channel, and the flags of the channel it returns decide which
 * reader is used and how values are counted. Long reads are cut into calls the engine's 32-bit
 * counts can take, with the output pointers moved on between calls. Failures leave as exceptions.
 */
#include "KXRecording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "../common/KXRaise.h"
#include "../engine/KXSamples.h"
#include "../engine/KXText.h"
#include "../setup/KXChannelQueries.h"

namespace kxd {

namespace {

// The engine counts the samples of one call in 32 bits.
constexpr int64_t kValuesPerCall = int64_t(1) << 24;

// Stops at the first zero byte or at the field's size, so a field filled to its last byte without
// a terminator is not read past its end.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Null for a type without a name here, which EventTypeLabel turns into a text with the number.
const char* EventTypeName(int32_t type) {
    switch (type) {
    case kStartEvent: return "start";
    case kStopEvent: return "stop";
    case kTrigEvent: return "trigger";
    case kVStartEvent: return "video start";
    case kVStopEvent: return "video stop";
    case kKeyboardEvent: return "keyboard";
    case kNoticeEvent: return "notice";
    case kVoiceEvent: return "voice";
    case kModuleEvent: return "module";
    case kAlarmEvent: return "alarm";
    default: return nullptr;
    }
}

}  // namespace

const char* KindName(ChannelType kind) {
    switch (kind) {
    case ChannelType::Sync: return "sync";
    case ChannelType::Async: return "async";
    case ChannelType::Single: return "single";
    case ChannelType::Text: return "text";
    }
    // Reached only by a value outside the enumeration, cast from an integer for instance.
    return "sync";
}

std::string EventTypeLabel(int32_t type) {
    const char* name = EventTypeName(type);
    return name != nullptr ? name : "type " + std::to_string(type);
}

void CKXRecording::Open(const char* fileName) {
    // Cleared before the reader is touched, so a failed open leaves no details of the previous
    // file behind. The statistics verdicts are keyed by channel index alone and would be taken for
    // those of the new file's channels.
    info_ = {};
    statisticsAgree_.clear();
    envelopeMemo_.reset();
    // An open replaces the file open before: the reader would refuse it.
    reader_.CloseDataFile();
    // Filled apart from info_, which takes it over only once the open succeeded.
    TKXFileInfo info{};
    const KXStatus status = reader_.OpenDataFile(fileName, &info);
    if (status != kxOK) Raise(status, "the reader refused to open the file");
    info_ = info;
}

void CKXRecording::Open(std::unique_ptr<CReadOnlyFile> file) {
    info_ = {};
    statisticsAgree_.clear();
    envelopeMemo_.reset();
    // An open replaces the file open before: the reader would refuse it.
    reader_.CloseDataFile();
    TKXFileInfo info{};
    // Ownership of the file object passes to the reader here, whether or not the open succeeds;
    // the caller's pointer is given up already when Open is called.
    const KXStatus status = reader_.OpenDataFile(std::move(file), &info);
    if (status != kxOK) Raise(status, "the reader refused to open the file");
    info_ = info;
}

int64_t CKXRecording::FirstSampleAtOrAfter(int32_t index, double t, int64_t from, int64_t to) {
    if (to < 0) to = SampleCount(index);
    // Comparisons with NaN are false, so the search would not notice it, and the guess below would
    // convert NaN to an integer, which is undefined. The larger of from and to is also the upper
    // bound of the clamp below, which needs its bounds in order when to lies before from.
    if (std::isnan(t)) return std::max(from, to);  // no time is at or after it
    const CKXChannel& c = Channel(index);
    // Synchronous samples lie on the intervals' ticks: no read is needed.
    if (!c.Async && !c.SingleValue && !c.IsText)
        return std::clamp(CSampleReader(reader_.Engine()).FirstSynchronousAtOrAfter(c, t), from, std::max(from, to));
    // Reading one sample writes a value for each array element, though the search looks only at
    // the time; a single double would be overrun by an array channel.
    const size_t width = size_t(std::max(1, ArraySize(Channel(index))));
    std::vector<double> value(width);
    const auto timeAt = [&](int64_t i) {
        double time = 0;
        ReadSamples(index, i, 1, value.data(), &time);
        return time;
    };
    // The answer lies in [low, high]; guesses by the times at the ends
    // alternate with halving, so a search never takes more than twice the
    // halvings.
    int64_t low = from, high = to;
    bool interpolate = true;
    // Samples before low are known to be earlier than t, those from high on not to be. Example
    // with sample i at i seconds, range 0 .. 101 and t = 25: interpolation guesses 25, so high
    // becomes 25; halving guesses 12, so low becomes 13; then the last time in the range is 24,
    // below t, and high = 25 is returned.
    while (low < high) {
        int64_t guess = low + (high - low) / 2;
        if (interpolate && high - low > 2) {
            // The last candidate is high - 1, since high itself may be the end of the channel and
            // have no sample to read.
            const double first = timeAt(low), last = timeAt(high - 1);
            if (t <= first) return low;
            if (t > last) return high;
            if (last > first) guess = low + int64_t(double(high - 1 - low) * ((t - first) / (last - first)));
            // Rounding must not push the guess out of the range: a guess equal to high would leave
            // the range as it was, or read past the last sample.
            guess = std::clamp(guess, low, high - 1);
        }
        interpolate = !interpolate;
        if (timeAt(guess) < t) low = guess + 1;
        else high = guess;
    }
    return low;
}

std::vector<IntervalSeconds> CKXRecording::Intervals() {
    std::vector<IntervalSeconds> out;
    // Intervals are kept in samples of the base rate. At 1000 samples per second, samples 500 to
    // 2500 become 0.5 s to 2.5 s with 2000 samples. An interval that stops before it starts counts
    // 0 samples, not a negative number.
    const double rate = reader_.Setup().SampleRate;
    for (const StoringInterval& iv : reader_.Engine().Intervals())
        out.push_back({double(iv.startSample) / rate, double(iv.stopSample) / rate,
                       std::max<int64_t>(0, iv.stopSample - iv.startSample)});
    return out;
}

std::vector<int32_t> CKXRecording::ReducedLevels() {
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < kLevels; ++level)
        if (reader_.Engine().IBStream(level) != nullptr) levels.push_back(level);
    return levels;
}

const CKXChannel& CKXRecording::Channel(int32_t index) {
    const auto& channels = reader_.Setup().Channels;
    // The sign is tested first, because a negative index cast to size_t would turn into a huge
    // number and the message would be the only trace of it.
    if (index < 0 || size_t(index) >= channels.size()) throw std::out_of_range("no channel with index " + std::to_string(index));
    return *channels[size_t(index)];
}

ChannelDescription CKXRecording::Describe(int32_t index, int32_t position) {
    const CKXChannel& c = Channel(index);
    ChannelDescription d;
    d.index = index;
    d.position = position;
    // The names come through the fixed-size record that FillChannelRecord fills, so they are cut
    // as that record cuts them.
    TKXChannel record{};
    FillChannelRecord(c, record);
    d.name = Field(record.lpName, sizeof record.lpName);
    d.unit = Field(record.lpUnit, sizeof record.lpUnit);
    d.description = Field(record.lpDescription, sizeof record.lpDescription);
    d.color = c.DisplayColor;
    d.arraySize = ArraySize(c);
    // The order matters: a text channel that is also a single value counts as text, and a single
    // value counts as single even when it is asynchronous.
    d.kind = c.IsText ? ChannelType::Text : c.SingleValue ? ChannelType::Single : Storage(c).Async ? ChannelType::Async : ChannelType::Sync;
    // The derived forms go first, so a bit or CAN signal is not called an array. Text and
    // single-value channels get no array form; for a text, the array size is the number of
    // characters it has room for.
    if (c.Derived && c.Group == kGroupDI) d.form = "bit";
    else if (c.Derived && c.Group == kGroupCAN) d.form = "CAN";
    else if (d.arraySize > 1 && (d.kind == ChannelType::Sync || d.kind == ChannelType::Async)) d.form = "array";
    if (d.kind == ChannelType::Sync) d.rate = NominalRate(c);
    return d;
}

// A base rate of 10000 with a divider of 4 gives 2500. The divider comes from Storage(c), not from
// the channel itself, and a divider of 0 or less gives 0 instead of a division by it.
double CKXRecording::NominalRate(const CKXChannel& c) {
    const int32_t div = Storage(c).SRDiv;
    return div > 0 ? reader_.Setup().SampleRate / div : 0;
}

double CKXRecording::Rate(int32_t index) {
    const CKXChannel& c = Channel(index);
    if (c.SingleValue && !c.Async) return 0;
    if (!c.Async) return NominalRate(c);
    double stored = 0;
    // Only the stored seconds count, not the pauses between intervals: 300 samples in intervals of
    // 2 s and 4 s give a rate of 50, however far apart the two lie.
    for (const IntervalSeconds& iv : Intervals()) stored += iv.stop - iv.start;
    return stored > 0 ? double(SampleCount(index)) / stored : 0;
}

std::vector<ChannelDescription> CKXRecording::Channels() {
    std::vector<ChannelDescription> out;
    int32_t position = 0;
    // The position counts along the channel list and is what TriggerInfo takes; the index is what
    // the other calls take. The two need not be equal.
    for (int32_t index : reader_.Setup().ChannelList()) out.push_back(Describe(index, position++));
    return out;
}

std::vector<ChannelDescription> CKXRecording::TextChannels() {
    std::vector<ChannelDescription> out;
    for (int32_t index : reader_.Setup().TextChannels()) out.push_back(Describe(index));
    return out;
}

int64_t CKXRecording::SampleCount(int32_t index) {
    const CKXChannel& c = Channel(index);
    if (c.IsText) return CTextReader(reader_.Engine()).TextValuesCount(c);
    const CSampleReader samples(reader_.Engine());
    // The exports count a single value in a stream of its own as 1 whether
    // or not the recorder stored it; what it holds is none.
    if (c.SingleValue && !c.Async && !samples.ValueStored(c)) return 0;
    return samples.SampleCount(c);
}

int64_t CKXRecording::SampleCount(int32_t index, size_t interval) {
    const CKXChannel& c = Channel(index);
    const auto& intervals = reader_.Engine().Intervals();
    if (interval >= intervals.size()) throw std::out_of_range("no storing interval " + std::to_string(interval));
    // The reader gets a view of one interval, so it counts as if the recording held no other. The
    // view points into the engine's own list and copies nothing; the bound is checked above
    // because a subspan past the end is undefined.
    return CSampleReader(reader_.Engine(), std::span(intervals).subspan(interval, 1)).SampleCount(c);
}

bool CKXRecording::ValueStored(int32_t index) {
    const CKXChannel& c = Channel(index);
    if (!c.SingleValue) return true;
    return CSampleReader(reader_.Engine()).ValueStored(c);
}

void CKXRecording::ReadSamples(int32_t index, int64_t start, int64_t count, double* values, double* times) {
    const CKXChannel& c = Channel(index);
    const int64_t arraySize = std::max(1, ArraySize(c));
    const CSampleReader samples(reader_.Engine());
    // The limit is on values, not samples: an array size of 1000 allows 16777 samples a call, so
    // 40000 samples are read as 16777, 16777 and 6446. At least one sample is taken, or a very
    // wide array would keep the loop from moving.
    const int64_t step = std::max<int64_t>(1, kValuesPerCall / arraySize);
    for (int64_t done = 0; done < count;) {
        const int32_t n = int32_t(std::min(step, count - done));
        // Values advance by the array size per sample, time stamps by one.
        samples.ReadSamples(c, start + done, n, values + done * arraySize, times + done, nullptr);
        done += n;
    }
}

// Asked with the same channel twice, it tells whether that channel can be read this way at all,
// which is how SideBySideGroups uses it.
bool CKXRecording::SideBySide(int32_t a, int32_t b) {
    return ArraySize(Channel(a)) <= 1 && ArraySize(Channel(b)) <= 1 &&
           CSampleReader(reader_.Engine()).SideBySide(Channel(a), Channel(b));
}

std::vector<std::vector<int32_t>> CKXRecording::SideBySideGroups(const std::vector<int32_t>& indices) {
    constexpr int64_t kCloseSpan = 4096;  // a system call costs about as much as copying 4 KiB
    constexpr size_t kMost = 16;
    struct Slot {
        int32_t index;
        int64_t offset, bytes;
    };
    // Channels that lie side by side with each other, by where their slices lie.
    std::vector<std::vector<Slot>> kinds;
    std::vector<std::vector<int32_t>> groups;
    const int64_t blockSize = reader_.Setup().BlockSize;
    for (int32_t index : indices) {
        const CKXChannel& r = Storage(Channel(index));
        if (!SideBySide(index, index) || r.SRDiv <= 0 || blockSize <= 0) {
            // These groups are put out at once, ahead of the shared ones, so the result does not
            // follow the order of the indices given. A caller has to match data to channels by the
            // indices in each group.
            groups.push_back({index});
            continue;
        }
        // The bytes one block holds of the channel: 1000 base samples with a divider of 10 and a
        // 2-byte type make 200 bytes.
        const Slot slot{index, r.OnlineInfo->DBOffset, blockSize / r.SRDiv * DataTypeBytes(r.DataType)};
        // Compared with the first member only, which relies on channels that lie beside the same
        // one also lying beside each other. ReadSideBySide checks its list the same way.
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](const std::vector<Slot>& k) { return SideBySide(k.front().index, index); });
        if (kind == kinds.end()) kinds.push_back({slot});
        else kind->push_back(slot);
    }
    for (std::vector<Slot>& kind : kinds) {
        // With the slices in order of offset, the first of a group gives its lowest byte, and the
        // span only has to be watched at the upper end.
        std::stable_sort(kind.begin(), kind.end(), [](const Slot& a, const Slot& b) { return a.offset < b.offset; });
        std::vector<int32_t> group;
        int64_t lo = 0, hi = 0, bytes = 0;
        for (const Slot& s : kind) {
            const int64_t span = std::max(hi, s.offset + s.bytes) - lo;
            // Say a group holds bytes 0 to 200. A 200-byte slice at 3000 joins, as the span of
            // 3200 is within 4096; one at 5000 would make it 5200, also more than twice the 400
            // bytes wanted, so it starts a new group. For an empty group the span has no meaning
            // yet, hence the test for empty first.
            if (!group.empty() && (group.size() >= kMost || (span > kCloseSpan && span > 2 * (bytes + s.bytes)))) {
                groups.push_back(std::move(group));
                // A vector that was moved from has no promised content; the test for empty below
                // needs it cleared to start the next group.
                group.clear();
            }
            if (group.empty()) {
                lo = s.offset;
                hi = s.offset + s.bytes;
                bytes = 0;
            }
            group.push_back(s.index);
            // A slice may end inside a longer one that began before it, so the end must not move
            // back.
            hi = std::max(hi, s.offset + s.bytes);
            bytes += s.bytes;
        }
        if (!group.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

void CKXRecording::ReadSideBySide(const std::vector<int32_t>& indices, int64_t start, int64_t count,
                                  double* const* values, double* times) {
    if (indices.empty()) return;  // no channel to number the blocks by
    std::vector<const CKXChannel*> channels;
    // The whole list is checked before anything is read, so a channel that does not fit leaves the
    // caller's buffers untouched.
    for (int32_t index : indices) {
        if (!SideBySide(indices.front(), index))
            throw std::invalid_argument("channel " + std::to_string(index) + " does not lie beside channel " +
                                        std::to_string(indices.front()) + " in the blocks");
        channels.push_back(&Channel(index));
    }
    const CSampleReader samples(reader_.Engine());
    // A copy of the pointers, since they are moved on after each call and the caller's own array
    // must stay as it was.
    std::vector<double*> at(values, values + indices.size());
    for (int64_t done = 0; done < count;) {
        const int32_t n = int32_t(std::min(kValuesPerCall, count - done));
        samples.ReadSideBySide(channels, start + done, n, at.data(), times + done);
        for (size_t k = 0; k < at.size(); ++k) at[k] += n;
        done += n;
    }
}

ReducedCountResult CKXRecording::ReducedCount(int32_t index, int32_t level) {
    ReducedCountResult result;
    CReducedReader(reader_.Engine()).ReducedCount(Channel(index), result, level);
    return result;
}

void CKXRecording::ReadReduced(int32_t index, int64_t start, int64_t count, TKXReducedValue* records, int32_t level) {
    ReadBlockExtremes(index, start, count, records, level);
    // The qualifier is needed: inside the class the plain name finds the member that takes an
    // index and hides the function that takes a channel. Records from here are converted already
    // and must not go through ToPhysicalRms again.
    kxd::ToPhysicalRms(Channel(index), records, count);
}

void CKXRecording::ReadBlockExtremes(int32_t index, int64_t start, int64_t count, TKXReducedValue* records, int32_t level) {
    CReducedReader(reader_.Engine()).ReadReduced(Channel(index), start, count, records, Statistic::Average, nullptr, nullptr, level);
}

void CKXRecording::ToPhysicalRms(int32_t index, TKXReducedValue* records, int64_t count) {
    kxd::ToPhysicalRms(Channel(index), records, count);
}

std::vector<std::pair<double, std::string>> CKXRecording::Texts(int32_t index) {
    return Texts(index, 0, CTextReader(reader_.Engine()).TextValuesCount(Channel(index)));
}

std::vector<std::pair<double, std::string>> CKXRecording::Texts(int32_t index, int64_t start, int64_t count) {
    const CKXChannel& c = Channel(index);
    const CTextReader reader(reader_.Engine());
    const size_t width = size_t(std::max(1, ArraySize(c)));
    std::vector<std::pair<double, std::string>> out;
    const int64_t step = std::max<int64_t>(1, kValuesPerCall / int64_t(width));
    std::vector<char> characters;
    std::vector<double> times;
    for (int64_t done = 0; done < count;) {
        const int32_t n = int32_t(std::min(step, count - done));
        // Each text has a slot of width characters: with a width of 8 the third begins at byte 16.
        // The buffer is zeroed for each call, so a short text is not followed by leftovers of the
        // call before.
        characters.assign(size_t(n) * width + 1, '\0');
        times.assign(size_t(n), 0.0);
        reader.ReadTextValues(c, start + done, n, characters.data(), times.data());
        for (size_t k = 0; k < size_t(n); ++k) out.emplace_back(times[k], Field(characters.data() + k * width, width));
        done += n;
    }
    return out;
}

std::vector<EventDescription> CKXRecording::Events(bool withAlarms) {
    const CKXEventHelper& events = reader_.Events();
    std::vector<EventDescription> out;
    auto add = [&](const CEventEntry& e) { out.push_back({e.eventType, events.EventTime(e), e.DisplayText()}); };
    if (withAlarms)
        for (const auto& e : events.events) add(*e);
    else
        for (const CEventEntry* e : events.Listed()) add(*e);
    return out;
}

std::vector<std::pair<std::string, std::string>> CKXRecording::HeaderEntries(bool goOn) {
    std::vector<std::pair<std::string, std::string>> out;
    const CTextReader texts(reader_.Engine());
    for (int32_t index : reader_.Setup().HeaderEntries()) {
        const CKXChannel& c = Channel(index);
        TKXChannel record{};
        FillChannelRecord(c, record);
        char text[256] = {};
        try {
            texts.SingleValueText(c, text, sizeof text);
        } catch (const CKXFailure&) {
            // Only a read failure can be passed over; a bad channel index still throws.
            if (!goOn) throw;
            // Drops what a failed read may have written. The entry itself is kept with its name
            // and an empty text.
            text[0] = '\0';
        }
        out.emplace_back(Field(record.lpName, sizeof record.lpName), Field(text, sizeof text));
    }
    return out;
}

TriggerChannelInfo CKXRecording::TriggerInfo(int32_t trigger, int32_t position) {
    const CTriggerReader triggers(reader_.Engine());
    const auto& list = reader_.Setup().ChannelList();
    // Both are checked before the list is indexed below; the position is then turned into the
    // channel index that Channel expects.
    if (!triggers.HasTrigger(trigger) || position < 0 || size_t(position) >= list.size())
        Raise(kxError, "no trigger " + std::to_string(trigger) + " of list position " + std::to_string(position));
    return triggers.ChannelInfo(trigger, Channel(list[size_t(position)]));
}

}  // namespace kxd
