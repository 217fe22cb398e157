#include "Inspect.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "api/KXDataReader.h"
#include "common/KXRaise.h"
#include "KXWindows1252.h"
#include "engine/KXSamples.h"
#include "engine/KXText.h"

namespace kxdinfo {

namespace {

using kxd::CKXChannel;
using kxd::CKXFailure;

constexpr size_t kFirstEvents = 5;
constexpr size_t kEventsPastTheEnd = 3;  // reported one by one; the rest counted

std::string TypeName(int32_t type) {
    switch (type) {
    case kxd::kStartEvent: return "start";
    case kxd::kStopEvent: return "stop";
    case kxd::kTrigEvent: return "trigger";
    case kxd::kVStartEvent: return "video start";
    case kxd::kVStopEvent: return "video stop";
    case kxd::kKeyboardEvent: return "keyboard";
    case kxd::kNoticeEvent: return "notice";
    case kxd::kVoiceEvent: return "voice";
    case kxd::kModuleEvent: return "module";
    case kxd::kAlarmEvent: return "alarm";
    default: return "type " + std::to_string(type);
    }
}

std::string Kind(const CKXChannel& c) {
    if (c.Derived && c.Group == kxd::kGroupDI) return "bit";
    if (c.Derived && c.Group == kxd::kGroupCAN) return "CAN";
    if (c.IsText) return "text";
    if (c.SingleValue) return "single";
    if (kxd::ArraySize(c) > 1) return "array";
    return c.Async ? "async" : "sync";
}

class CInspector {
public:
    explicit CInspector(Report& report) : r_(report) {}

    void Run() {
        TKXFileInfo info{};
        try {
            reader_.OpenDataFile(r_.file.c_str(), &info);
        } catch (const CKXFailure& failure) {
            r_.status = failure.Status();
            r_.reason = failure.Reason();
        }
        // A failed open keeps what it reached: the container may be there.
        if (reader_.Container().FileStream() != nullptr && reader_.Container().FormatVersion() != 0) Container();
        if (r_.status != kxOK) return;
        Recording(info);
        Channels();
        Events();
        Checks();
    }

private:
    void Error(const std::string& where, const std::string& reason) { r_.problems.push_back({Severity::Error, where, reason}); }
    void Warning(const std::string& where, const std::string& reason) {
        r_.problems.push_back({Severity::Warning, where, reason});
    }

    void Container() {
        kxd::CMultiStreamFile& container = reader_.Container();
        r_.containerRead = true;
        r_.formatVersion = container.FormatVersion();
        r_.headerText = FromWindows1252(container.HeaderText());
        std::vector<uint8_t> chunk(1 << 20);
        // The directory itself: a stream it cannot deliver whole is lost.
        kxd::CVirtualStream& directory = container.DirectoryStream();
        ReadWhole(directory, directory.PromisedSize(), chunk);
        for (const auto& stream : container.Directory()) {
            const kxd::CStreamEntry& e = stream->Entry();
            StreamInfo s;
            s.name = FromWindows1252(stream->Name());
            s.bytes = stream->PromisedSize();
            s.pages = e.firstPage >= 0 && stream->EntryProblem().empty() ? int64_t(e.LastPageNumber) + 1 : 0;
            s.pageSize = e.PageDataSize;
            s.pageTable = e.PageTableFlag != 0;
            r_.streams.push_back(s);
            if (e.firstPage >= 0) ReadWhole(*stream, s.bytes, chunk);
        }
    }

    // Reads a stream once from its start to its promised end.
    void ReadWhole(kxd::CVirtualStream& stream, int64_t bytes, std::vector<uint8_t>& chunk) {
        const std::string where = "stream " + FromWindows1252(stream.Name());
        if (const std::string why = stream.EntryProblem(); !why.empty()) {
            Error(where, why);
            return;
        }
        try {
            stream.Seek(0, 0);
        } catch (const CKXFailure& failure) {
            Error(where, failure.Reason());
            return;
        }
        for (int64_t done = 0; done < bytes;) {
            const int32_t n = int32_t(std::min<int64_t>(int64_t(chunk.size()), bytes - done));
            if (stream.Read(chunk.data(), n) != n) {
                const std::string why = stream.ReadProblem();
                Error(where, "only " + std::to_string(done) + " of its " + std::to_string(bytes) + " bytes can be read" +
                                 (why.empty() ? "" : ": " + why));
                return;
            }
            done += n;
        }
    }

    void Recording(const TKXFileInfo& info) {
        const kxd::CKXXMLHelper& setup = reader_.Setup();
        const kxd::CDataLoadEngine& engine = reader_.Engine();
        r_.recordingRead = true;
        r_.sampleRate = info.dSampleRate;
        r_.startTime = info.dStartStoreTime;
        r_.duration = info.dDuration;
        r_.storingType = int32_t(engine.Kind());
        r_.blockSize = setup.BlockSize;
        for (const kxd::StoringInterval& iv : engine.Intervals())
            r_.intervals.push_back({double(iv.startSample) / r_.sampleRate, double(iv.stopSample) / r_.sampleRate,
                                    std::max<int64_t>(0, iv.stopSample - iv.startSample)});
        for (int32_t level = 0; level < kxd::kLevels; ++level)
            if (engine.IBStream(level) != nullptr) r_.reducedLevels.push_back(level);
    }

    // Describes a channel and reads its first and last sample, so a block or
    // value that is not there shows.
    ChannelInfo Channel(int32_t index, int32_t position) {
        const CKXChannel& c = *reader_.Setup().Channels[size_t(index)];
        ChannelInfo info;
        info.position = position;
        info.index = index;
        const TKXChannel record = Record(c);
        info.name = FromWindows1252(std::string(record.lpName, sizeof record.lpName));
        info.unit = FromWindows1252(std::string(record.lpUnit, sizeof record.lpUnit));
        info.kind = Kind(c);
        info.arraySize = kxd::ArraySize(c);
        const std::string where = "channel \"" + info.name + "\"";
        const kxd::CSampleReader samples(reader_.Engine());
        try {
            info.samples = samples.SampleCount(c);
            if (c.SingleValue) info.rate = 0;
            else if (c.Async) info.rate = StoredSeconds() > 0 ? double(info.samples) / StoredSeconds() : 0;
            else info.rate = c.SRDiv > 0 ? r_.sampleRate / c.SRDiv : 0;
            std::vector<double> values(size_t(std::max(1, info.arraySize)));
            double time = 0;
            for (int64_t at : {int64_t(0), info.samples - 1})
                if (at >= 0) samples.ReadSamples(c, at, 1, values.data(), &time, nullptr);
        } catch (const CKXFailure& failure) {
            info.samples = info.samples == 0 ? -1 : info.samples;
            Error(where, failure.Reason());
        }
        return info;
    }

    // The channel's record: its texts as the exports give them, in the
    // library's narrow encoding.
    static TKXChannel Record(const CKXChannel& c) {
        TKXChannel record{};
        kxd::FillChannelRecord(c, record);
        return record;
    }

    double StoredSeconds() const {
        double seconds = 0;
        for (const IntervalInfo& iv : r_.intervals) seconds += iv.stop - iv.start;
        return seconds;
    }

    void Channels() {
        const kxd::CKXXMLHelper& setup = reader_.Setup();
        int32_t position = 0;
        for (int32_t index : setup.ChannelList()) r_.channels.push_back(Channel(index, position++));
        for (int32_t index : setup.TextChannels()) r_.textChannels.push_back(Channel(index, -1));
        const kxd::CTextReader texts(reader_.Engine());
        for (int32_t index : setup.HeaderEntries()) {
            const CKXChannel& c = *setup.Channels[size_t(index)];
            char text[256] = {};
            try {
                texts.SingleValueText(c, text, sizeof text);
            } catch (const CKXFailure& failure) {
                Warning("header entry \"" + FromWindows1252(Record(c).lpName) + "\"", failure.Reason());
            }
            const TKXChannel record = Record(c);
            r_.headerEntries.emplace_back(FromWindows1252(std::string(record.lpName, sizeof record.lpName)),
                                          FromWindows1252(text));
        }
    }

    void Events() {
        const kxd::CKXEventHelper& events = reader_.Events();
        r_.eventCount = int64_t(events.events.size());
        for (const auto& e : events.events) ++r_.eventsByType[TypeName(e->eventType)];
        for (const kxd::CEventEntry* e : events.Listed()) {
            if (r_.firstEvents.size() == kFirstEvents) break;
            r_.firstEvents.push_back({TypeName(e->eventType), events.EventTime(*e), FromWindows1252(e->DisplayText())});
        }
    }

    void Checks() {
        const kxd::CKXXMLHelper& setup = reader_.Setup();
        const kxd::CDataLoadEngine& engine = reader_.Engine();
        if (!setup.Document)
            Error("setup", "the document does not parse: none of the recording's channels can be read");
        else if (setup.Document->loadStatus != kxd::CXmlDocument::kParsed)
            Warning("setup", setup.Document->loadStatus == kxd::CXmlDocument::kUnmatched
                                 ? "the document parses only leniently: a start tag has no end tag"
                                 : "the document parses only leniently: missing markup was put in");

        // Storing that started and never stopped: its samples cannot be reached.
        const auto& events = reader_.Events().events;
        const kxd::CEventEntry* openStart = nullptr;
        for (const auto& e : events) {
            if (e->eventType == kxd::kStartEvent) openStart = e.get();
            else if (e->eventType == kxd::kStopEvent) openStart = nullptr;
        }
        if (openStart != nullptr)
            Error("storing intervals", "storing started at " + Seconds(reader_.Events().EventTime(*openStart)) +
                                           " and never stopped: the samples after it cannot be read");

        // Events after the last stored sample.
        int64_t end = 0;
        for (const kxd::StoringInterval& iv : engine.Intervals()) end = std::max(end, iv.stopSample);
        if (!engine.Intervals().empty() && engine.Kind() == kxd::Standard) {
            size_t late = 0;
            for (const auto& e : events) {
                const int64_t sample = int64_t(e->block) * setup.BlockSize + e->offset;
                if (sample <= end) continue;
                if (++late <= kEventsPastTheEnd)
                    Warning("events", TypeName(e->eventType) + " event at " + Seconds(reader_.Events().EventTime(*e)) +
                                          " lies after the end of the data at " + Seconds(double(end) / r_.sampleRate));
            }
            if (late > kEventsPastTheEnd)
                Warning("events", std::to_string(late - kEventsPastTheEnd) + " more events lie after the end of the data");
        }

        // Reduced streams that stop before the data they summarise.
        if (engine.Kind() != kxd::Standard || !setup.OnlineInfo) return;
        for (int32_t level : r_.reducedLevels) {
            kxd::CVirtualStream* stream = engine.IBStream(level);
            const int64_t blockLength = setup.OnlineInfo->IBOffset[size_t(level)];
            const int64_t span = engine.LevelSpan(level);
            if (blockLength <= 0 || span <= 0) continue;
            int64_t needed = 0;
            for (const kxd::StoringInterval& iv : engine.Intervals()) {
                const int64_t first = iv.firstStoredBlock * setup.BlockSize;
                if (iv.stopSample > iv.startSample) needed = std::max(needed, (first + iv.stopSample - iv.startSample - 1) / span + 1);
            }
            const int64_t present = stream->PromisedSize() / blockLength;
            if (present < needed)
                Warning(std::string("stream ") + stream->Name(), "holds " + std::to_string(present) +
                                                                     " reduced blocks; the data needs " + std::to_string(needed));
        }
    }

    static std::string Seconds(double s) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", s);
        return text;
    }

    Report& r_;
    kxd::CKXDataReader reader_;
};

}  // namespace

int Report::ExitStatus() const {
    if (status != kxOK) return 2;
    for (const Problem& p : problems)
        if (p.severity == Severity::Error) return 1;
    return 0;
}

std::string FromWindows1252(const std::string& bytes) { return kxd::Windows1252ToUtf8(bytes); }

Report Inspect(const std::string& path) {
    Report report;
    report.file = path;
    CInspector(report).Run();
    return report;
}

}  // namespace kxdinfo
