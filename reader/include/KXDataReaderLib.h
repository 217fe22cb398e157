/*
 * KXDataReaderLib: read access to .kxd measurement recordings.
 *
 * Ownership: the caller owns every record and buffer it passes in; the
 * library only fills them, and only when the call succeeds. Size arrays with
 * the matching count function first.
 *
 * Null pointers: a required output pointer that is null is answered with
 * kxNoMemAlloc and nothing is written.
 *
 * Status values: see KXStatus. Before KXInit (and after KXDeInit) every
 * function gives its "no reader" answer: -1 for counts, indexes and types,
 * kxError for status functions, -1.0 for times.
 *
 * Texts: NUL-terminated byte strings in fixed-size fields or caller buffers;
 * at most size - 1 characters are written, the rest of the field is zero.
 *
 * Threads: one data file is open at a time, and the library serves one
 * caller thread. It takes no locks: calls made from two threads at once (one
 * closing the file while another reads, or two reads) corrupt the reader's
 * state and may crash the process. A program with several threads must make
 * every call from one of them, or hold one lock of its own around each call.
 *
 * Files: the file is read while it is open. A file that another program
 * shortens meanwhile gives kxError for the reads that need the lost bytes.
 */
#ifndef KX_DATA_READER_LIB_H
#define KX_DATA_READER_LIB_H

#include <stdint.h>

#if defined(_WIN32)
#  define KX_CALL __stdcall
#  define KX_API
#else
#  define KX_CALL
#  define KX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Status of every status-returning function; 32 bits at the boundary. */
typedef int32_t KXStatus;
enum {
    kxOK = 0,
    kxError = 1,
    kxCannotOpenFile = 2,
    kxFileAlreadyInUse = 3,
    kxFileCorrupt = 4,
    kxNoMemAlloc = 5
};

/* Filled by KXOpenDataFile. */
typedef struct TKXFileInfo {
    double dSampleRate;     /* samples of the base rate per second */
    double dStartStoreTime; /* as recorded; not interpreted by the library */
    double dDuration;       /* seconds */
} TKXFileInfo;
KX_STATIC_ASSERT(sizeof(TKXFileInfo) == 24, "TKXFileInfo is 24 bytes");

/* One channel. Also used for text channels and header entries. */
typedef struct TKXChannel {
    int32_t dwIndex;          /* channel index: what the sample functions take */
    char lpName[100];         /* Latin-1 */
    char lpUnit[20];          /* Latin-1 */
    char lpDescription[200];  /* Latin-1 */
    uint32_t dwColor;         /* 0xRRGGBB */
    int32_t dwArraySize;      /* values per sample: 1 for a scalar channel */
} TKXChannel;
KX_STATIC_ASSERT(sizeof(TKXChannel) == 332, "TKXChannel is 332 bytes");

/* One axis of an array channel; texts as in the setup (UTF-8). */
typedef struct TKXArrayInfo {
    int32_t dwIndex;
    char lpName[100];
    char lpUnit[20];
    int32_t dwSize;
} TKXArrayInfo;
KX_STATIC_ASSERT(sizeof(TKXArrayInfo) == 128, "TKXArrayInfo is 128 bytes");

/* Reduced values of one IB block: its start time and four statistics. */
typedef struct TKXReducedValue {
    double dTimeStamp;
    double dAve;
    double dMin;
    double dMax;
    double dRMS;
} TKXReducedValue;
KX_STATIC_ASSERT(sizeof(TKXReducedValue) == 40, "TKXReducedValue is 40 bytes");

/* One event; packed, 212 bytes. */
#pragma pack(push, 1)
typedef struct TKXEvent {
    int32_t dwEventType;
    double dTimeStamp;       /* seconds */
    char lpEventText[200];   /* display text */
} TKXEvent;
#pragma pack(pop)
KX_STATIC_ASSERT(sizeof(TKXEvent) == 212, "TKXEvent is 212 bytes");

/* Library version number 3.0.0.15. */
#define KX_LIBRARY_VERSION 3000015

KX_API int32_t KX_CALL KXInit(void);
KX_API int32_t KX_CALL KXDeInit(void);
KX_API int32_t KX_CALL KXGetVersion(void);
/* fileName is in the system's ANSI code page. */
KX_API KXStatus KX_CALL KXOpenDataFile(const char* fileName, TKXFileInfo* info);
KX_API KXStatus KX_CALL KXCloseDataFile(void);

/* Channels. A list position counts the channels of the channel list; a
 * channel index (dwIndex) counts every channel of the recording. */
KX_API int32_t KX_CALL KXGetChannelListCount(void);
KX_API KXStatus KX_CALL KXGetChannelList(TKXChannel* list);
KX_API KXStatus KX_CALL KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                             char* description, int32_t* color, int32_t* arraySize,
                                             int32_t maxCharCount);
KX_API KXStatus KX_CALL KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset);

/* Samples of a channel, by channel index. Synchronous channels give one value
 * and one time stamp per sample, asynchronous ones dwArraySize values and one
 * time stamp, a single value dwArraySize values and one time stamp in all.
 * Time stamps are seconds from the start of the acquisition. */
KX_API int64_t KX_CALL KXGetScaledSamplesCount(int32_t channelIndex);
KX_API KXStatus KX_CALL KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                           double* timeStamps);

/* Reduced values (minimum, maximum, average, RMS per IB block) of a channel,
 * by channel index. */
KX_API KXStatus KX_CALL KXGetReducedValuesCount(int32_t channelIndex, int32_t* count, double* blockDuration);
KX_API KXStatus KX_CALL KXGetReducedValues(int32_t channelIndex, int32_t position, int32_t count,
                                           TKXReducedValue* records);

/* Reduced-data channels: four per entry e of the channel list, derived index
 * 4e + 0..3 for maximum, minimum, average and RMS ("_Max", "_Min", "_Ave",
 * "_RMS" after the entry's name). The misspelled names are the interface. */
KX_API int32_t KX_CALL KXGetReducedDataChannelCountF(void);
KX_API KXStatus KX_CALL KXGetReducedDataChannelNameF(int32_t derivedIndex, char* name, int32_t nameSize);
KX_API int32_t KX_CALL KXGetReducedDataChannelIndexF(const char* name);
KX_API KXStatus KX_CALL KXGetRecudedDataChannelInfoF(int32_t derivedIndex, char* xUnit, int32_t xUnitSize, char* yUnit,
                                                     int32_t yUnitSize, double* xStart, int32_t* length, double* rate);
KX_API KXStatus KX_CALL KXGetRecudedDataF(int32_t derivedIndex, double* times, double* values, int32_t position,
                                          int32_t count);
KX_API KXStatus KX_CALL KXGetRecudedYDataF(int32_t derivedIndex, double* values, int32_t position, int32_t count);

/* Text channels: values are characters, one per raw value, with time stamps. */
KX_API int32_t KX_CALL KXGetTextChannelListCount(void);
KX_API KXStatus KX_CALL KXGetTextChannelList(TKXChannel* list);
KX_API int64_t KX_CALL KXGetTextValuesCount(int32_t channelIndex);
KX_API KXStatus KX_CALL KXGetTextValues(int32_t channelIndex, int32_t position, int32_t count, char* text,
                                        double* timeStamps);

/* Trigger data: each storing interval is a trigger; channels are addressed by
 * their position in the channel list. */
KX_API int32_t KX_CALL KXGetTriggerDataTriggerCountF(void);
KX_API double KX_CALL KXGetTriggerDataTriggerTimeF(int32_t triggerIndex);
KX_API KXStatus KX_CALL KXGetTriggerDataChannelNameF(int32_t channelIndex, char* name, int32_t nameSize);
KX_API int32_t KX_CALL KXGetTriggerDataChannelIndexF(const char* name);
KX_API KXStatus KX_CALL KXGetTriggerDataChannelInfoF(int32_t triggerIndex, int32_t channelIndex, char* xUnit,
                                                     int32_t xUnitSize, char* yUnit, int32_t yUnitSize, double* xStart,
                                                     double* length, double* rate, int32_t* kind);
KX_API KXStatus KX_CALL KXGetTriggerDataF(int32_t triggerIndex, int32_t channelIndex, double* values,
                                          double* timeStamps, double position, int32_t count);

/* Header entries: single values that describe the recording as a whole. */
KX_API int32_t KX_CALL KXGetHeaderEntryCount(void);
KX_API KXStatus KX_CALL KXGetHeaderEntryList(TKXChannel* list);
KX_API KXStatus KX_CALL KXGetHeaderEntryText(int32_t channelIndex, char* text, int32_t textSize);
KX_API KXStatus KX_CALL KXGetHeaderEntryTextF(int32_t entryPosition, char* text, int32_t textSize);
KX_API KXStatus KX_CALL KXGetHeaderEntryNameF(int32_t entryPosition, char* name, int32_t nameSize);
KX_API KXStatus KX_CALL KXGetHeaderEntryIDF(int32_t entryPosition, char* id, int32_t idSize);

/* Writes the setup document of the open file, byte for byte, to fileName. */
KX_API KXStatus KX_CALL KXExportHeader(const char* fileName);

/* How the recording was stored: the setup's data store mode, unchanged. */
KX_API int32_t KX_CALL KXGetStoringType(void);

/* Events, by their position in the list of listed events. */
KX_API int32_t KX_CALL KXGetEventListCount(void);
KX_API KXStatus KX_CALL KXGetEventList(TKXEvent* list);
KX_API KXStatus KX_CALL KXGetEventListItem(int32_t index, int32_t* type, double* time, char* text, int32_t textSize);
KX_API double KX_CALL KXGetEventTimeF(int32_t index);
KX_API KXStatus KX_CALL KXGetEventTextF(int32_t index, char* text, int32_t textSize);

/* Array axes of a channel, by channel index. */
KX_API int32_t KX_CALL KXGetArrayInfoCount(int32_t channelIndex);
KX_API KXStatus KX_CALL KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list);
KX_API KXStatus KX_CALL KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                             int32_t valueSize);

#ifdef __cplusplus
}
#endif

#endif
