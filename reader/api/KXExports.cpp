// The flat interface. Each export is the no-reader answer, the argument checks
// of its contract and one call into the reader inside GuardStatus or
// GuardValue, so no exception ever crosses the boundary.

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "../common/KXCopyBounded.h"
#include "../engine/KXReduced.h"
#include "../engine/KXSamples.h"
#include "../engine/KXText.h"
#include "../engine/KXTrigger.h"
#include "../setup/KXChannelQueries.h"
#include "KXDataReader.h"
#include "KXFaultGuard.h"
#include "KXGlobalReader.h"
#include "KXDataReaderLib.h"
#include "KXPath.h"

namespace {

kxd::CKXDataReader* g_reader = nullptr;

enum class Answer {
    Status,  // a failure's own status is the answer (the status exports)
    Fixed,   // every failure gives the export's one error value
};

// The one wrapper every export runs its work in, so nothing thrown crosses
// the boundary. A failure's reason has no way out through the exports (tools
// that need it use the core, which throws it); anything else thrown (an
// allocation that failed) is the error value.
template <typename Result, typename Fn>
Result Guard(Answer answer, Result onError, Fn&& fn) {
    try {
        return fn();
    } catch (const kxd::CKXFailure& failure) {
        if constexpr (std::is_arithmetic_v<Result>)
            if (answer == Answer::Status) return Result(failure.Status());
        return onError;
    } catch (...) {
        return onError;
    }
}

const kxd::CKXChannel* ChannelAt(int32_t channelIndex) {
    const auto& channels = g_reader->Setup().Channels;
    if (channelIndex < 0 || size_t(channelIndex) >= channels.size()) return nullptr;
    return channels[size_t(channelIndex)].get();
}

// The setup channel of a channel-list entry.
const kxd::CKXChannel* ListedChannel(int32_t listPosition) {
    const auto& list = g_reader->Setup().ChannelList();
    if (listPosition < 0 || size_t(listPosition) >= list.size()) return nullptr;
    return g_reader->Setup().Channels[size_t(list[size_t(listPosition)])].get();
}

// The channel of a header entry position, or null.
const kxd::CKXChannel* HeaderEntry(int32_t entryPosition) {
    const auto& entries = g_reader->Setup().HeaderEntries();
    if (entryPosition < 0 || size_t(entryPosition) >= entries.size()) return nullptr;
    return g_reader->Setup().Channels[size_t(entries[size_t(entryPosition)])].get();
}

// The listed event at index, or null.
const kxd::CEventEntry* ListedEvent(int32_t index) {
    const auto& listed = g_reader->Events().Listed();
    return index >= 0 && size_t(index) < listed.size() ? listed[size_t(index)] : nullptr;
}

// The core takes UTF-8 names; a caller on Windows passes the ANSI code page.
std::string CoreFileName(const char* name) {
#if defined(_WIN32)
    return kxd::Utf8FromAnsi(name);
#else
    return name;
#endif
}

bool Buffer(const char* buffer, int32_t size) { return buffer != nullptr && size >= 1; }

}  // namespace

extern "C" {

KX_API int32_t KX_CALL KXInit(void) {
    if (g_reader != nullptr) return 1;
    g_reader = Guard<kxd::CKXDataReader*>(Answer::Fixed, nullptr, [] { return new kxd::CKXDataReader(); });
    return g_reader != nullptr ? 0 : 1;
}

KX_API int32_t KX_CALL KXDeInit(void) {
    if (g_reader == nullptr) return 1;
    delete g_reader;
    g_reader = nullptr;
    return 0;
}

KX_API int32_t KX_CALL KXGetVersion(void) { return g_reader != nullptr ? KX_LIBRARY_VERSION : -1; }

KX_API KXStatus KX_CALL KXOpenDataFile(const char* fileName, TKXFileInfo* info) {
    if (g_reader == nullptr) return kxError;
    return kxd::GuardFaults([&] {
        return Guard<KXStatus>(Answer::Status, kxError, [&] {
            if (fileName == nullptr) return g_reader->OpenDataFile(fileName, info);
            return g_reader->OpenDataFile(CoreFileName(fileName).c_str(), info);
        });
    });
}

KX_API KXStatus KX_CALL KXCloseDataFile(void) {
    if (g_reader == nullptr) return kxError;
    return kxd::GuardFaults([&] {
        return Guard<KXStatus>(Answer::Status, kxError, [&] {
            g_reader->CloseDataFile();
            return KXStatus(kxOK);
        });
    });
}

KX_API int32_t KX_CALL KXGetChannelListCount(void) {
    if (g_reader == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [] { return kxd::ChannelListCount(g_reader->Setup()); });
}

KX_API KXStatus KX_CALL KXGetChannelList(TKXChannel* list) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] { return kxd::GetChannelList(g_reader->Setup(), list); });
}

KX_API KXStatus KX_CALL KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                             char* description, int32_t* color, int32_t* arraySize,
                                             int32_t maxCharCount) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        return kxd::GetChannelListItem(g_reader->Setup(), listPosition, channelIndex, name, unit, description, color,
                                       arraySize, maxCharCount);
    });
}

KX_API KXStatus KX_CALL KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return kxd::GetChannelFactors(g_reader->Setup(), channelIndex, scale, offset); });
}

KX_API int32_t KX_CALL KXGetArrayInfoCount(int32_t channelIndex) {
    if (g_reader == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return kxd::ArrayInfoCount(g_reader->Setup(), channelIndex); });
}

KX_API KXStatus KX_CALL KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] { return kxd::GetArrayInfoList(g_reader->Setup(), channelIndex, list); });
}

KX_API KXStatus KX_CALL KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                             int32_t valueSize) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        return kxd::GetArrayIndexValue(g_reader->Setup(), channelIndex, axisIndex, valueIndex, value, valueSize);
    });
}

KX_API int64_t KX_CALL KXGetScaledSamplesCount(int32_t channelIndex) {
    if (g_reader == nullptr) return -1;
    return Guard<int64_t>(Answer::Fixed, -1, [&]() -> int64_t {
        const kxd::CKXChannel* c = ChannelAt(channelIndex);
        return c == nullptr ? -1 : kxd::CSampleReader(g_reader->Engine()).SampleCount(*c);
    });
}

KX_API KXStatus KX_CALL KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                           double* timeStamps) {
    if (g_reader == nullptr) return kxError;
    if (count > 0 && (values == nullptr || timeStamps == nullptr)) return kxNoMemAlloc;
    const kxd::CKXChannel* c = ChannelAt(channelIndex);
    if (c == nullptr) return kxError;
    if (count <= 0) return kxOK;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CSampleReader(g_reader->Engine()).ReadSamples(*c, position, count, values, timeStamps, nullptr);
        return KXStatus(kxOK);
    });
}

KX_API int32_t KX_CALL KXGetStoringType(void) {
    if (g_reader == nullptr) return -1;
    return g_reader->Setup().DataStoreMode;
}

KX_API int32_t KX_CALL KXGetEventListCount(void) {
    if (g_reader == nullptr) return -1;
    return int32_t(g_reader->Events().Listed().size());
}

KX_API KXStatus KX_CALL KXGetEventList(TKXEvent* list) {
    if (g_reader == nullptr) return kxError;
    if (list == nullptr) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CKXEventHelper& events = g_reader->Events();
        for (const kxd::CEventEntry* event : events.Listed()) events.FillRecord(*event, *list++);
        return KXStatus(kxOK);
    });
}

// The per-item event exports answer from the one listed event asked for, the
// same record KXGetEventList writes for it.
KX_API KXStatus KX_CALL KXGetEventListItem(int32_t index, int32_t* type, double* time, char* text, int32_t textSize) {
    if (g_reader == nullptr) return kxError;
    if (type == nullptr || time == nullptr || text == nullptr || textSize < 1) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CEventEntry* event = ListedEvent(index);
        if (event == nullptr) return KXStatus(kxError);
        TKXEvent record;
        g_reader->Events().FillRecord(*event, record);
        *type = record.dwEventType;
        *time = record.dTimeStamp;
        kxd::CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

KX_API double KX_CALL KXGetEventTimeF(int32_t index) {
    if (g_reader == nullptr) return -1.0;
    return Guard<double>(Answer::Fixed, -1.0, [&] {
        const kxd::CEventEntry* event = ListedEvent(index);
        return event == nullptr ? -1.0 : g_reader->Events().EventTime(*event);
    });
}

KX_API KXStatus KX_CALL KXGetEventTextF(int32_t index, char* text, int32_t textSize) {
    if (g_reader == nullptr) return kxError;
    if (text == nullptr || textSize < 1) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CEventEntry* event = ListedEvent(index);
        if (event == nullptr) return KXStatus(kxError);
        TKXEvent record;
        g_reader->Events().FillRecord(*event, record);
        kxd::CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

// --- Reduced values ---

KX_API KXStatus KX_CALL KXGetReducedValuesCount(int32_t channelIndex, int32_t* count, double* blockDuration) {
    if (g_reader == nullptr) return kxError;
    if (count == nullptr || blockDuration == nullptr) return kxNoMemAlloc;
    const kxd::CKXChannel* c = ChannelAt(channelIndex);
    if (c == nullptr) return kxError;
    kxd::ReducedCountResult result;
    const KXStatus status = Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CReducedReader(g_reader->Engine()).ReducedCount(*c, result);
        return KXStatus(kxOK);
    });
    // A failed count still reports count 0 and the block duration.
    *count = status == kxOK ? result.count : 0;
    *blockDuration = result.blockDuration;
    return status;
}

KX_API KXStatus KX_CALL KXGetReducedValues(int32_t channelIndex, int32_t position, int32_t count,
                                           TKXReducedValue* records) {
    if (g_reader == nullptr) return kxError;
    if (records == nullptr && count > 0) return kxNoMemAlloc;
    const kxd::CKXChannel* c = ChannelAt(channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CReducedReader(g_reader->Engine())
            .ReadReduced(*c, position, count, records, kxd::Statistic::Average, nullptr, nullptr);
        return KXStatus(kxOK);
    });
}

KX_API int32_t KX_CALL KXGetReducedDataChannelCountF(void) {
    if (g_reader == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [] { return kxd::ReducedChannelCount(g_reader->Setup()); });
}

KX_API KXStatus KX_CALL KXGetReducedDataChannelNameF(int32_t derivedIndex, char* name, int32_t nameSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        std::memset(name, 0, size_t(nameSize));
        const kxd::CKXXMLHelper& model = g_reader->Setup();
        if (kxd::ReducedChannelEntry(model, derivedIndex) == nullptr) return KXStatus(kxError);
        kxd::CopyBounded(name, kxd::ReducedChannelName(model, derivedIndex), size_t(nameSize));
        return KXStatus(kxOK);
    });
}

KX_API int32_t KX_CALL KXGetReducedDataChannelIndexF(const char* name) {
    if (g_reader == nullptr || name == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return kxd::ReducedChannelIndex(g_reader->Setup(), name); });
}

KX_API KXStatus KX_CALL KXGetRecudedDataChannelInfoF(int32_t derivedIndex, char* xUnit, int32_t xUnitSize, char* yUnit,
                                                     int32_t yUnitSize, double* xStart, int32_t* length, double* rate) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(xUnit, xUnitSize) || !Buffer(yUnit, yUnitSize) || !xStart || !length || !rate) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CKXXMLHelper& model = g_reader->Setup();
        const TKXChannel* entry = kxd::ReducedChannelEntry(model, derivedIndex);
        if (entry == nullptr) return KXStatus(kxError);
        kxd::ReducedCountResult result;
        try {
            kxd::CReducedReader(g_reader->Engine()).ReducedCount(*model.Channels[size_t(entry->dwIndex)], result);
        } catch (const kxd::CKXFailure&) {
            result.count = 0;  // a channel whose reduced stream is missing has length 0
        }
        kxd::CopyBounded(xUnit, "Seconds", size_t(xUnitSize));
        kxd::CopyBounded(yUnit, entry->lpUnit, size_t(yUnitSize));
        *xStart = 0.0;
        *length = result.count;
        *rate = 1.0 / result.blockDuration;
        return KXStatus(kxOK);
    });
}

KX_API KXStatus KX_CALL KXGetRecudedDataF(int32_t derivedIndex, double* times, double* values, int32_t position,
                                          int32_t count) {
    if (g_reader == nullptr) return kxError;
    if (values == nullptr && count > 0) return kxNoMemAlloc;
    const kxd::CKXXMLHelper& model = g_reader->Setup();
    const TKXChannel* entry = kxd::ReducedChannelEntry(model, derivedIndex);
    if (entry == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CReducedReader(g_reader->Engine())
            .ReadReduced(*model.Channels[size_t(entry->dwIndex)], position, count, nullptr,
                         kxd::Statistic(derivedIndex % 4), values, times);
        return KXStatus(kxOK);
    });
}

KX_API KXStatus KX_CALL KXGetRecudedYDataF(int32_t derivedIndex, double* values, int32_t position, int32_t count) {
    return KXGetRecudedDataF(derivedIndex, nullptr, values, position, count);
}

// --- Text channels ---

KX_API int32_t KX_CALL KXGetTextChannelListCount(void) {
    if (g_reader == nullptr) return -1;
    return int32_t(g_reader->Setup().TextChannels().size());
}

KX_API KXStatus KX_CALL KXGetTextChannelList(TKXChannel* list) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return kxd::GetChannelRecords(g_reader->Setup(), g_reader->Setup().TextChannels(), list); });
}

KX_API int64_t KX_CALL KXGetTextValuesCount(int32_t channelIndex) {
    if (g_reader == nullptr) return -1;
    return Guard<int64_t>(Answer::Fixed, -1, [&]() -> int64_t {
        const kxd::CKXChannel* c = ChannelAt(channelIndex);
        return c == nullptr ? -1 : kxd::CTextReader(g_reader->Engine()).TextValuesCount(*c);
    });
}

KX_API KXStatus KX_CALL KXGetTextValues(int32_t channelIndex, int32_t position, int32_t count, char* text,
                                        double* timeStamps) {
    if (g_reader == nullptr) return kxError;
    if (text == nullptr || timeStamps == nullptr) return kxNoMemAlloc;
    const kxd::CKXChannel* c = ChannelAt(channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CTextReader(g_reader->Engine()).ReadTextValues(*c, position, count, text, timeStamps);
        return KXStatus(kxOK);
    });
}

// --- Trigger data ---

KX_API int32_t KX_CALL KXGetTriggerDataTriggerCountF(void) {
    if (g_reader == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [] { return kxd::CTriggerReader(g_reader->Engine()).TriggerCount(); });
}

KX_API double KX_CALL KXGetTriggerDataTriggerTimeF(int32_t triggerIndex) {
    if (g_reader == nullptr) return -1.0;
    return Guard<double>(Answer::Fixed, -1.0, [&] { return kxd::CTriggerReader(g_reader->Engine()).TriggerTime(triggerIndex); });
}

KX_API KXStatus KX_CALL KXGetTriggerDataChannelNameF(int32_t channelIndex, char* name, int32_t nameSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const auto& records = g_reader->Setup().ChannelRecords();
        if (channelIndex < 0 || size_t(channelIndex) >= records.size()) return KXStatus(kxError);
        kxd::CopyBounded(name, records[size_t(channelIndex)].lpName, size_t(nameSize));
        return KXStatus(kxOK);
    });
}

KX_API int32_t KX_CALL KXGetTriggerDataChannelIndexF(const char* name) {
    if (g_reader == nullptr || name == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] {
        const std::string text(name);
        return text.size() > 255 ? -1 : g_reader->Setup().FirstListPositionOfName(text);
    });
}

KX_API KXStatus KX_CALL KXGetTriggerDataChannelInfoF(int32_t triggerIndex, int32_t channelIndex, char* xUnit,
                                                     int32_t xUnitSize, char* yUnit, int32_t yUnitSize, double* xStart,
                                                     double* length, double* rate, int32_t* kind) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(xUnit, xUnitSize) || !Buffer(yUnit, yUnitSize) || !xStart || !length || !rate || !kind)
        return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CTriggerReader triggers(g_reader->Engine());
        const kxd::CKXChannel* c = ListedChannel(channelIndex);
        if (!triggers.HasTrigger(triggerIndex) || c == nullptr) return KXStatus(kxError);
        const kxd::TriggerChannelInfo info = triggers.ChannelInfo(triggerIndex, *c);
        kxd::CopyBounded(xUnit, "Seconds", size_t(xUnitSize));
        kxd::CopyBounded(yUnit, g_reader->Setup().ChannelRecords()[size_t(channelIndex)].lpUnit, size_t(yUnitSize));
        *xStart = info.xStart;
        *length = info.length;
        *rate = info.rate;
        *kind = info.kind;
        return KXStatus(kxOK);
    });
}

KX_API KXStatus KX_CALL KXGetTriggerDataF(int32_t triggerIndex, int32_t channelIndex, double* values,
                                          double* timeStamps, double position, int32_t count) {
    if (g_reader == nullptr) return kxError;
    if (count > 0 && (values == nullptr || timeStamps == nullptr)) return kxNoMemAlloc;
    const kxd::CTriggerReader triggers(g_reader->Engine());
    const kxd::CKXChannel* c = ListedChannel(channelIndex);
    if (!triggers.HasTrigger(triggerIndex) || c == nullptr) return kxError;
    if (count <= 0) return kxOK;
    // The position is taken towards zero (2.9 is 2); NaN is 0.
    const int64_t start = std::isnan(position)                     ? 0
                          : position >= 9.2e18                     ? INT64_MAX
                          : position <= -9.2e18                    ? INT64_MIN
                                                                   : int64_t(position);
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        triggers.ReadTriggerData(triggerIndex, *c, start, count, values, timeStamps);
        return KXStatus(kxOK);
    });
}

// --- Header entries ---

KX_API int32_t KX_CALL KXGetHeaderEntryCount(void) {
    if (g_reader == nullptr) return -1;
    return int32_t(g_reader->Setup().HeaderEntries().size());
}

KX_API KXStatus KX_CALL KXGetHeaderEntryList(TKXChannel* list) {
    if (g_reader == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return kxd::GetChannelRecords(g_reader->Setup(), g_reader->Setup().HeaderEntries(), list); });
}

KX_API KXStatus KX_CALL KXGetHeaderEntryText(int32_t channelIndex, char* text, int32_t textSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(text, textSize)) return kxNoMemAlloc;
    const kxd::CKXChannel* c = ChannelAt(channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        kxd::CTextReader(g_reader->Engine()).SingleValueText(*c, text, textSize);
        return KXStatus(kxOK);
    });
}

KX_API KXStatus KX_CALL KXGetHeaderEntryTextF(int32_t entryPosition, char* text, int32_t textSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(text, textSize)) return kxNoMemAlloc;
    const kxd::CKXChannel* c = HeaderEntry(entryPosition);
    if (c == nullptr) return kxError;
    return KXGetHeaderEntryText(c->ListIndex, text, textSize);
}

KX_API KXStatus KX_CALL KXGetHeaderEntryNameF(int32_t entryPosition, char* name, int32_t nameSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CKXChannel* c = HeaderEntry(entryPosition);
        if (c == nullptr) return KXStatus(kxError);
        TKXChannel record;
        kxd::FillChannelRecord(*c, record);
        kxd::CopyBounded(name, record.lpName, size_t(nameSize));
        return KXStatus(kxOK);
    });
}

KX_API KXStatus KX_CALL KXGetHeaderEntryIDF(int32_t entryPosition, char* id, int32_t idSize) {
    if (g_reader == nullptr) return kxError;
    if (!Buffer(id, idSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const kxd::CKXChannel* c = HeaderEntry(entryPosition);
        if (c == nullptr) return KXStatus(kxError);
        kxd::CopyBounded(id, c->LogicalName, size_t(idSize));
        return KXStatus(kxOK);
    });
}

// --- Setup export ---

KX_API KXStatus KX_CALL KXExportHeader(const char* fileName) {
    if (g_reader == nullptr) return kxError;
    if (fileName == nullptr) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Status, kxError, [&] { return g_reader->ExportHeader(CoreFileName(fileName).c_str()); });
}

}  // extern "C"

namespace kxd {

CKXDataReader* GlobalReader() { return g_reader; }

}  // namespace kxd
