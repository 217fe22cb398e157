// The flat interface. Each export is the no-reader answer, the argument checks
// of its contract and one call into the reader inside GuardStatus or
// GuardValue, so no exception ever crosses the boundary.

#include "../common/KXCopyBounded.h"
#include "../engine/KXSamples.h"
#include "../setup/KXChannelQueries.h"
#include "KXDataReader.h"
#include "KXDataReaderLib.h"

namespace {

kxd::CKXDataReader* g_reader = nullptr;

// For exports whose failures are statuses: a thrown KXStatus is the answer,
// anything else kxError.
template <typename Fn>
KXStatus GuardStatus(Fn&& fn) {
    try {
        return fn();
    } catch (KXStatus status) {
        return status;
    } catch (...) {
        return kxError;
    }
}

// For exports that answer one fixed value whatever went wrong.
template <typename Result, typename Fn>
Result GuardValue(Result onError, Fn&& fn) {
    try {
        return fn();
    } catch (...) {
        return onError;
    }
}

}  // namespace

extern "C" {

KX_API int32_t KX_CALL KXInit(void) {
    if (g_reader != nullptr) return 1;
    g_reader = GuardValue<kxd::CKXDataReader*>(nullptr, [] { return new kxd::CKXDataReader(); });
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
    return GuardStatus([&] { return g_reader->OpenDataFile(fileName, info); });
}

KX_API KXStatus KX_CALL KXCloseDataFile(void) {
    if (g_reader == nullptr) return kxError;
    return GuardStatus([&] {
        g_reader->CloseDataFile();
        return KXStatus(kxOK);
    });
}

KX_API int32_t KX_CALL KXGetChannelListCount(void) {
    if (g_reader == nullptr) return -1;
    return kxd::ChannelListCount(g_reader->Setup());
}

KX_API KXStatus KX_CALL KXGetChannelList(TKXChannel* list) {
    if (g_reader == nullptr) return kxError;
    return GuardValue<KXStatus>(kxError, [&] { return kxd::GetChannelList(g_reader->Setup(), list); });
}

KX_API KXStatus KX_CALL KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                             char* description, int32_t* color, int32_t* arraySize,
                                             int32_t maxCharCount) {
    if (g_reader == nullptr) return kxError;
    return GuardValue<KXStatus>(kxError, [&] {
        return kxd::GetChannelListItem(g_reader->Setup(), listPosition, channelIndex, name, unit, description, color,
                                       arraySize, maxCharCount);
    });
}

KX_API KXStatus KX_CALL KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset) {
    if (g_reader == nullptr) return kxError;
    return kxd::GetChannelFactors(g_reader->Setup(), channelIndex, scale, offset);
}

KX_API int32_t KX_CALL KXGetArrayInfoCount(int32_t channelIndex) {
    if (g_reader == nullptr) return -1;
    return kxd::ArrayInfoCount(g_reader->Setup(), channelIndex);
}

KX_API KXStatus KX_CALL KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list) {
    if (g_reader == nullptr) return kxError;
    return kxd::GetArrayInfoList(g_reader->Setup(), channelIndex, list);
}

KX_API KXStatus KX_CALL KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                             int32_t valueSize) {
    if (g_reader == nullptr) return kxError;
    return GuardValue<KXStatus>(kxError, [&] {
        return kxd::GetArrayIndexValue(g_reader->Setup(), channelIndex, axisIndex, valueIndex, value, valueSize);
    });
}

KX_API int64_t KX_CALL KXGetScaledSamplesCount(int32_t channelIndex) {
    if (g_reader == nullptr) return -1;
    return GuardValue<int64_t>(-1, [&]() -> int64_t {
        const auto& channels = g_reader->Setup().Channels;
        if (channelIndex < 0 || size_t(channelIndex) >= channels.size()) return -1;
        return kxd::CSampleReader(g_reader->Engine()).SampleCount(*channels[size_t(channelIndex)]);
    });
}

KX_API KXStatus KX_CALL KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                           double* timeStamps) {
    if (g_reader == nullptr) return kxError;
    if (count > 0 && (values == nullptr || timeStamps == nullptr)) return kxNoMemAlloc;
    const auto& channels = g_reader->Setup().Channels;
    if (channelIndex < 0 || size_t(channelIndex) >= channels.size()) return kxError;
    if (count <= 0) return kxOK;
    return GuardStatus([&] {
        kxd::CSampleReader(g_reader->Engine()).ReadSamples(*channels[size_t(channelIndex)], position, count, values,
                                                           timeStamps, nullptr);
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
    return GuardValue<KXStatus>(kxError, [&] {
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
    return GuardValue<KXStatus>(kxError, [&] {
        const kxd::CKXEventHelper& events = g_reader->Events();
        if (index < 0 || size_t(index) >= events.Listed().size()) return KXStatus(kxError);
        TKXEvent record;
        events.FillRecord(*events.Listed()[size_t(index)], record);
        *type = record.dwEventType;
        *time = record.dTimeStamp;
        kxd::CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

KX_API double KX_CALL KXGetEventTimeF(int32_t index) {
    if (g_reader == nullptr) return -1.0;
    return GuardValue<double>(-1.0, [&] {
        const kxd::CKXEventHelper& events = g_reader->Events();
        if (index < 0 || size_t(index) >= events.Listed().size()) return -1.0;
        return events.EventTime(*events.Listed()[size_t(index)]);
    });
}

KX_API KXStatus KX_CALL KXGetEventTextF(int32_t index, char* text, int32_t textSize) {
    if (g_reader == nullptr) return kxError;
    if (text == nullptr || textSize < 1) return kxNoMemAlloc;
    return GuardValue<KXStatus>(kxError, [&] {
        const kxd::CKXEventHelper& events = g_reader->Events();
        if (index < 0 || size_t(index) >= events.Listed().size()) return KXStatus(kxError);
        TKXEvent record;
        events.FillRecord(*events.Listed()[size_t(index)], record);
        kxd::CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

}  // extern "C"
