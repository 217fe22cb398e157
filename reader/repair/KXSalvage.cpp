#include "KXSalvage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "../container/KXContainerImage.h"
#include "../container/KXMultiStreamFile.h"
#include "../engine/KXBlockLayout.h"
#include "../engine/KXDecode.h"
#include "../engine/KXSamples.h"
#include "../setup/KXChannelQueries.h"

#include "KXSalvager.h"

namespace kxd {

namespace repair {

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", s);
    return text;
}

// Base-rate sample position just after a time; the largest position for a
// time that is no number (a damaged time stamp says nowhere to end storing).
int64_t PositionAfter(double seconds, double rate) {
    const double p = std::floor(seconds * rate + 1e-6) + 1;
    if (std::isnan(p)) return std::numeric_limits<int64_t>::max();
    return p < 0 ? 0 : p > 4e18 ? int64_t(4e18) : int64_t(p);
}

// The sample counts at which each storing interval's samples end, where an
// interval's stored blocks begin before the end of the blocks of the one
// before (a start that follows a start without a stop): there the samples
// do not lie in the stream in their order. Empty where they do.
std::vector<int64_t> IntervalEnds(CKXRecording& r, const ChannelDescription& d) {
    const std::vector<StoringInterval>& intervals = r.Reader().Engine().Intervals();
    bool inOrder = true;
    for (size_t j = 1; j < intervals.size(); ++j)
        inOrder = inOrder && intervals[j].firstStoredBlock >=
                                 intervals[j - 1].firstStoredBlock + intervals[j - 1].stopBlock - intervals[j - 1].startBlock;
    std::vector<int64_t> ends;
    if (inOrder || d.kind == ChannelType::Single) return ends;
    int64_t n = 0;
    try {
        for (size_t j = 0; j < intervals.size(); ++j) ends.push_back(n += r.SampleCount(d.index, j));
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
    }
    return ends;
}

// Whether samples (or texts) [0, count) of a channel read: a read needs the
// bytes of every one before it, so reading the first and the last is enough,
// and where the intervals' samples do not lie in order (ends), the last of
// each interval before. The time of the last, where time is given.
bool Readable(CKXRecording& r, const ChannelDescription& d, int64_t count, double* time = nullptr,
              const std::vector<int64_t>& ends = {}) {
    if (count <= 0) return true;
    // A damaged setup can put the first sample where no stream is.
    if (count > 1 && !Readable(r, d, 1)) return false;
    for (const int64_t end : ends)
        if (end > 0 && end < count && !Readable(r, d, end)) return false;
    try {
        if (d.kind == ChannelType::Text) {
            const auto last = r.Texts(d.index, count - 1, 1);
            if (time != nullptr && !last.empty()) *time = last.front().first;
            return true;
        }
        std::vector<double> values(size_t(std::max(1, d.arraySize))), times(1);
        r.ReadSamples(d.index, count - 1, 1, values.data(), times.data());
        if (time != nullptr) *time = times[0];
        return true;
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        return false;
    }
}

// The repair, step by step; a step that finds nothing recoverable says why
// (Fail) and ends it.
std::unique_ptr<CReadOnlyFile> CSalvager::Run() {
    report_ = SalvageReport{};
    report_.whole = true;
    if (!ReadHeader() || !FindPages() || !ReadEvents() || !OpenAsTheFileHoldsIt() || !PlanGaps()) return nullptr;
    CloseStoringThatNeverStopped();
    ProbeReadableEnd();
    ReportChannels();
    return Image(Compose(plan_));
}

void CSalvager::ParseEvents() {
    CMultiStreamFile container;
    try {
        container.Open(Image(events_));
        parsed_.oldEventLayout = container.HeaderVersion() < 710;
        parsed_.LoadEvents(*container.FindStream(streams_[eventStream_].entry.name));
    } catch (const CKXFailure&) {
        // What was read before the failure stays.
        eventsBroken_ = true;
    }
}

std::vector<uint8_t> CSalvager::Compose(const EventPlan& plan) const {
    // A whole stream that needs no change stays byte for byte.
    if (!eventsBroken_ && plan.inserted.empty() && plan.moved.empty() && plan.records.size() == parsed_.events.size())
        return events_;
    std::vector<uint8_t> out(events_.begin(), events_.begin() + std::min<int64_t>(firstRecord_, int64_t(events_.size())));
    auto own = plan.inserted.begin();
    for (size_t k = 0; k <= plan.records.size(); ++k) {
        for (; own != plan.inserted.end() && own->first <= k; ++own) out.insert(out.end(), own->second.begin(), own->second.end());
        if (k == plan.records.size()) break;
        const size_t r = plan.records[k];
        const int64_t from = r == 0 ? firstRecord_ : parsed_.recordEnds[r - 1];
        const size_t at = out.size();
        out.insert(out.end(), events_.begin() + from, events_.begin() + parsed_.recordEnds[r]);
        if (const auto m = plan.moved.find(r); m != plan.moved.end()) {
            // Its block and offset follow its version, behind the first
            // start marker after the type code, as the reader finds them.
            static const uint8_t marker[] = {0x86, 'E', 'v', 'e', 'n', 't', 'S'};
            const auto begin = out.begin() + ptrdiff_t(at) + 4;
            const auto found = std::search(begin, out.end(), std::begin(marker), std::end(marker));
            if (out.end() - found >= ptrdiff_t(sizeof marker) + 12) {
                const size_t field = size_t(found - out.begin()) + sizeof marker + 4;
                for (int i = 0; i < 4; ++i) {
                    out[field + size_t(i)] = uint8_t(uint32_t(m->second.first) >> (8 * i));
                    out[field + 4 + size_t(i)] = uint8_t(uint32_t(m->second.second) >> (8 * i));
                }
            }
        }
    }
    if (parsed_.streamVersion == 1 && out.size() >= 8) {
        const int32_t n = int32_t(plan.records.size() + plan.inserted.size());
        for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(uint32_t(n) >> (8 * i));
    }
    return out;
}

int64_t CSalvager::Position(const CEventEntry& e) const { return int64_t(e.block) * blockSize_ + e.offset; }

bool CSalvager::ReadEvents() {
    // Events up to the last whole record.
    events_ = Bytes(streams_[eventStream_]);
    eventsBroken_ = !streams_[eventStream_].loss.empty();
    ParseEvents();
    if (eventsBroken_ && parsed_.streamVersion == 0) {
        Fail("the event stream's first bytes cannot be read");
        return false;
    }
    firstRecord_ = parsed_.streamVersion == 1 ? 8 : 4;
    for (size_t r = 0; r < parsed_.events.size(); ++r) plan_.records.push_back(r);
    if (eventsBroken_) report_.whole = false;
    return true;
}

bool CSalvager::OpenAsTheFileHoldsIt() {
    // The recording as the file holds it; its setup must parse.
    std::string setupLoss;
    for (const char* name : kSetupStreamNames)
        for (const Walked& w : streams_)
            if (setupLoss.empty() && std::strncmp(w.entry.name, name, 9) == 0 && !w.loss.empty())
                setupLoss = "the setup stream is cut (" + std::to_string(w.bytes) + " of " + std::to_string(w.promisedBytes) +
                            " bytes: " + w.loss + "), nothing interprets the data";
    try {
        first_.Open(Image(Compose(plan_)));
    } catch (const CKXFailure& failure) {
        Fail(setupLoss.empty() ? failure.Reason() : setupLoss);
        return false;
    }
    if (!first_.Reader().Setup().Document) {
        Fail(setupLoss.empty() ? "the setup does not parse: nothing interprets the data" : setupLoss);
        return false;
    }
    report_.recoverable = true;
    rate_ = first_.Reader().Setup().SampleRate;
    blockSize_ = std::max(1, first_.Reader().Setup().BlockSize);
    recordVersion_ = 1;
    for (const auto& e : parsed_.events) recordVersion_ = std::max(recordVersion_, std::min(e->recordVersion, 4));

    // What the setup and the events promise.
    try {
        channels_ = first_.Channels();
        for (const ChannelDescription& d : first_.TextChannels()) channels_.push_back(d);
    } catch (const CKXFailure& failure) {
        Fail("the channel list cannot be read: " + failure.Reason());
        return false;
    }
    if (SortStreams(first_, channels_)) {
        try {
            first_.Open(Image(Compose(plan_)));
        } catch (const CKXFailure& failure) {
            Fail(failure.Reason());
            return false;
        }
    }
    // An asynchronous channel whose block headers are not all there counts
    // what the setup says it holds.
    for (const ChannelDescription& d : channels_) {
        try {
            expected_[d.index] = first_.SampleCount(d.index);
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception&) {
            const int64_t said = Storage(first_.Channel(d.index)).AsyncSamples;
            expected_[d.index] = first_.Channel(d.index).Async && said > 0 ? said : -1;
        }
    }
    promised_ = first_.Intervals();
    return true;
}

void CSalvager::CloseStoringThatNeverStopped() {
    // Storing that never stopped: closed for now where the data streams end,
    // then cut back below to what every channel reads.
    // The interval the engine's own rule opens and no stop closes.
    std::optional<StoringInterval> open;
    FormIntervals(parsed_.events, blockSize_, &open);
    end_ = std::numeric_limits<int64_t>::max();
    if (open) {
        const CDataLoadEngine& engine = first_.Reader().Engine();
        const COnlineInfo* info = first_.Reader().Setup().OnlineInfo.get();
        int64_t blocks = 0;  // DB blocks the streams hold, the most any says
        if (info != nullptr && engine.DBStream() != nullptr && info->DBOffset > 0)
            blocks = CDataLoadEngine::StreamLength(*engine.DBStream()) / info->DBOffset;
        for (int level = 0; level < kLevels && info != nullptr; ++level)
            if (engine.IBStream(level) != nullptr && info->IBOffset[size_t(level)] > 0)
                blocks = std::max<int64_t>(blocks, (CDataLoadEngine::StreamLength(*engine.IBStream(level)) /
                                                        info->IBOffset[size_t(level)] * engine.LevelSpan(level) +
                                                    blockSize_ - 1) / blockSize_);
        const int64_t stop = std::max(open->startSample,
                                      std::min<int64_t>(int64_t(open->startBlock) + blocks - open->firstStoredBlock,
                                                        std::numeric_limits<int32_t>::max() / 2) * blockSize_);
        end_ = stop;
        plan_.inserted.push_back(
            {plan_.records.size(), PlainEventRecord(kStopEvent, recordVersion_, int32_t(stop / blockSize_), int32_t(stop % blockSize_))});
        report_.storingClosed = true;
        report_.whole = false;
    }
}

void CSalvager::ProbeReadableEnd() {
    // Where every channel can still be read: a read needs the bytes of every
    // sample before it, so what reads is a prefix, found by bisection, once
    // the asynchronous channels have been given their own ends. A channel
    // that does not even count (an asynchronous one walks all its blocks to
    // the end of storing) may read once storing ends earlier: the probe runs
    // again on the shortened recording, which only ever shortens.
    struct Outcome {
        EventPlan plan;
        int64_t end = 0;
        bool closed = false;
        // A block header the asynchronous channels need is missing, or a
        // channel's own streams end before the others: storing could go on
        // without those channels.
        bool alone = false;
        std::map<int32_t, std::string> problems;
    };
    // together: storing ends where such a header is missing or such
    // streams end; else it goes on, and those channels are lost.
    const auto probeAll = [&](bool together) {
        Outcome o{plan_, end_, report_.storingClosed, false, {}};
        for (int round = 0; round < kProbeRounds; ++round) {
            o.problems.clear();
            CKXRecording probe;
            probe.Open(Image(Compose(o.plan)));
            // The probe reads the repair as trimmed: opened again only where
            // this round trimmed something.
            const int64_t trims = trims_;
            const int64_t headerEnd = TrimAsynchronous(probe, channels_);
            int64_t readEnd = together ? headerEnd : std::numeric_limits<int64_t>::max();
            o.alone = o.alone || headerEnd != std::numeric_limits<int64_t>::max();
            if (trims_ != trims) probe.Open(Image(Compose(o.plan)));
            for (const ChannelDescription& d : channels_) {
                int64_t n = 0;
                try {
                    n = probe.SampleCount(d.index);
                } catch (const CSourceFailure&) {
                    throw;  // the source failed, not the file
                } catch (const std::exception& e) {
                    o.problems[d.index] = e.what();
                    continue;
                }
                const std::vector<int64_t> ends = IntervalEnds(probe, d);
                if (Readable(probe, d, n, nullptr, ends)) continue;
                const CKXChannel& c = probe.Channel(d.index);
                if (d.kind == ChannelType::Single || (c.SingleValue && !c.Async) || !Readable(probe, d, 1)) {
                    o.problems[d.index] = "no value of it can be read";
                    continue;
                }
                int64_t good = 1, bad = n;  // counts of samples that read, that do not
                while (bad - good > 1) {
                    const int64_t mid = good + (bad - good) / 2;
                    (Readable(probe, d, mid, nullptr, ends) ? good : bad) = mid;
                }
                double last = 0;
                Readable(probe, d, good, &last);
                if (HasOwnStreams(Storage(c))) {
                    o.alone = true;
                    if (!together) {
                        o.problems[d.index] = "its own streams end at " + Seconds(last) + " s, before storing does";
                        continue;
                    }
                }
                readEnd = std::min(readEnd, PositionAfter(last, rate_));
            }
            if (readEnd != std::numeric_limits<int64_t>::max()) {
                o.end = readEnd;
                // Intervals past the end go, the one it falls in stops there;
                // every other event stays.
                EventPlan cut;
                size_t closing = 0;  // where a stop of our own goes: after the last storing event kept
                bool stopped = true;
                for (size_t r = 0; r < parsed_.events.size(); ++r) {
                    const CEventEntry& e = *parsed_.events[r];
                    const bool storingEvent = e.eventType == kStartEvent || e.eventType == kStopEvent;
                    if (storingEvent && (e.eventType == kStartEvent ? Position(e) >= o.end : Position(e) > o.end)) continue;
                    if (storingEvent) {
                        stopped = e.eventType == kStopEvent;
                        closing = cut.records.size() + 1;
                    }
                    cut.records.push_back(r);
                }
                if (!stopped)
                    cut.inserted.push_back(
                        {closing, PlainEventRecord(kStopEvent, recordVersion_, int32_t(o.end / blockSize_), int32_t(o.end % blockSize_))});
                o.plan = cut;
                o.closed = true;
            }
            if (readEnd == std::numeric_limits<int64_t>::max()) break;  // nothing cut: the next round would agree
        }
        return o;
    };
    // Samples (texts) a repair holds, its problem channels left out.
    const auto recovered = [&](const Outcome& o) {
        CKXRecording r;
        r.Open(Image(Compose(o.plan)));
        int64_t n = 0;
        for (const ChannelDescription& d : channels_) {
            if (o.problems.count(d.index)) continue;
            try {
                n += r.SampleCount(d.index);
            } catch (const CSourceFailure&) {
                throw;  // the source failed, not the file
            } catch (const std::exception&) {
            }
        }
        return n;
    };
    // Where the block headers end before the samples do (a block stream cut
    // ahead of the others, as in a file whose streams lie one after another),
    // or a channel's own streams end early (a stream laid out after the
    // others), ending storing there may cost every other channel more than
    // those channels hold: whichever keeps more is the repair.
    Outcome chosen = probeAll(true);
    if (chosen.alone) {
        Outcome without = probeAll(false);
        if (recovered(without) > recovered(chosen)) chosen = std::move(without);
    }
    plan_ = chosen.plan;
    end_ = chosen.end;
    problems_ = chosen.problems;
    if (chosen.closed) {
        report_.storingClosed = true;
        report_.whole = false;
    }
    if (report_.storingClosed) report_.closedAt = double(end_) / rate_;
}

void CSalvager::ReportChannels() {
    // A recording without single values has no SVINFO or SVDATA2, so the
    // reader takes their absence for "none stored": where directory entries
    // are lost, that absence says nothing, and such a value is not known.
    if (!report_.lostStreams.empty() &&
        (first_.Reader().Engine().SVInfoStream() == nullptr || first_.Reader().Engine().SVDataStream() == nullptr))
        for (const ChannelDescription& d : channels_) {
            const CKXChannel& c = first_.Channel(d.index);
            if (c.SingleValue && !c.Async && !problems_.count(d.index) && !HasOwnStreams(c))
                problems_[d.index] = "its value's stream (SVINFO or SVDATA2) may be among the directory entries lost";
        }

    CKXRecording result;
    result.Open(Image(Compose(plan_)));
    const std::vector<StoringInterval> closedIntervals = result.Reader().Engine().Intervals();
    for (const ChannelDescription& d : channels_) {
        SalvageChannel c;
        c.name = d.name;
        c.expected = expected_[d.index];
        if (const auto p = problems_.find(d.index); p != problems_.end()) c.problem = p->second;
        try {
            if (c.problem.empty()) c.recovered = result.SampleCount(d.index);
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception& e) {
            c.problem = e.what();
        }
        if (!c.problem.empty()) {
            // None of its values can be read.
            c.recovered = 0;
            report_.whole = false;
        }
        // A single value, a text among them, is no series in time.
        const CKXChannel& stored = first_.Channel(d.index);
        if (!(stored.SingleValue && !stored.Async)) {
            // Blocks whose samples went, then what lies past the end of
            // storing, within what the intervals promised.
            std::vector<std::pair<double, double>> gone;
            if (const auto t = trimmed_.find(d.index); t != trimmed_.end())
                for (const auto& [from, to] : t->second) gone.push_back({double(from) / rate_, double(to) / rate_});
            gone.insert(gone.end(), gaps_.begin(), gaps_.end());
            if (report_.storingClosed) {
                // A divided rate's samples end at the last whole step of
                // its divider from the start of the interval closed.
                int64_t from = end_;
                const int64_t div = Storage(stored).SRDiv;
                if (!stored.Async && div > 1 && !closedIntervals.empty()) {
                    const int64_t start = closedIntervals.back().startSample;
                    if (start <= end_) from = start + (end_ - start) / div * div;
                }
                gone.push_back({double(from) / rate_, std::numeric_limits<double>::infinity()});
            }
            std::sort(gone.begin(), gone.end());
            // Ranges with no sample of the channel between them are one.
            const auto noneBetween = [&](double from, double to) {
                if (!c.problem.empty() || d.kind == ChannelType::Text) return false;
                try {
                    const int64_t i = result.FirstSampleAtOrAfter(d.index, from);
                    if (i >= c.recovered) return true;
                    std::vector<double> value(size_t(std::max(1, d.arraySize)));
                    double t = 0;
                    result.ReadSamples(d.index, i, 1, value.data(), &t);
                    return t >= to;
                } catch (const CSourceFailure&) {
                    throw;  // the source failed, not the file
                } catch (const std::exception&) {
                    return false;
                }
            };
            const IntervalSeconds* lastIn = nullptr;  // the interval of the last range
            for (const IntervalSeconds& iv : promised_)
                for (const auto& [from, to] : gone) {
                    const double a = std::max(iv.start, from), b = std::min(iv.stop, to);
                    if (a >= b) continue;
                    if (!c.lost.empty() && (c.lost.back().second >= a || (lastIn == &iv && noneBetween(c.lost.back().second, a))))
                        c.lost.back().second = std::max(c.lost.back().second, b);
                    else
                        c.lost.push_back({a, b});
                    lastIn = &iv;
                }
            if (const auto t = trimmed_.find(d.index); t != trimmed_.end() && !t->second.empty()) report_.whole = false;
        }
        report_.channels.push_back(c);
    }
}
}  // namespace repair

using repair::CSalvager;

int64_t SalvageReport::SamplesExpected() const {
    int64_t n = 0;
    for (const SalvageChannel& c : channels) n += std::max<int64_t>(0, c.expected);
    return n;
}

int64_t SalvageReport::SamplesRecovered() const {
    int64_t n = 0;
    for (const SalvageChannel& c : channels) n += c.recovered;
    return n;
}

std::unique_ptr<CReadOnlyFile> Salvage(std::shared_ptr<const CReadOnlyFile> file, SalvageReport& report) {
    return CSalvager(std::move(file), report).Run();
}

void OpenSalvaged(CKXRecording& recording, const char* fileName, SalvageReport& report) {
    std::string why;
    std::unique_ptr<CReadOnlyFile> file = CReadOnlyFile::Open(fileName, &why);
    if (!file) Raise(kxCannotOpenFile, "cannot open the file: " + why);
    OpenSalvaged(recording, std::move(file), report);
}

void OpenSalvaged(CKXRecording& recording, std::unique_ptr<CReadOnlyFile> file, SalvageReport& report) {
    report = SalvageReport{};
    std::unique_ptr<CReadOnlyFile> repaired = Salvage(std::move(file), report);
    if (!repaired) Raise(kxFileCorrupt, "nothing can be recovered: " + report.reason);
    recording.Open(std::move(repaired));
}

}  // namespace kxd
