// The flat interface: the one global reader, and each export asking its
// answer of it through CKXCalls, so no exception ever crosses the boundary.

#include "KXCalls.h"
#include "KXDataReaderLib.h"
#include "KXGlobalReader.h"

namespace {

// Null until KXInit succeeds and again after KXDeInit, so the pointer itself is the record of
// whether the library is initialised. This file owns the object. Apart from those two functions
// the exports only read the pointer and hand it on even when it is null, so the null case is left
// to CKXCalls.
kxd::CKXDataReader* g_reader = nullptr;

}  // namespace

extern "C" {

// Returns 0 when this call created the reader and 1 otherwise, so 1 stands both for a reader that
// already exists and for a failed construction. Calls are not counted: after KXInit, KXInit (0,
// then 1) a single KXDeInit removes the reader for everyone.
KX_API int32_t KX_CALL KXInit(void) {
    if (g_reader != nullptr) return 1;
    try {
        // The assignment happens only once the constructor has finished. If it throws, new
        // releases the memory and g_reader stays null, so KXInit can be tried again.
        g_reader = new kxd::CKXDataReader();
    } catch (...) {
        // This function does not go through CKXCalls, so it has to stop exceptions itself before
        // they reach a C caller.
        return 1;
    }
    return 0;
}

// Returns 1 when there is no reader to delete. After a 0, KXInit may be called again and starts
// with a new reader, with nothing carried over from the old one.
KX_API int32_t KX_CALL KXDeInit(void) {
    if (g_reader == nullptr) return 1;
    delete g_reader;
    // Without this reset a second KXDeInit would delete the same object twice, KXInit would refuse
    // to create a new one, and the other exports would pass on a dangling pointer.
    g_reader = nullptr;
    return 0;
}

// The CKXCalls object is a temporary that lives for this one statement. It takes g_reader afresh
// on each call, so no wrapper outlives a KXDeInit and KXInit pair.
KX_API int32_t KX_CALL KXGetVersion(void) { return kxd::CKXCalls(g_reader).KXGetVersion(); }

KX_API KXStatus KX_CALL KXOpenDataFile(const char* fileName, TKXFileInfo* info) {
    return kxd::CKXCalls(g_reader).KXOpenDataFile(fileName, info);
}

KX_API KXStatus KX_CALL KXCloseDataFile(void) { return kxd::CKXCalls(g_reader).KXCloseDataFile(); }

KX_API int32_t KX_CALL KXGetChannelListCount(void) { return kxd::CKXCalls(g_reader).KXGetChannelListCount(); }

KX_API KXStatus KX_CALL KXGetChannelList(TKXChannel* list) { return kxd::CKXCalls(g_reader).KXGetChannelList(list); }

// One maxCharCount is passed for name, unit and description together, so it has to hold for the
// smallest of the three buffers.
KX_API KXStatus KX_CALL KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                             char* description, int32_t* color, int32_t* arraySize,
                                             int32_t maxCharCount) {
    return kxd::CKXCalls(g_reader).KXGetChannelListItem(listPosition, channelIndex, name, unit, description, color,
                                                        arraySize, maxCharCount);
}

KX_API KXStatus KX_CALL KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset) {
    return kxd::CKXCalls(g_reader).KXGetChannelFactors(channelIndex, scale, offset);
}

KX_API int32_t KX_CALL KXGetArrayInfoCount(int32_t channelIndex) {
    return kxd::CKXCalls(g_reader).KXGetArrayInfoCount(channelIndex);
}

KX_API KXStatus KX_CALL KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list) {
    return kxd::CKXCalls(g_reader).KXGetArrayInfoList(channelIndex, list);
}

KX_API KXStatus KX_CALL KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                             int32_t valueSize) {
    return kxd::CKXCalls(g_reader).KXGetArrayIndexValue(channelIndex, axisIndex, valueIndex, value, valueSize);
}

KX_API int64_t KX_CALL KXGetScaledSamplesCount(int32_t channelIndex) {
    return kxd::CKXCalls(g_reader).KXGetScaledSamplesCount(channelIndex);
}

// The position is 64-bit like the total from KXGetScaledSamplesCount, but count is 32-bit, so a
// long channel has to be read in pieces. For 5,000,000,000 samples at most 2,147,483,647 fit one
// request, which makes at least three calls.
KX_API KXStatus KX_CALL KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                           double* timeStamps) {
    return kxd::CKXCalls(g_reader).KXGetScaledSamples(channelIndex, position, count, values, timeStamps);
}

KX_API int32_t KX_CALL KXGetStoringType(void) { return kxd::CKXCalls(g_reader).KXGetStoringType(); }

KX_API int32_t KX_CALL KXGetEventListCount(void) { return kxd::CKXCalls(g_reader).KXGetEventListCount(); }

KX_API KXStatus KX_CALL KXGetEventList(TKXEvent* list) { return kxd::CKXCalls(g_reader).KXGetEventList(list); }

// The per-item event exports answer from the one listed event asked for, the
// same record KXGetEventList writes for it.
KX_API KXStatus KX_CALL KXGetEventListItem(int32_t index, int32_t* type, double* time, char* text, int32_t textSize) {
    return kxd::CKXCalls(g_reader).KXGetEventListItem(index, type, time, text, textSize);
}

// The return value is the time itself, so unlike KXGetEventListItem there is no separate status
// beside it.
KX_API double KX_CALL KXGetEventTimeF(int32_t index) { return kxd::CKXCalls(g_reader).KXGetEventTimeF(index); }

KX_API KXStatus KX_CALL KXGetEventTextF(int32_t index, char* text, int32_t textSize) {
    return kxd::CKXCalls(g_reader).KXGetEventTextF(index, text, textSize);
}

// --- Reduced values ---

KX_API KXStatus KX_CALL KXGetReducedValuesCount(int32_t channelIndex, int32_t* count, double* blockDuration) {
    return kxd::CKXCalls(g_reader).KXGetReducedValuesCount(channelIndex, count, blockDuration);
}

KX_API KXStatus KX_CALL KXGetReducedValues(int32_t channelIndex, int32_t position, int32_t count,
                                           TKXReducedValue* records) {
    return kxd::CKXCalls(g_reader).KXGetReducedValues(channelIndex, position, count, records);
}

KX_API int32_t KX_CALL KXGetReducedDataChannelCountF(void) {
    return kxd::CKXCalls(g_reader).KXGetReducedDataChannelCountF();
}

KX_API KXStatus KX_CALL KXGetReducedDataChannelNameF(int32_t derivedIndex, char* name, int32_t nameSize) {
    return kxd::CKXCalls(g_reader).KXGetReducedDataChannelNameF(derivedIndex, name, nameSize);
}

KX_API int32_t KX_CALL KXGetReducedDataChannelIndexF(const char* name) {
    return kxd::CKXCalls(g_reader).KXGetReducedDataChannelIndexF(name);
}

// The spelling "Recuded" is part of the exported name. Callers that bind by name would no longer
// find the function if it were changed here.
KX_API KXStatus KX_CALL KXGetRecudedDataChannelInfoF(int32_t derivedIndex, char* xUnit, int32_t xUnitSize, char* yUnit,
                                                     int32_t yUnitSize, double* xStart, int32_t* length, double* rate) {
    return kxd::CKXCalls(g_reader).KXGetRecudedDataChannelInfoF(derivedIndex, xUnit, xUnitSize, yUnit, yUnitSize,
                                                                xStart, length, rate);
}

// Times come before values and the range comes last, while KXGetScaledSamples takes the range
// first and values before times. Both buffers are double*, so swapping them compiles without
// complaint.
KX_API KXStatus KX_CALL KXGetRecudedDataF(int32_t derivedIndex, double* times, double* values, int32_t position,
                                          int32_t count) {
    return kxd::CKXCalls(g_reader).KXGetRecudedDataF(derivedIndex, times, values, position, count);
}

KX_API KXStatus KX_CALL KXGetRecudedYDataF(int32_t derivedIndex, double* values, int32_t position, int32_t count) {
    return kxd::CKXCalls(g_reader).KXGetRecudedYDataF(derivedIndex, values, position, count);
}

// --- Text channels ---

KX_API int32_t KX_CALL KXGetTextChannelListCount(void) { return kxd::CKXCalls(g_reader).KXGetTextChannelListCount(); }

KX_API KXStatus KX_CALL KXGetTextChannelList(TKXChannel* list) {
    return kxd::CKXCalls(g_reader).KXGetTextChannelList(list);
}

KX_API int64_t KX_CALL KXGetTextValuesCount(int32_t channelIndex) {
    return kxd::CKXCalls(g_reader).KXGetTextValuesCount(channelIndex);
}

KX_API KXStatus KX_CALL KXGetTextValues(int32_t channelIndex, int32_t position, int32_t count, char* text,
                                        double* timeStamps) {
    return kxd::CKXCalls(g_reader).KXGetTextValues(channelIndex, position, count, text, timeStamps);
}

// --- Trigger data ---

KX_API int32_t KX_CALL KXGetTriggerDataTriggerCountF(void) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataTriggerCountF();
}

KX_API double KX_CALL KXGetTriggerDataTriggerTimeF(int32_t triggerIndex) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataTriggerTimeF(triggerIndex);
}

KX_API KXStatus KX_CALL KXGetTriggerDataChannelNameF(int32_t channelIndex, char* name, int32_t nameSize) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataChannelNameF(channelIndex, name, nameSize);
}

KX_API int32_t KX_CALL KXGetTriggerDataChannelIndexF(const char* name) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataChannelIndexF(name);
}

KX_API KXStatus KX_CALL KXGetTriggerDataChannelInfoF(int32_t triggerIndex, int32_t channelIndex, char* xUnit,
                                                     int32_t xUnitSize, char* yUnit, int32_t yUnitSize, double* xStart,
                                                     double* length, double* rate, int32_t* kind) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataChannelInfoF(triggerIndex, channelIndex, xUnit, xUnitSize, yUnit,
                                                                yUnitSize, xStart, length, rate, kind);
}

// Here values precede timeStamps, the reverse of KXGetRecudedDataF. The position is a double,
// which holds whole numbers exactly up to 9,007,199,254,740,992, far beyond the range of the
// 32-bit count.
KX_API KXStatus KX_CALL KXGetTriggerDataF(int32_t triggerIndex, int32_t channelIndex, double* values,
                                          double* timeStamps, double position, int32_t count) {
    return kxd::CKXCalls(g_reader).KXGetTriggerDataF(triggerIndex, channelIndex, values, timeStamps, position, count);
}

// --- Header entries ---

KX_API int32_t KX_CALL KXGetHeaderEntryCount(void) { return kxd::CKXCalls(g_reader).KXGetHeaderEntryCount(); }

KX_API KXStatus KX_CALL KXGetHeaderEntryList(TKXChannel* list) {
    return kxd::CKXCalls(g_reader).KXGetHeaderEntryList(list);
}

KX_API KXStatus KX_CALL KXGetHeaderEntryText(int32_t channelIndex, char* text, int32_t textSize) {
    return kxd::CKXCalls(g_reader).KXGetHeaderEntryText(channelIndex, text, textSize);
}

// Takes an entryPosition where KXGetHeaderEntryText takes a channelIndex. Both are int32_t, so the
// compiler cannot catch one being passed for the other.
KX_API KXStatus KX_CALL KXGetHeaderEntryTextF(int32_t entryPosition, char* text, int32_t textSize) {
    return kxd::CKXCalls(g_reader).KXGetHeaderEntryTextF(entryPosition, text, textSize);
}

KX_API KXStatus KX_CALL KXGetHeaderEntryNameF(int32_t entryPosition, char* name, int32_t nameSize) {
    return kxd::CKXCalls(g_reader).KXGetHeaderEntryNameF(entryPosition, name, nameSize);
}

KX_API KXStatus KX_CALL KXGetHeaderEntryIDF(int32_t entryPosition, char* id, int32_t idSize) {
    return kxd::CKXCalls(g_reader).KXGetHeaderEntryIDF(entryPosition, id, idSize);
}

// --- Setup export ---

KX_API KXStatus KX_CALL KXExportHeader(const char* fileName) {
    return kxd::CKXCalls(g_reader).KXExportHeader(fileName);
}

}  // extern "C"

namespace kxd {

// g_reader has internal linkage, so other source files reach it through this function. The result
// is borrowed: it is null outside the span between KXInit and KXDeInit, must not be deleted by the
// caller, and dangles if kept past KXDeInit.
CKXDataReader* GlobalReader() { return g_reader; }

}  // namespace kxd
