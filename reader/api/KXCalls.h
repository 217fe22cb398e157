/*
 * Binds the whole export interface to one reader pointer, so the same calls can run on the global
 * reader or on a private one. A caller opens a file, asks a count, sizes its arrays by it and then
 * fetches the list or values. The object holds no state besides the pointer: what is open lives in
 * the reader, so two objects on one reader see each other's opens and closes.
 */
#pragma once
// The answers of the 45 exports for any reader: the exports ask it of the
// one global reader, and a tool that opens a recording the exports cannot
// name (one on a server) asks it of its own, so both answer alike by
// construction. Each call is the export's contract exactly: the no-reader
// answer for a null reader, the argument checks, one call into the reader,
// and a thrown failure mapped to the export's value.

#include "KXDataReader.h"
#include "KXDataReaderLib.h"

namespace kxd {

class CKXCalls {
public:
    // Borrows the pointer: nothing here frees it, so the reader must outlive this object. Null is
    // accepted and selects the no-reader answers.
    explicit CKXCalls(CKXDataReader* reader) : reader_(reader) {}

    int32_t KXGetVersion() const;
    // const covers only the pointer held here; the reader behind it does change, as an open
    // replaces its parts.
    KXStatus KXOpenDataFile(const char* fileName, TKXFileInfo* info) const;
    KXStatus KXCloseDataFile() const;
    int32_t KXGetChannelListCount() const;
    // No length is passed, so the array must already have room for KXGetChannelListCount entries.
    KXStatus KXGetChannelList(TKXChannel* list) const;
    // One maxCharCount serves name, unit and description, so each buffer must be that large; with
    // 32, up to 31 characters and the NUL fit.
    KXStatus KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                  char* description, int32_t* color, int32_t* arraySize, int32_t maxCharCount) const;
    KXStatus KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset) const;
    int32_t KXGetArrayInfoCount(int32_t channelIndex) const;
    KXStatus KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list) const;
    KXStatus KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                  int32_t valueSize) const;
    int64_t KXGetScaledSamplesCount(int32_t channelIndex) const;
    // Positions are 64 bits wide but one call's count is 32, so a channel of 5000000000 samples
    // takes several calls.
    KXStatus KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                double* timeStamps) const;
    int32_t KXGetStoringType() const;
    int32_t KXGetEventListCount() const;
    KXStatus KXGetEventList(TKXEvent* list) const;
    KXStatus KXGetEventListItem(int32_t index, int32_t* type, double* time, char* text, int32_t textSize) const;
    // The time is the return value itself, so the no-reader answer shares the same double, as
    // -1.0.
    double KXGetEventTimeF(int32_t index) const;
    KXStatus KXGetEventTextF(int32_t index, char* text, int32_t textSize) const;
    // The count comes back through a pointer and the status as the return value, which keeps a
    // count of zero apart from a failure.
    KXStatus KXGetReducedValuesCount(int32_t channelIndex, int32_t* count, double* blockDuration) const;
    KXStatus KXGetReducedValues(int32_t channelIndex, int32_t position, int32_t count, TKXReducedValue* records) const;
    int32_t KXGetReducedDataChannelCountF() const;
    KXStatus KXGetReducedDataChannelNameF(int32_t derivedIndex, char* name, int32_t nameSize) const;
    int32_t KXGetReducedDataChannelIndexF(const char* name) const;
    KXStatus KXGetRecudedDataChannelInfoF(int32_t derivedIndex, char* xUnit, int32_t xUnitSize, char* yUnit,
                                          int32_t yUnitSize, double* xStart, int32_t* length, double* rate) const;
    KXStatus KXGetRecudedDataF(int32_t derivedIndex, double* times, double* values, int32_t position,
                               int32_t count) const;
    KXStatus KXGetRecudedYDataF(int32_t derivedIndex, double* values, int32_t position, int32_t count) const;
    int32_t KXGetTextChannelListCount() const;
    KXStatus KXGetTextChannelList(TKXChannel* list) const;
    int64_t KXGetTextValuesCount(int32_t channelIndex) const;
    KXStatus KXGetTextValues(int32_t channelIndex, int32_t position, int32_t count, char* text,
                             double* timeStamps) const;
    int32_t KXGetTriggerDataTriggerCountF() const;
    double KXGetTriggerDataTriggerTimeF(int32_t triggerIndex) const;
    KXStatus KXGetTriggerDataChannelNameF(int32_t channelIndex, char* name, int32_t nameSize) const;
    int32_t KXGetTriggerDataChannelIndexF(const char* name) const;
    KXStatus KXGetTriggerDataChannelInfoF(int32_t triggerIndex, int32_t channelIndex, char* xUnit, int32_t xUnitSize,
                                          char* yUnit, int32_t yUnitSize, double* xStart, double* length, double* rate,
                                          int32_t* kind) const;
    KXStatus KXGetTriggerDataF(int32_t triggerIndex, int32_t channelIndex, double* values, double* timeStamps,
                               double position, int32_t count) const;
    int32_t KXGetHeaderEntryCount() const;
    KXStatus KXGetHeaderEntryList(TKXChannel* list) const;
    KXStatus KXGetHeaderEntryText(int32_t channelIndex, char* text, int32_t textSize) const;
    KXStatus KXGetHeaderEntryTextF(int32_t entryPosition, char* text, int32_t textSize) const;
    KXStatus KXGetHeaderEntryNameF(int32_t entryPosition, char* name, int32_t nameSize) const;
    KXStatus KXGetHeaderEntryIDF(int32_t entryPosition, char* id, int32_t idSize) const;
    KXStatus KXExportHeader(const char* fileName) const;

private:
    // Not owned, and null where there is no reader, so a call must test it before use.
    CKXDataReader* reader_;
};

}  // namespace kxd
