/*
 * Turns the description of a recording into a container image: sample bytes, reduced records,
 * events and the setup document that tells where everything lies. BuildDataRecording first assigns
 * each channel its place in the shared rows, then sizes the streams, writes the channels' bytes,
 * and hands the finished streams to BuildContainer. Positions are counted in stored blocks, which
 * StoredIntervals numbers without the gaps between storing intervals. Where mapBytes is set, it
 * also notes which byte ranges the samples and blocks depend on. The small functions at the end
 * make channels and statistics to put into a description.
 */
#include "DataWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace kxdtest {

namespace {

// Levels the setup describes. The per-level arrays have this length, so rec.ibLevels, which says
// how many IBDATA streams are laid out in advance, must not exceed it.
constexpr int kLevels = 6;
constexpr int64_t kOwnPosition = 16;  // own streams start their data behind a few bytes
constexpr int64_t kOwnRecordPosition = 8;

// Looks at the first occurrence only, and something must follow it: "mixed storing" contains
// "mixed", a text that ends in "mixed" does not.
bool Contains(const std::string& text, const std::string& word) {
    const size_t at = text.find(word);
    return at != std::string::npos && at + word.size() < text.size();
}

// Grows the stream with zeros when the bytes reach past its end, so gaps between writes read as
// zero; inside the stream it overwrites.
void Put(Bytes& out, int64_t at, const Bytes& bytes) {
    if (out.size() < size_t(at) + bytes.size()) out.resize(size_t(at) + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), out.begin() + at);
}

Bytes LE32(int32_t v) {
    Bytes b;
    PutLE32(b, v);
    return b;
}

Bytes LE64(int64_t v) {
    Bytes b;
    PutLE64(b, v);
    return b;
}

// One storing interval as the reader derives it from the events.
struct Interval {
    // Sample numbers, with stop excluded. The blocks and offsets below are their quotient and
    // remainder by the block size, so a stopOffset of 0 means that nothing of stopBlock is stored.
    int64_t start, stop;
    int64_t startBlock, startOffset, stopBlock, stopOffset;
    // Stored number of the block the interval starts in; real block b of the interval is stored
    // block firstStored + b - startBlock.
    int64_t firstStored;
};

// The intervals with the stored-block numbering of the file format: the
// blocks of an interval follow those of the one before.
std::vector<Interval> StoredIntervals(const DataRecording& rec) {
    const int64_t B = rec.blockSize;
    std::vector<Interval> intervals;
    // Blocks left out so far, and the block of the last stop. With blocks of 64, intervals [0,
    // 1024) and [2048, 2560) stop at block 16 and start again at 32: 16 are skipped and the second
    // begins at stored block 16. Had the first stopped at 1000, in block 15, and the second
    // started at 2030, in block 31, the second would begin at stored block 15 and share it.
    int64_t skipped = 0, lastStop = 0;
    for (const auto& [start, stop] : rec.intervals) {
        Interval iv{start, stop, start / B, start % B, stop / B, stop % B, 0};
        // An extra start adds its own gap but leaves lastStop alone, so the interval's gap is then
        // counted in full as well. After a stop at block 16, an extra start at block 20 and the
        // real one at 32 skip 4 + 16 blocks, and the interval begins at stored block 12, among
        // those of the interval before.
        if (const auto extra = rec.startsBefore.find(intervals.size()); extra != rec.startsBefore.end())
            if (extra->second / B - lastStop > 0) skipped += extra->second / B - lastStop;
        if (iv.startBlock - lastStop > 0) skipped += iv.startBlock - lastStop;
        iv.firstStored = iv.startBlock - skipped;
        lastStop = iv.stopBlock;
        intervals.push_back(iv);
    }
    return intervals;
}

// Text of the first direct child of that name, or an empty string when there is none.
std::string ChildText(const Xml& e, const std::string& child) {
    for (const Xml& c : e.children)
        if (c.name == child) return c.text;
    return "";
}

// A channel's name as the setup gives it; a CAN signal's lies in the
// element of its message, under its unique id.
std::string NameOf(const DataRecording& rec, const DataChannel& c) {
    const std::string own = ChildText(c.element, "Name");
    if (!own.empty() || c.kind != DataChannel::Kind::Derived) return own;
    // Key "2000;0;5;6" splits into the message "2000;0;5" and the unique id "6".
    const size_t cut = c.key.rfind(';');
    for (const DataChannel& parent : rec.channels)
        if (parent.key == c.key.substr(0, cut))
            for (const Xml& signal : parent.element.children)
                if (ChildText(signal, "UniqueId") == c.key.substr(cut + 1)) return ChildText(signal, "Name");
    return "";
}

// "2000;0;5" has two semicolons and is a message; "2000;0;5;6" has three and is one of its
// signals.
bool IsCANMessage(const std::string& key) {
    return key.rfind("2000;", 0) == 0 && std::count(key.begin(), key.end(), ';') < 3;
}

}  // namespace

// Bytes per value of a data type; a type outside the table gives 0.
int32_t WidthOf(int32_t dataType) {
    static const int32_t widths[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 16, 4};
    return dataType >= 0 && dataType < 12 ? widths[dataType] : 0;
}

// Turns one physical number into its little-endian bytes. Integer types drop the fraction, and the
// value must fit the type, because converting a double that does not fit is undefined. A type
// without a case of its own gives zeros of its width.
Bytes Encode(int32_t dataType, double value) {
    Bytes b;
    switch (dataType) {
    case 0:
    case 1: b.push_back(uint8_t(int8_t(value))); break;
    case 2:
    case 3: {
        const uint16_t v = uint16_t(int16_t(value));
        b = {uint8_t(v), uint8_t(v >> 8)};
        break;
    }
    case 4: PutLE32(b, int32_t(value)); break;
    case 5: {
        const float f = float(value);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutLE32(b, int32_t(bits));
        break;
    }
    case 6: PutLE64(b, int64_t(value)); break;
    case 7: {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        PutLE64(b, int64_t(bits));
        break;
    }
    // By way of 64 bits, so values from 2147483648 to 4294967295 convert as well.
    case 8: PutLE32(b, int32_t(uint32_t(int64_t(value)))); break;
    default: b.assign(size_t(WidthOf(dataType)), 0);
    }
    return b;
}

DataImage BuildDataRecording(const DataRecording& rec) {
    const int64_t B = rec.blockSize;
    const bool mixed = Contains(rec.headerText, "mixed");
    const size_t count = rec.channels.size();

    const std::vector<Interval> intervals = StoredIntervals(rec);
    EventStreamSpec events;
    events.version = rec.eventVersion;
    events.oldLayout = rec.oldEventLayout;
    events.endCode = rec.eventEndCode;
    std::vector<size_t> startRecord;  // of each interval
    for (const Interval& iv : intervals) {
        // The loop variable is a reference into the vector, so its address gives the interval's
        // index, the key of startsBefore.
        if (const auto extra = rec.startsBefore.find(size_t(&iv - intervals.data())); extra != rec.startsBefore.end())
            events.events.push_back(EventAt(1, extra->second, int32_t(B)));
        startRecord.push_back(events.events.size());
        events.events.push_back(EventAt(1, iv.start, int32_t(B)));
        events.events.push_back(EventAt(2, iv.stop, int32_t(B)));
    }
    // Added after the starts and stops, so the indexes kept in startRecord stay right.
    for (const EventSpec& e : rec.extraEvents) events.events.push_back(e);
    std::vector<int64_t> recordEnds;
    const Bytes eventBytes = EventStream(events, &recordEnds);
    // The events a sample of interval j needs: those up to its start.
    const auto eventsUpTo = [&](size_t j) { return ByteRange{"EVENTS_", 0, recordEnds[startRecord[j]]}; };
    std::map<std::string, ChannelBytes> where;  // by key
    // Each channel's rows of stored block k (real block b), beside DBDATA's.
    std::vector<std::function<std::vector<ByteRange>(int64_t k, int64_t b)>> rowsOf;

    std::vector<int64_t> levelSpan(kLevels);
    // Samples per IB block of each level: a block size of 64 and a rate of 3 give 64, 192, 576 and
    // so on.
    for (int k = 0; k < kLevels; ++k) levelSpan[size_t(k)] = k == 0 ? B : levelSpan[size_t(k) - 1] * rec.ibRate;

    // Layout: DB slices, IB slots, single-value entries.
    std::vector<int64_t> dbOffset(count, 0), svOffset(count, 0), reduced(count, 0);
    std::vector<std::array<int64_t, kLevels>> ibOffset(count);
    std::array<int64_t, kLevels> ibLength{};
    int64_t dbLength = 0, svCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const DataChannel& c = rec.channels[i];
        ibOffset[i].fill(0);
        const bool noReduced = c.dataType == 11 || c.arraySize > 1 || IsCANMessage(c.key);
        // Four statistics of 4 bytes each, or of 8 as doubles.
        reduced[i] = noReduced ? 0 : int64_t(c.arraySize) * (c.reducedDouble ? 32 : 16);
        // A derived channel reads its samples from the channel it belongs
        // to; it takes an IB slot only when it has statistics of its own.
        if (c.own || (c.kind == DataChannel::Kind::Derived && !c.reduced)) continue;
        if (c.kind == DataChannel::Kind::Single) {
            // The second pass appends 8 bytes to svInfo for each of these channels in the same
            // order. This offset is right only while both passes skip the same channels.
            svOffset[i] = 8 * svCount++;
            continue;
        }
        if (c.kind == DataChannel::Kind::Sync) {
            dbOffset[i] = dbLength;
            // The division comes first and gives whole samples per block: 64 / 2 = 32 floats take
            // 128 bytes.
            dbLength += B / c.srdiv * WidthOf(c.dataType) + rec.rowPadding;
        }
        const int first = c.kind == DataChannel::Kind::Async ? c.asyncLevel : 0;
        for (int k = first; k < kLevels; ++k) {
            ibOffset[i][size_t(k)] = ibLength[size_t(k)];
            // An asynchronous channel has its 24-byte header only at its first level, behind the
            // reduced record: 16 + 24 = 40 bytes there and 16 on each level above.
            ibLength[size_t(k)] += reduced[i] + (c.kind == DataChannel::Kind::Async && k == first ? 24 : 0) + rec.rowPadding;
        }
    }

    // IB blocks each level needs: those the reader walks for every interval.
    std::array<int64_t, kLevels> ibBlocks{};
    int64_t dbBlocks = 0;
    for (const Interval& iv : intervals) {
        // For the interval [2048, 2560) with first stored block 16 this is 16 + 39 - 32 + 1 = 24,
        // which is 16 blocks of the first second and 8 of the half second.
        dbBlocks = std::max(dbBlocks, iv.firstStored + (iv.stop - 1) / B - iv.startBlock + 1);
        for (int k = 0; k < kLevels; ++k) {
            const int64_t S = levelSpan[size_t(k)];
            // A stop at a block's edge stores nothing in that block, so the block before is the
            // last.
            const int64_t e = iv.stopBlock - (iv.stopOffset <= 0 ? 1 : 0);
            // Mixed storing numbers IB blocks by real time, otherwise they follow the stored
            // blocks. For the same interval at 192 samples per block, the last is 2559 / 192 = 13
            // when mixed and 23 * 64 / 192 = 7 when not.
            const int64_t last = mixed ? (iv.stop - 1) / S : ((e - iv.startBlock) + iv.firstStored) * B / S;
            ibBlocks[size_t(k)] = std::max(ibBlocks[size_t(k)], last + 1);
        }
    }

    std::map<std::string, Bytes> streams;
    // References into a map stay valid when other streams are added, which the loop below does.
    Bytes& db = streams["DBDATA"];
    db.assign(size_t(dbBlocks * dbLength), 0);
    for (int k = 0; k < rec.ibLevels; ++k)
        streams["IBDATA" + std::to_string(k)].assign(size_t(ibBlocks[size_t(k)] * ibLength[size_t(k)]), 0);
    Bytes svInfo, svData;

    std::vector<Xml> elements, variables;
    for (size_t i = 0; i < count; ++i) {
        const DataChannel& c = rec.channels[i];
        const int32_t w = WidthOf(c.dataType);
        // The channel's index names its own streams. With the five letters of OWNDB, OWNIB or
        // OWNSV, three digits still fit the eight bytes of a directory entry.
        const std::string own = std::to_string(i);
        // Elements of derived channels pass without the data type and rate below, since their
        // samples belong to another channel.
        Xml e = c.element;
        if (c.kind != DataChannel::Kind::Derived) {
            e.Value("DataType", c.dataType).Value("SRDiv", c.srdiv).Value("SigBitCount", c.reducedDouble ? 32 : 16);
            if (c.kind == DataChannel::Kind::Async) e.Value("Async", true).Value("StoredFirstAsyncIBLevel", c.asyncLevel);
            if (c.kind == DataChannel::Kind::Single) e.Value("SingleValue", true);
            if (c.arraySize > 1) e.Add(Xml("ArrayInfo").Add(Xml("Axis").Value("Size", c.arraySize)));
        }

        // Reduced records open the channel's slot in every IB block.
        if (c.reduced && reduced[i] > 0 && c.kind != DataChannel::Kind::Single) {
            const int first = c.kind == DataChannel::Kind::Async ? c.asyncLevel : 0;
            // A channel with its own streams has a single IB stream and writes just one level into
            // it.
            for (int k = first; k < (c.own ? first + 1 : rec.ibLevels); ++k) {
                for (int64_t b = 0; b < ibBlocks[size_t(k)]; ++b) {
                    const std::array<double, 4> stats = c.reduced(k, b);
                    Bytes record;
                    for (double v : stats) {
                        const Bytes e = Encode(c.reducedDouble ? 7 : 5, v);
                        record.insert(record.end(), e.begin(), e.end());
                    }
                    // Without row padding in an own stream. The headers and the row ranges further
                    // down use the same stride and must change with it.
                    const int64_t stride = reduced[i] + (c.kind == DataChannel::Kind::Async ? 24 : 0);
                    if (c.own) Put(streams["OWNIB" + own], kOwnRecordPosition + b * stride, record);
                    else Put(streams["IBDATA" + std::to_string(k)], b * ibLength[size_t(k)] + ibOffset[i][size_t(k)], record);
                }
            }
        }

        ChannelBytes& bytesOf = where[c.key];
        if (c.kind == DataChannel::Kind::Sync && c.own) {
            const int64_t perBlock = B / c.srdiv * w;
            // Captured by value, because these functions run after the loop, when the channel's
            // locals are gone.
            rowsOf.push_back([=](int64_t k, int64_t) {
                return std::vector<ByteRange>{{"OWNDB" + own, kOwnPosition + k * perBlock, perBlock}};
            });
        } else if (c.kind == DataChannel::Kind::Async) {
            const int L = c.asyncLevel;
            const int64_t S = levelSpan[size_t(L)], stride = c.own ? reduced[i] + 24 : ibLength[size_t(L)];
            const int64_t base = c.own ? kOwnRecordPosition : 0, length = c.own ? stride : ibLength[size_t(L)];
            const std::string name = c.own ? "OWNIB" + own : "IBDATA" + std::to_string(L);
            rowsOf.push_back([=](int64_t k, int64_t b) {
                // The record that covers the block, counted by real blocks in mixed storing and by
                // stored blocks otherwise, as for ibBlocks.
                const int64_t record = (mixed ? b : k) * B / S;
                return std::vector<ByteRange>{{name, base + record * stride, length}};
            });
        }
        if (c.kind == DataChannel::Kind::Sync) {
            Bytes* out = &db;
            if (c.own) out = &streams["OWNDB" + own];
            for (size_t j = 0; j < intervals.size(); ++j) {
                const Interval& iv = intervals[j];
                // Whole steps only; a remainder shorter than srdiv gives no sample.
                const int64_t n = (iv.stop - iv.start) / c.srdiv;
                for (int64_t o = 0; o < n; ++o) {
                    const Bytes raw = c.raw(iv.start + o * c.srdiv);
                    int64_t at = 0;
                    if (c.own) {
                        // An own stream holds one unbroken run of samples, so the stored sample
                        // number divided by srdiv is the index.
                        at = kOwnPosition + (iv.firstStored * B + iv.startOffset + o * c.srdiv) / c.srdiv * w;
                    } else {
                        const int64_t s = iv.startOffset + o * c.srdiv;
                        const int64_t block = iv.firstStored + s / B;
                        // The shared stream holds one row per block with a slice for each channel.
                        // For an interval at stored block 16 with offset 0 and srdiv 1, sample 70
                        // lies in row 17 at place 6 of the slice.
                        at = block * dbLength + dbOffset[i] + (s % B) / c.srdiv * w;
                    }
                    Put(*out, at, raw);
                    if (rec.mapBytes)
                        bytesOf.samples.push_back({{{c.own ? "OWNDB" + own : "DBDATA", at, int64_t(raw.size())}, eventsUpTo(j)},
                                                   -1,
                                                   (iv.firstStored * B + iv.startOffset + o * c.srdiv) / B});
                }
            }
        } else if (c.kind == DataChannel::Kind::Async) {
            const int L = c.asyncLevel;
            const int64_t S = levelSpan[size_t(L)];
            const int64_t blocks = ibBlocks[size_t(L)];
            // Samples by IB block; each is placed in the block of the interval
            // it lies nearest to, its time stamp counted from that block's
            // start as its interval's walk sees it (a block two intervals
            // share starts at a different time for each).
            std::vector<std::vector<std::pair<const AsyncSample*, double>>> inBlock(static_cast<size_t>(blocks));
            std::vector<size_t> intervalOf;  // of each sample
            for (const AsyncSample& sample : c.samples) {
                const double sampleNumber = sample.time * rec.sampleRate;
                const Interval* near = nullptr;
                // Picks the last interval that has started by then, which relies on rising starts.
                // A sample before the first start goes to the first interval.
                for (const Interval& iv : intervals)
                    if (near == nullptr || sampleNumber >= double(iv.start)) near = &iv;
                if (near == nullptr) throw std::invalid_argument("async samples need a storing interval");
                intervalOf.push_back(size_t(near - intervals.data()));
                // Distance between real and stored sample numbers. For an interval at real block
                // 32 and stored block 16 it is 1024, so a sample at 2.25 s and 1024 Hz, number
                // 2304, falls in stored block (2304 - 1024) / 64 = 20, which starts at 2.25 s as
                // well.
                const int64_t base = mixed ? 0 : (near->startBlock - near->firstStored) * B;
                const int64_t b = int64_t(std::floor((sampleNumber - double(base)) / double(S)));
                if (b < 0 || b >= blocks) throw std::invalid_argument("async sample outside the stored blocks");
                inBlock[size_t(b)].emplace_back(&sample, double(base + b * S) / rec.sampleRate);
            }
            const std::string ibName = c.own ? "OWNIB" + own : "IBDATA" + std::to_string(L);
            const std::string dataName = c.own ? "OWNDB" + own : "DBASDAT" + std::to_string(L);
            Bytes* ib = &streams[ibName];
            Bytes* data = &streams[dataName];
            // Counts samples block by block, while intervalOf is in the order of c.samples. The
            // two agree only when the samples come in rising block order.
            size_t sampleIndex = 0;
            if (c.own) data->resize(std::max<size_t>(data->size(), size_t(kOwnPosition)), 0);
            for (int64_t b = 0; b < blocks; ++b) {
                const auto& samples = inBlock[size_t(b)];
                // Headers of an own stream count from PosInDBStream, so its leading bytes are
                // taken off; the mapped ranges use valuesAt, the place in the whole stream.
                const int64_t dataPosition = int64_t(data->size()) - (c.own ? kOwnPosition : 0);
                Bytes values, stamps;
                const int64_t valuesAt = int64_t(data->size());
                for (const auto& [sample, blockStart] : samples) {
                    const int64_t width = int64_t(sample->raw.size());
                    const Interval& iv = intervals[intervalOf[sampleIndex]];
                    const int64_t real = int64_t(std::floor(sample->time * rec.sampleRate / double(B)));
                    // Stored block in which the sample's time falls, or -1 when that lies outside
                    // the interval's blocks.
                    const int64_t row = real >= iv.startBlock && real <= (iv.stop - 1) / B ? iv.firstStored + real - iv.startBlock : -1;
                    if (rec.mapBytes)
                        bytesOf.samples.push_back({{{dataName, valuesAt + int64_t(values.size()), width},
                                                    {dataName, valuesAt + int64_t(samples.size()) * width + int64_t(stamps.size()), 4},
                                                    eventsUpTo(intervalOf[sampleIndex])},
                                                   b,
                                                   row});
                    ++sampleIndex;
                    values.insert(values.end(), sample->raw.begin(), sample->raw.end());
                    // Seconds from the start of the IB block, small enough for a float to hold
                    // finely.
                    const float stamp = float(sample->time - blockStart);
                    uint32_t bits;
                    std::memcpy(&bits, &stamp, 4);
                    PutLE32(stamps, int32_t(bits));
                }
                data->insert(data->end(), values.begin(), values.end());
                data->insert(data->end(), stamps.begin(), stamps.end());
                // 24 bytes: the sample count, zeros up to byte 16, then the position of the
                // values. A block without samples gets a header with count 0.
                Bytes header = LE32(int32_t(samples.size()));
                header.resize(16, 0);
                const Bytes position = LE64(dataPosition);
                header.insert(header.end(), position.begin(), position.end());
                const int64_t at = c.own ? kOwnRecordPosition + b * (reduced[i] + 24) + reduced[i]
                                         : b * ibLength[size_t(L)] + ibOffset[i][size_t(L)] + reduced[i];
                Put(*ib, at, header);
                if (rec.mapBytes) bytesOf.headers.push_back({ibName, at, 24});
            }
        } else if (c.kind == DataChannel::Kind::Single) {
            if (c.own) {
                Bytes& out = streams["OWNSV" + own];
                // A presence byte comes before the value; without a value the record is that byte
                // alone, as 0.
                Bytes record{uint8_t(c.single ? 1 : 0)};
                if (c.single) record.insert(record.end(), c.single->begin(), c.single->end());
                Put(out, kOwnPosition, record);
                if (c.single) bytesOf.samples.push_back({{{"OWNSV" + own, kOwnPosition, int64_t(record.size())}}, -1});
            } else {
                // Noted before anything is appended, while the sizes are still the positions of
                // this entry and its value.
                if (c.single)
                    bytesOf.samples.push_back({{{"SVINFO", int64_t(svInfo.size()), 8},
                                                {"SVDATA2", int64_t(svData.size()), int64_t(c.single->size())}},
                                               -1});
                PutLE32(svInfo, int32_t(svData.size()));
                // Length 0 marks a value never stored, so an empty but present value is written as
                // length 1.
                PutLE32(svInfo, c.single ? int32_t(std::max<size_t>(1, c.single->size())) : 0);
                if (c.single) svData.insert(svData.end(), c.single->begin(), c.single->end());
            }
        }

        // The only derived channels with offsets to give: their statistics have IB slots, their
        // samples do not.
        if (c.kind == DataChannel::Kind::Derived && c.reduced) {
            Xml online("OnlineInfo");
            online.Value("DBOffset", 0);
            for (int k = 0; k < kLevels; ++k)
                online.Add(Xml("IBStream").Attr("Level", std::to_string(k)).Value("Offset", ibOffset[i][size_t(k)]));
            e.Add(online);
        } else if (c.kind != DataChannel::Kind::Derived) {
            if (c.own) {
                const std::string dbName = c.kind == DataChannel::Kind::Single ? "OWNSV" + own : "OWNDB" + own;
                Xml offline("OfflineInfo");
                offline.Value("DBStreamName", dbName).Value("PosInDBStream", kOwnPosition).Value("Status", 1);
                for (int k = 0; k < kLevels; ++k) {
                    Xml level("IBStream");
                    level.Attr("Level", std::to_string(k));
                    const int ownLevel = c.kind == DataChannel::Kind::Async ? c.asyncLevel : 0;
                    // Only the level that was written names a stream; the others stay in the list
                    // without one.
                    if (k == ownLevel) level.Value("IBStreamName", "OWNIB" + own).Value("PosInIBStream", kOwnRecordPosition);
                    offline.Add(level);
                }
                e.Add(offline);
            } else {
                Xml online("OnlineInfo");
                online.Value("DBOffset", c.kind == DataChannel::Kind::Single ? svOffset[i] : dbOffset[i]);
                for (int k = 0; k < kLevels; ++k)
                    online.Add(Xml("IBStream").Attr("Level", std::to_string(k)).Value("Offset", ibOffset[i][size_t(k)]));
                e.Add(online);
            }
        }
        // Both lists keep channel order, and a devices function that picks elements by index
        // depends on it.
        if (c.variable) variables.push_back(e);
        else elements.push_back(e);
    }
    if (svCount > 0) {
        streams["SVINFO"] = svInfo;
        streams["SVDATA2"] = svData;
    }

    // Edits reach the streams before they are cut into pages. The offsets in the setup and the
    // byte ranges noted so far do not follow them.
    if (rec.editStreams) rec.editStreams(streams);

    SetupSpec setup;
    setup.settings = {{"SampleRate", std::to_string(rec.sampleRate)},
                      {"BlockSize", std::to_string(rec.blockSize)},
                      {"IBRate", std::to_string(rec.ibRate)}};
    Xml system("OnlineInfo");
    // For the system, the offsets are the lengths of a whole row, the step from one block to the
    // next.
    system.Value("DBOffset", dbLength);
    for (int k = 0; k < kLevels; ++k)
        system.Add(Xml("IBStream").Attr("Level", std::to_string(k)).Value("Offset", ibLength[size_t(k)]));
    setup.onlineInfo = system;
    setup.dataStoreMode = rec.dataStoreMode;
    for (const DataChannel& c : rec.channels) setup.storedChannels.push_back(StoredChannel(c.key, c.asyncSamplesEntry));
    setup.variables = variables;
    if (rec.devices) {
        setup.devices = rec.devices(elements);
    } else {
        Xml rig = Device("Rig");
        for (Xml& e : elements) rig.Add(std::move(e));
        setup.devices = {rig};
    }

    ContainerSpec container;
    container.headerText = rec.headerText;
    StreamSpec setupStream;
    setupStream.name = "SETUP___";
    setupStream.data = ToBytes(SetupDocument(setup));
    setupStream.pageDataSize = rec.pageDataSize;
    StreamSpec eventStream;
    eventStream.name = "EVENTS_";
    eventStream.data = eventBytes;
    eventStream.pageDataSize = rec.pageDataSize;
    container.streams = {setupStream, eventStream};
    // Follows the setup and the events in name order, as the map is sorted.
    for (auto& [name, bytes] : streams) {
        StreamSpec s;
        s.name = name;
        s.data = bytes;
        s.pageDataSize = rec.pageDataSize;
        s.pageTable = rec.pageTables;
        container.streams.push_back(s);
    }
    container.shufflePages = rec.shufflePages;
    container.recorderOrder = rec.recorderOrder;
    container.formatVersion = rec.formatVersion;
    // Runs last, so it sees the final container and can override each choice above.
    if (rec.editContainer) rec.editContainer(container);
    DataImage image;
    // Assigns only the base part of the image; rows and channels are filled below.
    static_cast<ContainerImage&>(image) = BuildContainer(container);
    for (const Interval& iv : rec.mapBytes ? intervals : std::vector<Interval>{})
        for (int64_t b = iv.startBlock; b <= (iv.stop - 1) / B; ++b) {
            const int64_t k = iv.firstStored + b - iv.startBlock;
            // Rows are appended, so a stored block that two intervals share lists the ranges of
            // both.
            if (image.rows.size() <= size_t(k)) image.rows.resize(size_t(k) + 1);
            std::vector<ByteRange>& rows = image.rows[size_t(k)];
            if (dbLength > 0) rows.push_back({"DBDATA", k * dbLength, dbLength});
            for (const auto& of : rowsOf)
                for (const ByteRange& r : of(k, b)) rows.push_back(r);
        }
    for (const DataChannel& c : rec.channels) {
        // A bit or a signal is read from the channel it belongs to.
        std::string from = c.key;
        // Cuts the last part of the key, so bit "100;0;3" gets the bytes of port "100;0".
        if (c.kind == DataChannel::Kind::Derived) from = c.key.substr(0, c.key.rfind(';'));
        image.channels[NameOf(rec, c)] = where[from];
    }
    return image;
}

// Makes a function that works out minimum, maximum, average and RMS of a stored block from the
// samples themselves. It copies intervals, block size and rate, so these must be set in the
// recording beforehand. It counts each sample number, whatever the channel's srdiv.
std::function<std::array<double, 4>(int, int64_t)> SyncStatistics(const DataRecording& rec,
                                                                  std::function<double(int64_t)> raw) {
    const std::vector<Interval> intervals = StoredIntervals(rec);
    const int64_t B = rec.blockSize, rate = rec.ibRate;
    return [intervals, B, rate, raw](int level, int64_t block) {
        int64_t span = B;
        for (int k = 0; k < level; ++k) span *= rate;
        double low = 0, high = 0, sum = 0, squares = 0;
        int64_t n = 0;
        for (const Interval& iv : intervals) {
            // Stored sample d of the interval is sample start + d - first.
            const int64_t first = iv.firstStored * B + iv.startOffset, last = first + iv.stop - iv.start;
            // Walks the part of the block that lies in this interval. With intervals [0, 1024) and
            // [2048, 2560), block 16 of level 0 covers stored samples 1024 to 1087, which are
            // samples 2048 to 2111. A block that two intervals share gathers both.
            for (int64_t d = std::max(block * span, first); d < std::min((block + 1) * span, last); ++d, ++n) {
                const double v = raw(iv.start + d - first);
                low = n == 0 ? v : std::min(low, v);
                high = n == 0 ? v : std::max(high, v);
                sum += v;
                squares += v * v;
            }
        }
        // A block without samples gives zeros and avoids dividing by 0.
        if (n == 0) return std::array<double, 4>{0, 0, 0, 0};
        return std::array<double, 4>{low, high, sum / double(n), std::sqrt(squares / double(n))};
    };
}

// Being a single value, the entry is stored through SVINFO and SVDATA2; the variable flag puts its
// element among the setup's variables instead of the devices.
DataChannel HeaderEntry(const std::string& key, const std::string& name, const std::string& logicalName,
                        int32_t dataType, Bytes value) {
    DataChannel c;
    c.key = key;
    c.kind = DataChannel::Kind::Single;
    c.variable = true;
    c.dataType = dataType;
    c.element = Xml("VariableChannel").Value("Index", key).Value("Name", name).Value("LogicalName", logicalName);
    if (dataType == 11) c.element.Value("DataType", 11);
    c.single = std::move(value);
    return c;
}

// The signals go inside the message's element, where NameOf looks for them. A key of the form
// IsCANMessage accepts keeps the message free of reduced records.
DataChannel CanMessage(const std::string& key, const std::string& name, std::vector<AsyncSample> frames,
                       const std::vector<Xml>& signalElements) {
    DataChannel c;
    c.key = key;
    c.kind = DataChannel::Kind::Async;
    c.dataType = 6;
    c.element = ChannelElement("Message", key, name);
    for (const Xml& signal : signalElements) c.element.Add(signal);
    c.samples = std::move(frames);
    return c;
}

// The unique id must equal the last part of the signal's key, or its name is not found.
Xml CanSignal(const std::string& uniqueId, const std::string& name, int startBit, int bitLength, int canDataType,
              double scale) {
    return Xml("OutputChannel").Value("UniqueId", uniqueId).Value("Name", name).Value("StartBit", startBit)
        .Value("BitLength", bitLength).Value("CANDataType", canDataType).Value("Scale", scale);
}

// Carries no samples of its own; the key without its last part must be that of the channel it
// reads from. The element may stay empty for a CAN signal, but it still takes its place in the
// list given to the devices function.
DataChannel Derived(const std::string& key) {
    DataChannel c;
    c.key = key;
    c.kind = DataChannel::Kind::Derived;
    return c;
}

}  // namespace kxdtest
