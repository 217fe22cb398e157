/*
 * Connects the converter to the reader library and translates file names between UTF-16 and the
 * narrow form the converter keeps. A local recording is opened through the library's exports,
 * which then answer the plain calls; a URL is opened by the core, and the same calls go to it
 * through CKXCalls. Questions the exports cannot answer, such as envelopes, stored levels and time
 * bases, go to the core in both cases, for a local file through a second reader opened on first
 * need. Open sets the state that all later calls depend on, and Close drops it.
 */
#include "KXReaderBinding.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "KXPath.h"
#include "KXUtf8.h"
#include "api/KXCalls.h"
#include "api/KXRecording.h"
#include "api/KXEnvelope.h"
#include "api/KXTimeBase.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace KXDataReaderLib {

// The bound of 6 matches TKXStatus, whose values run from 0 to 5; a status added there needs it
// raised, or its name comes back empty.
std::string StatusName(int32_t status) {
    // The enumeration's names are the core's; a value outside it has none.
    return status >= 0 && status < 6 ? kxd::StatusName(status) : "";
}

std::string NarrowFileName(const std::u16string& name) {
#if defined(_WIN32)
    // wchar_t has 16 bits on Windows, so the units are copied one for one and surrogate pairs stay
    // intact.
    return kxd::Utf8Name(std::wstring(name.begin(), name.end()));
#else
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        // The pair is tested before the escaped bytes, because the low half of a real pair may
        // also lie in DC80..DCFF. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and ++i
        // consumes the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        else if (c >= 0xDC80 && c <= 0xDCFF) {
            // DCE9 becomes the single byte E9, written raw; passing it through AppendUtf8 would
            // encode it as a character and the name would no longer match the file on disk.
            out += char(c - 0xDC00);  // a byte of a name that is not UTF-8
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF)
            c = '?';  // a lone surrogate names no character
        kxd::AppendUtf8(out, c);
    }
    return out;
#endif
}

// Decoding is strict: whatever is not well-formed UTF-8 is kept byte by byte. A lenient decoder
// would accept two spellings of one character, and NarrowFileName could not give back the original
// bytes.
std::u16string WideFileName(const std::string& name) {
#if defined(_WIN32)
    const std::wstring wide = kxd::WideName(name);
    return std::u16string(wide.begin(), wide.end());
#else
    std::u16string out;
    const auto byte = [&](size_t i) { return uint8_t(name[i]); };
    for (size_t i = 0; i < name.size();) {
        const uint8_t b = byte(i);
        // The length of a well-formed UTF-8 sequence starting here, else 0.
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        // A sequence cut off by the end of the name is rejected here, before the loop below reads
        // its continuation bytes.
        if (n > 1 && i + n > name.size()) n = 0;
        // Setting n to 0 also ends the loop, and the checks after it then skip the sequence.
        for (size_t k = 1; k < n; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) n = 0;
        if (n == 3 && ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) >= 0xA0))) n = 0;  // overlong, surrogate
        if (n == 4 && ((b == 0xF0 && byte(i + 1) < 0x90) || (b == 0xF4 && byte(i + 1) >= 0x90))) n = 0;  // overlong, past U+10FFFF
        // Just one byte is escaped and decoding resumes at the next, so a valid character after a
        // bad byte is still found. ASCII always has n = 1, so b is at least 0x80 here and the unit
        // falls in DC80..DCFF.
        if (n == 0) {
            out += char16_t(0xDC00 + b);
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
        uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
        if (c >= 0x10000) {
            // Beyond 16 bits the upper ten bits go into the high surrogate and the lower ten into
            // the low one: U+1F600 gives D83D DE00.
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += n;
    }
    return out;
#endif
}

std::string EventTypeName(int32_t type) { return kxd::EventTypeLabel(type); }

bool IsUrl(const std::string& source) { return kxd::IsUrl(source); }

std::string ShownName(const std::string& source) { return kxd::NameForMessages(source); }

// Works on the shown form of the URL, cuts off query and fragment, and keeps what follows the last
// slash of the path. A path ending in /data/run%201.dat?v=2 gives "run 1.dat".
std::string LocalNameOf(const std::string& source) {
    if (!IsUrl(source)) return source;
    const std::string shown = ShownName(source);
    const size_t end = std::min(shown.find_first_of("?#"), shown.size());
    // The search starts behind "://" so that its slashes are not taken for the path. A slash found
    // only inside the query lies at or past end, which counts as no path.
    const size_t start = shown.find('/', shown.find("://") + 3);
    std::string segment = start == std::string::npos || start >= end ? "" : shown.substr(start, end - start);
    // A path that ends in a slash leaves an empty segment, which becomes "recording" below.
    segment = segment.substr(segment.find_last_of('/') + 1);
    // Percent escapes decoded; what would name another folder does not.
    std::string name;
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        // Both digits must lie inside the segment and be hexadecimal; otherwise the percent sign
        // is kept as it stands, as in "50%".
        if (c == '%' && i + 2 < segment.size() + 0 && hex(segment[i + 1]) >= 0 && hex(segment[i + 2]) >= 0) {
            c = char(hex(segment[i + 1]) * 16 + hex(segment[i + 2]));
            i += 2;
        }
        // The separator test comes after decoding, so %2F (2 * 16 + 15 = 47, a slash) also turns
        // into an underscore instead of starting a folder.
        name += c == '/' || c == '\\' || c == '\0' ? '_' : c;
    }
    // Tested on the decoded name, so that %2E%2E is caught like a plain "..".
    if (name.empty() || name == "." || name == "..") name = "recording";
    return name;
}

#if defined(_WIN32)
namespace {

// The name as the library's open takes it, in the ANSI code page. A name
// with characters that code page lacks is passed as its short (8.3) form,
// which is ASCII; where the volume keeps no short names the open fails.
std::string AnsiFileName(const std::u16string& fileName) {
    const std::wstring wide(fileName.begin(), fileName.end());
    // Converts in two calls, the first measuring and the second filling. WC_NO_BEST_FIT_CHARS
    // keeps Windows from substituting a similar letter unnoticed: lossy is set instead, and the
    // short name is tried.
    const auto ansi = [](const std::wstring& name, BOOL* lossy) {
        const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()), nullptr, 0,
                                               nullptr, lossy);
        std::string out(size_t(size > 0 ? size : 0), '\0');
        if (size > 0)
            ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), int(name.size()), out.data(), size,
                                  nullptr, lossy);
        return out;
    };
    BOOL lossy = FALSE;
    std::string out = ansi(wide, &lossy);
    if (!lossy) return out;
    // Without a buffer the call returns the size including the terminating zero; the second call
    // returns the length without it. Hence n >= size means that the name did not fit.
    const DWORD size = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return out;
    std::wstring shortName(size, L'\0');
    const DWORD n = ::GetShortPathNameW(wide.c_str(), shortName.data(), size);
    if (n == 0 || n >= size) return out;
    shortName.resize(n);
    lossy = FALSE;
    std::string shortAnsi = ansi(shortName, &lossy);
    // When the short name is lossy too, the first conversion is returned and the open reports the
    // failure.
    return lossy ? out : shortAnsi;
}

}  // namespace
#endif

int32_t OpenDataFileW(const std::u16string& fileName, TKXFileInfo& info) {
#if defined(_WIN32)
    const std::string narrow = AnsiFileName(fileName);
#else
    const std::string narrow = NarrowFileName(fileName);
#endif
    return KXOpenDataFile(narrow.c_str(), &info);
}

namespace {

// The one real IKXReader. remote_ decides who answers the plain calls: the exports, which keep
// their own open file, or core_. The methods without an export always go through Core().
class CLibrary final : public IKXReader {
public:
    int32_t Init() override { return KXInit(); }
    int32_t DeInit() override {
        core_.reset();
        return KXDeInit();
    }
    int32_t Version() override { return KXGetVersion(); }
    int32_t Open(const std::u16string& fileName, TKXFileInfo& info) override {
        // The core reader of the previous recording goes first; otherwise Core() would find it and
        // answer for the old file.
        core_.reset();
        remote_ = false;
        openFailure_.clear();
        const std::string narrow = NarrowFileName(fileName);
        if (IsUrl(narrow)) return OpenUrl(narrow, info);
        const int32_t status = OpenDataFileW(fileName, info);
        // The name is kept only after a successful open, so after a failed one Core() has nothing
        // to open and returns null.
        file_ = status == 0 ? narrow : std::string();
        return status;
    }
    int32_t Close() override {
        core_.reset();
        file_.clear();
        // Saved before the flag is cleared, because the return still needs it: a URL was never
        // opened through the exports, so there is nothing for them to close.
        const bool remote = remote_;
        remote_ = false;
        return remote ? kxOK : KXCloseDataFile();
    }
    // A recording on a server is read by the core's own reader: each call
    // gives the export's answer, through the same code (CKXCalls).
    int32_t ChannelListCount() override { return remote_ ? Calls().KXGetChannelListCount() : KXGetChannelListCount(); }
    int32_t ChannelList(TKXChannel* list) override {
        return remote_ ? Calls().KXGetChannelList(list) : KXGetChannelList(list);
    }
    int64_t ScaledSamplesCount(int32_t channelIndex) override {
        return remote_ ? Calls().KXGetScaledSamplesCount(channelIndex) : KXGetScaledSamplesCount(channelIndex);
    }
    int32_t ScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                          double* timeStamps) override {
        return remote_ ? Calls().KXGetScaledSamples(channelIndex, position, count, values, timeStamps)
                       : KXGetScaledSamples(channelIndex, position, count, values, timeStamps);
    }
    int32_t ChannelKind(int32_t listPosition, int32_t& kind, double& rate) override {
        const int32_t triggers = remote_ ? Calls().KXGetTriggerDataTriggerCountF() : KXGetTriggerDataTriggerCountF();
        // The question is put to storing interval 0, so a file without one cannot answer; 1 is the
        // value of kxError.
        if (triggers < 1) return 1;
        // The call also delivers units, start and length, which are discarded; two-character
        // buffers are enough for that.
        char xUnit[2], yUnit[2];
        double xStart = 0, length = 0;
        return remote_ ? Calls().KXGetTriggerDataChannelInfoF(0, listPosition, xUnit, 2, yUnit, 2, &xStart, &length, &rate, &kind)
                       : KXGetTriggerDataChannelInfoF(0, listPosition, xUnit, 2, yUnit, 2, &xStart, &length, &rate, &kind);
    }
    int32_t EventListCount() override { return remote_ ? Calls().KXGetEventListCount() : KXGetEventListCount(); }
    int32_t EventList(TKXEvent* list) override { return remote_ ? Calls().KXGetEventList(list) : KXGetEventList(list); }
    int32_t ReducedValuesCount(int32_t channelIndex, int32_t& count, double& blockDuration) override {
        return remote_ ? Calls().KXGetReducedValuesCount(channelIndex, &count, &blockDuration)
                       : KXGetReducedValuesCount(channelIndex, &count, &blockDuration);
    }
    int32_t ReducedValues(int32_t channelIndex, int32_t position, int32_t count, TKXReducedValue* records) override {
        return remote_ ? Calls().KXGetReducedValues(channelIndex, position, count, records)
                       : KXGetReducedValues(channelIndex, position, count, records);
    }
    void LevelReducedCount(int32_t channelIndex, int32_t level, int32_t& count, double& blockDuration) override {
        try {
            // Core() is called inside the try because it may open the file at this point, and that
            // failure must reach the caller as EKXError too. Null means that no recording is open.
            if (Core() == nullptr) throw EKXError(kxError, "the recording cannot be read");
            const kxd::ReducedCountResult result = Core()->ReducedCount(channelIndex, level);
            count = result.count;
            blockDuration = result.blockDuration;
        } catch (const kxd::CKXFailure& failure) {
            throw EKXError(failure.Status(), failure.Reason());
        }
    }
    void LevelReducedValues(int32_t channelIndex, int32_t level, int32_t position, int32_t count,
                            TKXReducedValue* records) override {
        try {
            if (Core() == nullptr) throw EKXError(kxError, "the recording cannot be read");
            // The core takes level as the last argument, unlike this method.
            Core()->ReadReduced(channelIndex, position, count, records, level);
        } catch (const kxd::CKXFailure& failure) {
            throw EKXError(failure.Status(), failure.Reason());
        }
    }
    int64_t FirstSampleAtOrAfter(int32_t channelIndex, double t) override {
        try {
            if (Core() == nullptr) throw EKXError(kxError, "the recording cannot be read");
            return Core()->FirstSampleAtOrAfter(channelIndex, t);
        } catch (const kxd::CKXFailure& failure) {
            throw EKXError(failure.Status(), failure.Reason());
        }
    }
    std::vector<TEnvelopeColumn> Envelope(int32_t channelIndex, double t0, double t1, int32_t n) override {
        std::vector<kxd::EnvelopeColumn> columns;
        try {
            if (Core() == nullptr) throw EKXError(kxError, "the recording cannot be read");
            columns = kxd::Envelope(*Core(), channelIndex, t0, t1, n);
        } catch (const kxd::CKXFailure& failure) {
            throw EKXError(failure.Status(), failure.Reason());
        } catch (const std::invalid_argument& e) {
            // A bad argument is reported as a usage error, apart from failures of the recording
            // itself.
            throw EUsage(e.what());
        }
        std::vector<TEnvelopeColumn> out;
        out.reserve(columns.size());
        // The values are assigned by position, so their order must follow the fields of
        // TEnvelopeColumn.
        for (const kxd::EnvelopeColumn& c : columns) out.push_back({c.tFirst, c.tLast, c.min, c.max, c.count});
        return out;
    }
    bool ValueStored(int32_t channelIndex) override {
        try {
            // False is returned only when the core itself says that no value is stored; having no
            // core, or an exception, counts as stored.
            return Core() == nullptr || Core()->ValueStored(channelIndex);
        } catch (const std::exception&) {
            return true;
        }
    }
    void ToPhysicalRms(int32_t channelIndex, TKXReducedValue* records, int32_t count) override {
        try {
            if (Core() != nullptr) Core()->ToPhysicalRms(channelIndex, records, count);
        } catch (const std::exception&) {
            // The library opened the file; its core opening it too cannot fail
            // but for a file changed meanwhile, whose reads then fail anyway.
        }
    }
    std::string WhyOpenFailed(const std::u16string& fileName) override {
        // For a URL the reason was saved by the last Open, so ask before opening anything else;
        // the name only selects this branch.
        if (IsUrl(NarrowFileName(fileName))) return openFailure_;
        // A temporary reader repeats the open just to obtain the reason, and leaves core_
        // untouched.
        kxd::CKXRecording core;
        try {
            core.Open(NarrowFileName(fileName).c_str());
        } catch (const kxd::CKXFailure& failure) {
            return failure.Reason();
        } catch (const std::exception&) {
        }
        return "";
    }
    std::string WhyReadFailed(int32_t channelIndex, int64_t position, int32_t count) override {
        try {
            if (Core() == nullptr || count <= 0) return "";
            // An array channel delivers arraySize values per sample but one time: 100 samples of
            // size 3 need 300 values and 100 times. The lower limit of 1 keeps room for one value
            // per sample.
            const int64_t arraySize = std::max(1, Core()->Describe(channelIndex).arraySize);
            std::vector<double> values(static_cast<size_t>(count * arraySize)), times(static_cast<size_t>(count));
            Core()->ReadSamples(channelIndex, position, count, values.data(), times.data());
        } catch (const kxd::CKXFailure& failure) {
            return failure.Reason();
        } catch (const kxd::CSourceFailure& failure) {
            return failure.what();
        } catch (const std::exception&) {
        }
        return "";
    }

private:
    // The core's own reader of the open file, opened the first time the
    // exports cannot answer a question; null where it cannot be opened.
    int64_t TimeBaseRows(double rate, double from, double to) override {
        try {
            if (Core() == nullptr) return 0;
            return kxd::TimeBaseRows(*Core(), rate, from, to);
        } catch (const std::invalid_argument& e) {
            // The core's text is prefixed with the converter option that led here.
            throw EUsage(std::string("-Rate: ") + e.what() + ".");
        }
    }
    TTimeBase TimeBase(const std::vector<int32_t>& channelIndices, double rate, const std::string& method, double from,
                       double to, int64_t firstRow, int64_t rowCount) override {
        kxd::TimeBaseTable table;
        try {
            if (Core() == nullptr) return {};
            // ResamplingNamed is called inside the try so that an unknown method is reported like
            // an unusable rate.
            table = kxd::OnTimeBase(*Core(), channelIndices, rate, kxd::ResamplingNamed(method), from, to, firstRow, rowCount);
        } catch (const std::invalid_argument& e) {
            throw EUsage(std::string("-Rate: ") + e.what() + ".");
        } catch (const kxd::CKXFailure& failure) {
            throw EKXError(failure.Status(), failure.Reason());
        }
        return {std::move(table.times), std::move(table.values)};
    }

    // Returns the existing reader, or opens one for file_. For a URL OpenUrl has already set it. A
    // failed open leaves this method as an exception; null is returned only when no file name is
    // held.
    kxd::CKXRecording* Core() {
        if (!core_ && !file_.empty()) {
            // Moved into core_ only once opened, so a failure leaves core_ null and the next call
            // tries again.
            auto core = std::make_unique<kxd::CKXRecording>();
            core->Open(file_.c_str());
            core_ = std::move(core);
        }
        return core_.get();
    }

    // A recording on a server: opened by the core, whose reader then answers
    // for the exports. A failure gives the status the export's open gives
    // (its own, or kxError for anything but a failure of the file), and the
    // reason is kept for WhyOpenFailed.
    int32_t OpenUrl(const std::string& url, TKXFileInfo& info) {
        // core_, file_ and remote_ are changed only after the open succeeded, so remote_ is never
        // set without a reader behind it.
        auto core = std::make_unique<kxd::CKXRecording>();
        try {
            core->Open(kxd::OpenLocation(url));
        } catch (const kxd::CKXFailure& failure) {
            openFailure_ = failure.Reason();
            return failure.Status();
        } catch (const std::exception& e) {
            openFailure_ = e.what();
            return kxError;
        }
        info = core->Info();
        core_ = std::move(core);
        file_ = url;
        remote_ = true;
        return kxOK;
    }
    // Built anew for each call around the reader that core_ owns. It dereferences core_, so it may
    // be used only while remote_ is true.
    kxd::CKXCalls Calls() { return kxd::CKXCalls(&core_->Reader()); }

    // The open file's name, and the core's reader of it; both go at close.
    std::string file_;
    std::unique_ptr<kxd::CKXRecording> core_;
    bool remote_ = false;  // core_ reads a URL and answers for the exports
    // Set by OpenUrl and cleared by the next Open; Close leaves it alone.
    std::string openFailure_;
};

}  // namespace

// One instance for the process, created at the first call. All callers share its open recording,
// so opening another replaces it for everyone.
IKXReader& Library() {
    static CLibrary library;
    return library;
}

}  // namespace KXDataReaderLib
