// The integrity check of a recording: what a reader finds when it reads
// everything once. Errors are what cannot be read; warnings what reads but
// disagrees with itself; notes are facts a healthy recording may have.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../common/KXRaise.h"
#include "../engine/KXSamples.h"
#include "../engine/KXText.h"
#include "KXRecording.h"

namespace kxd {

namespace {

constexpr size_t kEventsPastTheEnd = 3;  // reported one by one; the rest counted

// Three decimals, so 1.5 gives "1.500 s"; snprintf cuts a text too long for the buffer.
std::string Seconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// Gathers the findings of one check. Each public method looks at one side of the recording and
// appends to the caller's list, so the order of the calls is the order of the report. It holds
// references to the recording and the list, and both must outlive it.
class CChecker {
public:
    CChecker(CKXRecording& recording, std::vector<RecordingProblem>& problems) : rec_(recording), problems_(problems) {}

    void Container() {
        CMultiStreamFile& container = rec_.Reader().Container();
        // Check calls this even when no recording is open, so the container may have no file, or
        // one whose format was not recognised; then there are no streams to read.
        if (container.FileStream() == nullptr || container.FormatVersion() == 0) return;
        // One buffer of 1 MiB serves the streams in turn; the bytes are not looked at, only
        // whether they arrive.
        std::vector<uint8_t> chunk(1 << 20);
        // The directory itself: a stream it cannot deliver whole is lost.
        CVirtualStream& directory = container.DirectoryStream();
        ReadWhole(directory, directory.PromisedSize(), chunk);
        // An entry with a negative first page has no pages to read and is passed over, not
        // reported.
        for (const auto& stream : container.Directory())
            if (stream->Entry().firstPage >= 0) ReadWhole(*stream, stream->PromisedSize(), chunk);
    }

    void Channels() {
        const CKXXMLHelper& setup = rec_.Reader().Setup();
        for (int32_t index : setup.ChannelList()) Channel(index);
        for (int32_t index : setup.TextChannels()) Channel(index);
        const CTextReader texts(rec_.Reader().Engine());
        // Header entries are read as texts through SingleValueText, whatever their type, and the
        // text is thrown away. A failure is a warning here, while one in a listed or text channel
        // is an error. Each is caught on its own, so the rest are still read.
        for (int32_t index : setup.HeaderEntries()) {
            const CKXChannel& c = rec_.Channel(index);
            char text[256] = {};
            try {
                texts.SingleValueText(c, text, sizeof text);
            } catch (const CKXFailure& failure) {
                Add(Severity::Warning, "header entry \"" + rec_.Describe(index).name + "\"", failure.Reason());
            }
        }
    }

    void Recording() {
        const CKXXMLHelper& setup = rec_.Reader().Setup();
        const CDataLoadEngine& engine = rec_.Reader().Engine();
        if (!setup.Document)
            Add(Severity::Error, "setup", "the document does not parse: none of the recording's channels can be read");
        else if (setup.Document->loadStatus != CXmlDocument::kParsed)
            Add(Severity::Warning, "setup",
                setup.Document->loadStatus == CXmlDocument::kUnmatched ? "the document parses only leniently: a start tag has no end tag"
                                                                       : "the document parses only leniently: missing markup was put in");

        // Storing that started and never stopped: its samples cannot be reached.
        const CKXEventHelper& events = rec_.Reader().Events();
        // After the loop this is the last start that no stop follows. The sequence start, stop,
        // start leaves the second start; start, start, stop leaves none, since one stop closes
        // whatever was open.
        const CEventEntry* openStart = nullptr;
        for (const auto& e : events.events) {
            if (e->eventType == kStartEvent) openStart = e.get();
            else if (e->eventType == kStopEvent) openStart = nullptr;
        }
        if (openStart != nullptr)
            Add(Severity::Error, "storing intervals",
                "storing started at " + Seconds(events.EventTime(*openStart)) + " and never stopped: the samples after it cannot be read");

        // Events after the last stored sample.
        int64_t end = 0;
        // The furthest stop of the intervals, so their order does not matter.
        for (const StoringInterval& iv : engine.Intervals()) end = std::max(end, iv.stopSample);
        // Without intervals the end would be 0 and nearly any event would seem late.
        if (!engine.Intervals().empty() && engine.Kind() == Standard) {
            size_t late = 0;
            for (const auto& e : events.events) {
                // The block is widened before the multiplication, so long recordings do not
                // overflow 32 bits. Block 3 of 1000 samples with offset 250 is sample 3250. An
                // event exactly at the end, such as the stop that made it, is not late.
                const int64_t sample = int64_t(e->block) * setup.BlockSize + e->offset;
                if (sample <= end) continue;
                // The counter goes on past the limit: five late events give three warnings of
                // their own and one line for the 2 more.
                if (++late <= kEventsPastTheEnd)
                    Add(Severity::Warning, "events",
                        EventTypeLabel(e->eventType) + " event at " + Seconds(events.EventTime(*e)) +
                            " lies after the end of the data at " + Seconds(double(end) / setup.SampleRate));
            }
            if (late > kEventsPastTheEnd)
                Add(Severity::Warning, "events", std::to_string(late - kEventsPastTheEnd) + " more events lie after the end of the data");
        }

        // Reduced streams that stop before the data they summarise.
        if (engine.Kind() != Standard || !setup.OnlineInfo) return;
        for (int32_t level : rec_.ReducedLevels()) {
            // Not null, because ReducedLevels lists only levels whose stream exists.
            CVirtualStream* stream = engine.IBStream(level);
            const int64_t blockLength = setup.OnlineInfo->IBOffset[size_t(level)];
            const int64_t span = engine.LevelSpan(level);
            // Both are divisors below; a level without a block length or span cannot be judged.
            if (blockLength <= 0 || span <= 0) continue;
            int64_t needed = 0;
            for (const StoringInterval& iv : engine.Intervals()) {
                const int64_t first = iv.firstStoredBlock * setup.BlockSize;
                // Counts blocks up to the one holding the interval's last sample. With a span of
                // 1000, a first stored sample at 2000 and 1500 samples, the last is number 3499,
                // in block 3, so 4 blocks are needed. An empty interval has no last sample and
                // must not count.
                if (iv.stopSample > iv.startSample) needed = std::max(needed, (first + iv.stopSample - iv.startSample - 1) / span + 1);
            }
            // Whole blocks only: the division drops a block that was begun but not finished.
            const int64_t present = stream->PromisedSize() / blockLength;
            if (present < needed)
                Add(Severity::Warning, std::string("stream ") + stream->Name(),
                    "holds " + std::to_string(present) + " reduced blocks; the data needs " + std::to_string(needed));
        }
    }

    // A block's stored statistics against its own samples: a recorder
    // that stored them in the wrong slot, or not at all, shows here.
    void Statistics() {
        const CKXXMLHelper& setup = rec_.Reader().Setup();
        for (int32_t index : setup.ChannelList()) {
            // Asks for the full comparison and not StatisticsAgree, since the report needs the
            // counts and the wording of the first disagreement.
            const StatisticsCheck check = rec_.CheckStatistics(index);
            // Also passes over channels where nothing could be compared; their counts are both 0.
            if (check.disagreeing == 0) continue;
            Add(Severity::Warning, "channel \"" + rec_.Describe(index).name + "\"",
                check.first + (check.disagreeing > 1 ? " (" + std::to_string(check.disagreeing) + " of " +
                                                            std::to_string(check.checked) + " blocks checked disagree)"
                                                      : ""));
        }
    }

private:
    void Add(Severity severity, const std::string& where, const std::string& reason) {
        problems_.push_back({severity, where, reason});
    }

    // Reads a stream once from its start to its promised end.
    void ReadWhole(CVirtualStream& stream, int64_t bytes, std::vector<uint8_t>& chunk) {
        const std::string where = std::string("stream ") + stream.Name();
        // A stream whose directory entry is already at fault is reported with that reason and not
        // read.
        if (const std::string why = stream.EntryProblem(); !why.empty()) {
            Add(Severity::Error, where, why);
            return;
        }
        try {
            // Earlier reads, the open's among them, may have left the stream at another position.
            stream.Seek(0, 0);
        } catch (const CKXFailure& failure) {
            // The stream's failures name it already.
            const std::string& reason = failure.Reason();
            // Cuts a leading "stream NAME: " from the reason, as the report shows the name in its
            // own column; the 2 is the colon and the space.
            Add(Severity::Error, where, reason.rfind(where + ": ", 0) == 0 ? reason.substr(where.size() + 2) : reason);
            return;
        }
        for (int64_t done = 0; done < bytes;) {
            // The last piece is shorter: 2.5 MiB are read as 1, 1 and 0.5 MiB. A promised size of
            // 0 reads nothing and reports nothing.
            const int32_t n = int32_t(std::min<int64_t>(int64_t(chunk.size()), bytes - done));
            if (stream.Read(chunk.data(), n) != n) {
                const std::string why = stream.ReadProblem();
                Add(Severity::Error, where,
                    "only " + std::to_string(done) + " of its " + std::to_string(bytes) + " bytes can be read" + (why.empty() ? "" : ": " + why));
                return;
            }
            done += n;
        }
    }

    // Reads a channel's first and last value, so a block or value that is
    // not there shows: texts as texts, single values only where stored.
    void Channel(int32_t index) {
        const CKXChannel& c = rec_.Channel(index);
        const std::string where = "channel \"" + rec_.Describe(index).name + "\"";
        const CDataLoadEngine& engine = rec_.Reader().Engine();
        try {
            // A text single value is not stopped here; it is read as a text below.
            if (c.SingleValue && !c.IsText && !rec_.ValueStored(index)) {
                Add(Severity::Note, where, "no value was stored");
                return;
            }
            const int64_t count = rec_.SampleCount(index);
            const size_t width = size_t(std::max(1, ArraySize(c)));
            std::vector<double> values(width);
            std::vector<char> text(width + 1);
            double time = 0;
            // Reduced storing keeps no samples: a count of 0 is the answer.
            for (int64_t at : {int64_t(0), count - 1}) {
                // Leaves before an empty channel is asked for sample 0 or -1. A channel with one
                // sample reads it twice, which does no harm.
                if (count <= 0) break;
                if (c.IsText) CTextReader(engine).ReadTextValues(c, at, 1, text.data(), &time);
                else CSampleReader(engine).ReadSamples(c, at, 1, values.data(), &time, nullptr);
            }
        } catch (const CKXFailure& failure) {
            // One report for the channel: a failure at the first value skips the last, and the
            // check goes on with the next channel.
            Add(Severity::Error, where, failure.Reason());
        }
    }

    CKXRecording& rec_;
    std::vector<RecordingProblem>& problems_;
};

}  // namespace

// Recomputes minimum, maximum, average and RMS from the samples of chosen blocks and compares them
// with the stored ones. The result counts the blocks compared and those that differ; checked stays
// 0 when no comparison was possible, which is not the same as agreement.
StatisticsCheck CKXRecording::CheckStatistics(int32_t index, int64_t blocksToCheck) {
    StatisticsCheck check;
    const CKXChannel& c = Channel(index);
    // Only channels with one number per sample, in a recording that kept its samples, have
    // something to compare.
    if (Storing() == Reduced || c.SingleValue || c.IsText || ArraySize(c) != 1) return check;
    try {
        const ReducedCountResult blocks = ReducedCount(index);
        const int64_t samples = SampleCount(index);
        if (blocks.count <= 0 || samples <= 0) return check;
        const std::vector<IntervalSeconds> intervals = Intervals();
        // Sample times fall on the base rate's ticks (asynchronous ones
        // near them); a quarter tick tells a block's edge.
        const double tick = 0.25 / reader_.Setup().SampleRate;
        const int64_t tries = std::min(blocksToCheck, int64_t(blocks.count));
        for (int64_t j = 0; j < tries; ++j) {
            // Spreads the tries from the first block to the last: for 100 blocks and 24 tries, p
            // runs 0, 4, 8 and so on up to 99. A single try takes block 0, as the formula would
            // divide by zero.
            const int64_t p = tries == 1 ? 0 : j * (int64_t(blocks.count) - 1) / (tries - 1);
            TKXReducedValue stored{};
            // ReadReduced and not ReadBlockExtremes, because the RMS is compared too and must be
            // in the samples' units.
            ReadReduced(index, p, 1, &stored);
            const double t0 = stored.dTimeStamp, t1 = t0 + blocks.blockDuration;
            // Only a block inside one storing interval holds all its samples
            // there; one cut by a start or stop also covers others.
            const bool whole = std::any_of(intervals.begin(), intervals.end(), [&](const IntervalSeconds& iv) {
                return iv.start <= t0 + tick && t1 <= iv.stop + tick;
            });
            // Skipped blocks are not counted as checked, so fewer than tries may be compared.
            if (!whole) continue;
            // Both edges move back a quarter tick: a sample at t0 is taken even when rounding puts
            // it slightly early, and one at t1 is left to the next block. At 1000 samples per
            // second a block from 2.0 s to 2.1 s gets the 100 samples from 2.000 s to 2.099 s.
            const int64_t from = FirstSampleAtOrAfter(index, t0 - tick), to = FirstSampleAtOrAfter(index, t1 - tick);
            if (to <= from) continue;  // an asynchronous block without samples
            std::vector<double> values(size_t(to - from)), times(size_t(to - from));
            ReadSamples(index, from, to - from, values.data(), times.data());
            // Starting from the first value needs at least one sample, which the test above
            // ensures.
            double low = values[0], high = values[0], sum = 0, squares = 0;
            for (double v : values) {
                low = std::min(low, v);
                high = std::max(high, v);
                sum += v;
                squares += v * v;
            }
            const double n = double(values.size());
            const double average = sum / n, rms = std::sqrt(squares / n);
            // Stored statistics are often singles of raw values: a relative
            // tolerance of the block's magnitude (the offset's too).
            double magnitude = std::abs(ScaledValue(c, 0.0));
            for (double v : {low, high, average, rms, stored.dMin, stored.dMax, stored.dAve, stored.dRMS})
                magnitude = std::max(magnitude, std::abs(v));
            // A magnitude of 10 allows a difference of about 0.001. The small constant leaves room
            // for rounding where the whole block is near zero.
            const double tolerance = 1e-4 * magnitude + 1e-12;
            // The RMS is compared by its square, because near zero the root blows up small
            // rounding errors. A difference d in the RMS changes the square by about twice the RMS
            // times d, hence the factor of twice the magnitude. NaN on either side fails these
            // tests and counts as disagreement.
            const bool agree = std::abs(stored.dMin - low) <= tolerance && std::abs(stored.dMax - high) <= tolerance &&
                               std::abs(stored.dAve - average) <= tolerance &&
                               std::abs(stored.dRMS * stored.dRMS - rms * rms) <= tolerance * magnitude * 2;
            ++check.checked;
            if (agree) continue;
            // Only the first disagreement is put into words; later ones just raise the count.
            if (check.disagreeing++ == 0) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "the block statistics at %.3f s disagree with its %lld samples: stored min %g max %g "
                              "average %g RMS %g, the samples' %g %g %g %g",
                              t0, static_cast<long long>(to - from), stored.dMin, stored.dMax, stored.dAve, stored.dRMS,
                              low, high, average, rms);
                check.first = text;
            }
        }
    } catch (const CKXFailure&) {
        // What cannot be read is the reading check's to report.
    }
    // After a failed read the result still holds the blocks compared before it.
    return check;
}

// Compares blocks on the first question about a channel and answers from the map after that, until
// Open clears it.
bool CKXRecording::StatisticsAgree(int32_t index) {
    const auto known = statisticsAgree_.find(index);
    if (known != statisticsAgree_.end()) return known->second;
    const StatisticsCheck check = CheckStatistics(index);
    // A channel with no block compared counts as not agreeing, so its statistics are not relied on
    // merely for lack of evidence.
    return statisticsAgree_[index] = check.checked > 0 && check.disagreeing == 0;
}

std::vector<RecordingProblem> CKXRecording::Check() {
    std::vector<RecordingProblem> problems;
    CChecker checker(*this, problems);
    // Comes before the test for an open recording, since the container can be read even when the
    // open failed further on; the stages after it need the setup and the engine.
    checker.Container();
    if (!IsOpen()) return problems;
    checker.Channels();
    checker.Recording();
    checker.Statistics();
    return problems;
}

}  // namespace kxd
