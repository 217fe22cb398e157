#pragma once
// The binding unit KXDataReaderLib: the converter's view of the reader
// library. The records come from the library's public header; the calls go
// through IKXReader, whose one real implementation imports the exports
// (linked at load time). This adds the status as an enumeration, the
// exception that a failed call raises, and the Unicode open.

#include <cstdint>
#include <string>
#include <vector>

#include "ConverterErrors.h"
#include "KXDataReaderLib.h"

namespace KXDataReaderLib {

enum class TKXStatus : int32_t {
    kxOK = 0,
    kxError = 1,
    kxCannotOpenFile = 2,
    kxFileAlreadyInUse = 3,
    kxFileCorrupt = 4,
    kxNoMemAlloc = 5,
};

// Raises EKXError for a nonzero status.
inline void Check(int32_t status) {
    if (status != 0) throw EKXError(status);
}

// Converts a Unicode file name to the narrow form the converter keeps its
// names in: UTF-8 (on Windows too, where the system calls get UTF-16 and only
// the library's open gets the ANSI code page). Outside Windows a name is
// bytes that need not be UTF-8: WideFileName keeps each byte that is not part
// of a UTF-8 character as a lone surrogate U+DC80..U+DCFF, and NarrowFileName
// turns those back into the same bytes.
std::string NarrowFileName(const std::u16string& fileName);
std::u16string WideFileName(const std::string& fileName);

// Recordings on servers: a source may be an http(s) URL, which the binding
// opens through the library's core (the exports open only files). Whether a
// source is one; the source as messages show it (a URL without its user name
// and password); and the local name an export is named after: the URL's last
// segment in the working folder, or the file itself.
bool IsUrl(const std::string& source);
std::string ShownName(const std::string& source);
std::string LocalNameOf(const std::string& source);

// An event type's name ("start", "keyboard", ... or "type N"), as every
// tool of the library names it.
std::string EventTypeName(int32_t type);

// KXOpenDataFile with a Unicode file name.
int32_t OpenDataFileW(const std::u16string& fileName, TKXFileInfo& info);

// What the converter asks of the library: the reader's lifetime and the calls
// the window, the channel list and the CSV export make. Nothing else in the
// converter calls the library, so a test can put a fake in its place.
class IKXReader {
public:
    virtual ~IKXReader() = default;
    virtual int32_t Init() = 0;
    virtual int32_t DeInit() = 0;
    virtual int32_t Version() = 0;
    virtual int32_t Open(const std::u16string& fileName, TKXFileInfo& info) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t ChannelListCount() = 0;
    virtual int32_t ChannelList(TKXChannel* list) = 0;
    virtual int64_t ScaledSamplesCount(int32_t channelIndex) = 0;
    virtual int32_t ScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                  double* timeStamps) = 0;
    // Kind (0 synchronous, 1 asynchronous, 2 single value) and samples per
    // second of a channel-list entry; nonzero when the file has no storing
    // interval to ask about.
    virtual int32_t ChannelKind(int32_t listPosition, int32_t& kind, double& rate) = 0;
    virtual int32_t EventListCount() = 0;
    virtual int32_t EventList(TKXEvent* list) = 0;
    // The stored block statistics of a channel (by channel index).
    virtual int32_t ReducedValuesCount(int32_t channelIndex, int32_t& count, double& blockDuration) = 0;
    virtual int32_t ReducedValues(int32_t channelIndex, int32_t position, int32_t count, TKXReducedValue* records) = 0;
    // The block statistics of a stored level (0 to 5), every statistic in
    // the channel's units: the exports give each channel's finest level
    // only, so the core is asked. Throws EKXError where the level is not
    // stored (the reason names the levels that are).
    virtual void LevelReducedCount(int32_t channelIndex, int32_t level, int32_t& count, double& blockDuration) {
        (void)channelIndex, (void)level, (void)count, (void)blockDuration;
        throw EUsage("This reader gives no stored levels of block statistics.");
    }
    virtual void LevelReducedValues(int32_t channelIndex, int32_t level, int32_t position, int32_t count,
                                    TKXReducedValue* records) {
        (void)channelIndex, (void)level, (void)position, (void)count, (void)records;
        throw EUsage("This reader gives no stored levels of block statistics.");
    }
    // The first sample of a channel whose time is at or after t (the core's
    // search); the channel's count when none is.
    virtual int64_t FirstSampleAtOrAfter(int32_t channelIndex, double t) {
        (void)channelIndex, (void)t;
        throw EUsage("This reader exports no time ranges.");
    }
    // The exact envelope of a channel over [t0, t1) in n columns (the
    // core's; see its KXEnvelope.h): per column the extremes and number of
    // the samples in it and the times of the first and last.
    struct TEnvelopeColumn {
        double tFirst, tLast, minimum, maximum;
        int64_t count;
    };
    virtual std::vector<TEnvelopeColumn> Envelope(int32_t channelIndex, double t0, double t1, int32_t n) {
        (void)channelIndex, (void)t0, (void)t1, (void)n;
        throw EUsage("This reader draws no envelopes.");
    }
    // Whether a single-value channel holds a value, for a read of it that
    // failed: the exports give a value never stored and a damaged one the
    // same status, so the library's core, opened on the same file, is asked.
    // True when it cannot tell (the failure stands).
    virtual bool ValueStored(int32_t channelIndex) {
        (void)channelIndex;
        return true;
    }
    // The RMS of reduced records the library gave, in the channel's units
    // (the exports keep it as stored); the core knows the channel's scaling.
    virtual void ToPhysicalRms(int32_t channelIndex, TKXReducedValue* records, int32_t count) {
        (void)channelIndex, (void)records, (void)count;
    }
    // Why an open or a read of samples failed, in the core's words, asked of
    // the core the same way; "" where it cannot tell.
    virtual std::string WhyOpenFailed(const std::u16string& fileName) {
        (void)fileName;
        return "";
    }
    virtual std::string WhyReadFailed(int32_t channelIndex, int64_t position, int32_t count) {
        (void)channelIndex, (void)position, (void)count;
        return "";
    }
    // Channels on one time base (rows at k / rate from the first storing
    // interval's start, the last sample at or before a row, the line between
    // its neighbours or the nearer one: method "previous", "linear" or
    // "nearest"), the core's rules, which Python and Octave use too. Throws
    // EUsage for a rate or method it cannot use.
    struct TTimeBase {
        std::vector<double> times;
        std::vector<double> values;  // column after column; NaN: no value
    };
    // from and to (NaN: the recording's ends) bound the rows' times.
    virtual int64_t TimeBaseRows(double rate, double from, double to) {
        (void)rate, (void)from, (void)to;
        throw EUsage("This reader puts no channels on a time base.");
    }
    virtual TTimeBase TimeBase(const std::vector<int32_t>& channelIndices, double rate, const std::string& method,
                               double from, double to, int64_t firstRow, int64_t rowCount) {
        (void)channelIndices, (void)rate, (void)method, (void)from, (void)to, (void)firstRow, (void)rowCount;
        throw EUsage("This reader puts no channels on a time base.");
    }
};

// The library itself, through its exports.
IKXReader& Library();

}  // namespace KXDataReaderLib
