#include "Inspect.h"

#include <algorithm>

#include "KXWindows1252.h"
#include "api/KXRecording.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace kxdinfo {

namespace {

using kxd::CKXFailure;

// The report asks the recording each question and prints what it answers.
class CInspector {
public:
    CInspector(Report& report, const std::string& location) : r_(report), location_(location) {}

    void Run() {
        try {
            rec_.Open(kxd::OpenLocation(location_));
        } catch (const CKXFailure& failure) {
            r_.status = failure.Status();
            r_.reason = failure.Reason();
        }
        // A failed open keeps what it reached: the container may be there.
        kxd::CMultiStreamFile& container = rec_.Reader().Container();
        if (container.FileStream() != nullptr && container.FormatVersion() != 0) Container(container);
        if (r_.status == kxOK) {
            Recording();
            Channels();
            Events();
        }
        // A file that does not open: why is its first problem.
        if (r_.status != kxOK)
            r_.problems.push_back({kxd::Severity::Error, "open", kxd::StatusName(r_.status) + ": " + ToUtf8(r_.reason)});
        for (const kxd::RecordingProblem& p : rec_.Check()) r_.problems.push_back({p.severity, p.where, ToUtf8(p.reason)});
        if (r_.ExitStatus() != 0 && r_.status != kxCannotOpenFile) Salvage();
    }

private:
    // What kxdrecover would make of the file.
    void Salvage() {
        kxd::SalvageReport report;
        try {
            kxd::Salvage(kxd::OpenLocation(location_), report);
        } catch (const std::exception& e) {
            report.recoverable = false;
            report.reason = e.what();
        }
        r_.salvage = report;
        // A plain read stops at a stream's first lost page; the repair goes
        // on past it where it can: both are said on the stream's line.
        for (Problem& p : r_.problems)
            for (const kxd::SalvageStream& s : report.streams)
                if (p.where == "stream " + ToUtf8(s.name) && s.pagesPresent > 0 && s.bytesPresent < s.bytes)
                    p.reason += "; a repair keeps " + std::to_string(s.pagesPresent) + " of its " + std::to_string(s.pages) +
                                " pages (" + std::to_string(s.bytesPresent) + " bytes)";
    }

    void Container(kxd::CMultiStreamFile& container) {
        r_.containerRead = true;
        r_.formatVersion = container.FormatVersion();
        r_.headerText = ToUtf8(container.HeaderText());
        for (const auto& stream : container.Directory()) {
            const kxd::CStreamEntry& e = stream->Entry();
            StreamInfo s;
            s.name = ToUtf8(stream->Name());
            s.bytes = stream->PromisedSize();
            s.pages = e.firstPage >= 0 && stream->EntryProblem().empty() ? int64_t(e.LastPageNumber) + 1 : 0;
            s.pageSize = e.PageDataSize;
            s.pageTable = e.PageTableFlag != 0;
            r_.streams.push_back(s);
        }
    }

    void Recording() {
        const TKXFileInfo& info = rec_.Info();
        r_.recordingRead = true;
        r_.sampleRate = info.dSampleRate;
        r_.startTime = info.dStartStoreTime;
        r_.duration = info.dDuration;
        r_.storingType = rec_.StoringType();
        r_.headerStoring = int32_t(rec_.Storing());
        r_.blockSize = rec_.BlockSize();
        for (const kxd::IntervalSeconds& iv : rec_.Intervals()) r_.intervals.push_back({iv.start, iv.stop, iv.samples});
        r_.reducedLevels = rec_.ReducedLevels();
    }

    ChannelInfo Channel(const kxd::ChannelDescription& d) {
        ChannelInfo info;
        info.position = d.position;
        info.index = d.index;
        info.name = ToUtf8(d.name);
        info.unit = ToUtf8(d.unit);
        info.kind = d.form.empty() ? kxd::KindName(d.kind) : d.form;
        info.arraySize = d.arraySize;
        try {
            info.samples = rec_.SampleCount(d.index);
            info.rate = rec_.Rate(d.index);
        } catch (const CKXFailure&) {
            info.samples = -1;  // the check says why
        }
        return info;
    }

    void Channels() {
        for (const kxd::ChannelDescription& d : rec_.Channels()) r_.channels.push_back(Channel(d));
        for (const kxd::ChannelDescription& d : rec_.TextChannels()) r_.textChannels.push_back(Channel(d));
        // An entry whose text cannot be read is listed without it; the check
        // says why.
        for (const auto& [name, text] : rec_.HeaderEntries(true))
            r_.headerEntries.emplace_back(ToUtf8(name), ToUtf8(text));
    }

    void Events() {
        const std::vector<kxd::EventDescription> all = rec_.Events(true);
        r_.eventCount = int64_t(all.size());
        for (const kxd::EventDescription& e : all) ++r_.eventsByType[kxd::EventTypeLabel(e.type)];
        for (const kxd::EventDescription& e : rec_.Events())
            r_.events.push_back({kxd::EventTypeLabel(e.type), e.time, ToUtf8(e.text)});
    }

    Report& r_;
    const std::string& location_;  // as given: a name or a URL
    kxd::CKXRecording rec_;
};

}  // namespace

int Report::ExitStatus() const {
    if (status != kxOK) return 2;
    for (const Problem& p : problems)
        if (p.severity == Severity::Error) return 1;
    return 0;
}

std::string ToUtf8(const std::string& bytes) { return kxd::TextToUtf8(bytes); }

Report Inspect(const std::string& path) {
    Report report;
    report.file = kxd::NameForMessages(path);
    try {
        CInspector(report, path).Run();
    } catch (const kxd::CSourceFailure& failure) {
        // The bytes could not be had: nothing of a half-read report stands.
        Report failed;
        failed.file = report.file;
        failed.status = kxError;
        failed.reason = failure.what();
        failed.problems.push_back({kxd::Severity::Error, "open", kxd::StatusName(kxError) + ": " + failed.reason});
        return failed;
    }
    return report;
}

}  // namespace kxdinfo
