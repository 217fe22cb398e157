/*
 * Gives callers plain functions over the C++ reader: each answers with a status, a count or a
 * number and fills buffers the caller owns. A typical call refuses a missing reader, then missing
 * output pointers, then an unknown index, and does its work inside Guard, which turns exceptions
 * into error values. The setup, the events and the engine are all reached through the one reader_,
 * while sample, reduced, text and trigger readers are made for a single call. Indices come in
 * several kinds (setup channels, channel list, header entries, listed events, derived reduced
 * channels), and a number of one kind must not be passed as another.
 */
#include "KXCalls.h"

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
#include "KXDataReaderLib.h"
#include "KXFaultGuard.h"
#include "KXPath.h"

namespace {

// Chooses what a CKXFailure turns into. Other exceptions carry no status, so they give the error
// value under either choice.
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
        // The type test is made at compile time, so Guard also compiles for a Result that cannot
        // be built from a status. Counts and times are arithmetic too: an export returning one
        // must pass Answer::Fixed, or a status code would be handed out as if it were a count.
        if constexpr (std::is_arithmetic_v<Result>)
            if (answer == Answer::Status) return Result(failure.Status());
        return onError;
    } catch (...) {
        return onError;
    }
}

// Finds a channel by its position in the setup's Channels, or gives null when the index is
// negative or past the end: with 5 channels, 4 is found and 5 is null. The pointer is borrowed
// from the setup and lasts only as long as the setup keeps the channel.
const kxd::CKXChannel* ChannelAt(kxd::CKXDataReader* reader, int32_t channelIndex) {
    const auto& channels = reader->Setup().Channels;
    if (channelIndex < 0 || size_t(channelIndex) >= channels.size()) return nullptr;
    return channels[size_t(channelIndex)].get();
}

// The setup channel of a channel-list entry.
const kxd::CKXChannel* ListedChannel(kxd::CKXDataReader* reader, int32_t listPosition) {
    const auto& list = reader->Setup().ChannelList();
    if (listPosition < 0 || size_t(listPosition) >= list.size()) return nullptr;
    // The list holds indices into Channels, not channels, so two steps are needed: with a list of
    // 4, 7, 9, position 1 gives Channels[7]. Only the position is range-checked, so the list
    // itself must hold valid indices.
    return reader->Setup().Channels[size_t(list[size_t(listPosition)])].get();
}

// The channel of a header entry position, or null.
const kxd::CKXChannel* HeaderEntry(kxd::CKXDataReader* reader, int32_t entryPosition) {
    const auto& entries = reader->Setup().HeaderEntries();
    if (entryPosition < 0 || size_t(entryPosition) >= entries.size()) return nullptr;
    // Works as in ListedChannel: the entry position picks an index, and the index picks the
    // channel.
    return reader->Setup().Channels[size_t(entries[size_t(entryPosition)])].get();
}

// The listed event at index, or null.
const kxd::CEventEntry* ListedEvent(kxd::CKXDataReader* reader, int32_t index) {
    const auto& listed = reader->Events().Listed();
    // The index counts listed events only, so it is the same number that KXGetEventListCount
    // bounds and KXGetEventList uses as its order.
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

// A size of 1 is enough, since it still holds the terminating null of an empty string.
bool Buffer(const char* buffer, int32_t size) { return buffer != nullptr && size >= 1; }

}  // namespace

namespace kxd {

// The version is a compiled-in constant, so no file has to be open; the reader only has to exist.
int32_t CKXCalls::KXGetVersion() const { return reader_ != nullptr ? KX_LIBRARY_VERSION : -1; }

KXStatus CKXCalls::KXOpenDataFile(const char* fileName, TKXFileInfo* info) const {
    if (reader_ == nullptr) return kxError;
    // Guard runs inside GuardFaults, so a C++ exception has already become a status before it
    // could reach the outer layer. Only opening and closing have this second layer here.
    return GuardFaults([&] {
        return Guard<KXStatus>(Answer::Status, kxError, [&] {
            // A null name goes to the reader unchanged, which then decides the status. It must not
            // pass through CoreFileName, because building a std::string from a null pointer is
            // undefined.
            if (fileName == nullptr) return reader_->OpenDataFile(fileName, info);
            // The converted name is a temporary that lives to the end of this statement, so its
            // pointer is good only while OpenDataFile runs.
            return reader_->OpenDataFile(CoreFileName(fileName).c_str(), info);
        });
    });
}

KXStatus CKXCalls::KXCloseDataFile() const {
    if (reader_ == nullptr) return kxError;
    return GuardFaults([&] {
        return Guard<KXStatus>(Answer::Status, kxError, [&] {
            // Closing returns nothing, so the answer is kxOK unless it throws.
            reader_->CloseDataFile();
            return KXStatus(kxOK);
        });
    });
}

int32_t CKXCalls::KXGetChannelListCount() const {
    if (reader_ == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return ChannelListCount(reader_->Setup()); });
}

// No capacity is passed, so nothing here can notice a list that is too short; the caller has to
// provide the room beforehand.
KXStatus CKXCalls::KXGetChannelList(TKXChannel* list) const {
    if (reader_ == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] { return GetChannelList(reader_->Setup(), list); });
}

KXStatus CKXCalls::KXGetChannelListItem(int32_t listPosition, int32_t* channelIndex, char* name, char* unit,
                                        char* description, int32_t* color, int32_t* arraySize,
                                        int32_t maxCharCount) const {
    if (reader_ == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        // maxCharCount is the only size given for name, unit and description, so it has to fit the
        // smallest of the three buffers.
        return GetChannelListItem(reader_->Setup(), listPosition, channelIndex, name, unit, description, color,
                                  arraySize, maxCharCount);
    });
}

KXStatus CKXCalls::KXGetChannelFactors(int32_t channelIndex, double* scale, double* offset) const {
    if (reader_ == nullptr) return kxError;
    // With Answer::Status the caller can tell one failure from another, whereas
    // KXGetChannelListItem reports each of them as kxError.
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return GetChannelFactors(reader_->Setup(), channelIndex, scale, offset); });
}

int32_t CKXCalls::KXGetArrayInfoCount(int32_t channelIndex) const {
    if (reader_ == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return ArrayInfoCount(reader_->Setup(), channelIndex); });
}

KXStatus CKXCalls::KXGetArrayInfoList(int32_t channelIndex, TKXArrayInfo* list) const {
    if (reader_ == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return GetArrayInfoList(reader_->Setup(), channelIndex, list); });
}

KXStatus CKXCalls::KXGetArrayIndexValue(int32_t channelIndex, int32_t axisIndex, int32_t valueIndex, char* value,
                                        int32_t valueSize) const {
    if (reader_ == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        return GetArrayIndexValue(reader_->Setup(), channelIndex, axisIndex, valueIndex, value, valueSize);
    });
}

int64_t CKXCalls::KXGetScaledSamplesCount(int32_t channelIndex) const {
    if (reader_ == nullptr) return -1;
    return Guard<int64_t>(Answer::Fixed, -1, [&]() -> int64_t {
        const CKXChannel* c = ChannelAt(reader_, channelIndex);
        // An unknown channel gives -1 and not 0, so it cannot be mistaken for a channel without
        // samples.
        return c == nullptr ? -1 : CSampleReader(reader_->Engine()).SampleCount(*c);
    });
}

KXStatus CKXCalls::KXGetScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values,
                                      double* timeStamps) const {
    if (reader_ == nullptr) return kxError;
    // Null arrays are accepted when nothing is to be read. This test comes before the channel
    // lookup, so a call with both a null array and a bad index answers kxNoMemAlloc.
    if (count > 0 && (values == nullptr || timeStamps == nullptr)) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(reader_, channelIndex);
    if (c == nullptr) return kxError;
    // Nothing to read is a success, but only for a channel that exists: a bad index with count 0
    // has already returned kxError.
    if (count <= 0) return kxOK;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        CSampleReader(reader_->Engine()).ReadSamples(*c, position, count, values, timeStamps, nullptr);
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetStoringType() const {
    if (reader_ == nullptr) return -1;
    return reader_->Setup().DataStoreMode;
}

int32_t CKXCalls::KXGetEventListCount() const {
    if (reader_ == nullptr) return -1;
    return int32_t(reader_->Events().Listed().size());
}

KXStatus CKXCalls::KXGetEventList(TKXEvent* list) const {
    if (reader_ == nullptr) return kxError;
    // The pointer is required even when no event is listed and nothing would be written.
    if (list == nullptr) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CKXEventHelper& events = reader_->Events();
        // The caller's pointer moves on one record per event: with 3 listed events, list[0] to
        // list[2] are written. The array must therefore have room for KXGetEventListCount records,
        // as no size is passed to check against.
        for (const CEventEntry* event : events.Listed()) events.FillRecord(*event, *list++);
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetEventListItem(int32_t index, int32_t* type, double* time, char* text, int32_t textSize) const {
    if (reader_ == nullptr) return kxError;
    if (type == nullptr || time == nullptr || text == nullptr || textSize < 1) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CEventEntry* event = ListedEvent(reader_, index);
        if (event == nullptr) return KXStatus(kxError);
        // The event is expanded into a local record first, so a failure in FillRecord leaves the
        // caller's type, time and text untouched.
        TKXEvent record;
        reader_->Events().FillRecord(*event, record);
        *type = record.dwEventType;
        *time = record.dTimeStamp;
        CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

double CKXCalls::KXGetEventTimeF(int32_t index) const {
    if (reader_ == nullptr) return -1.0;
    return Guard<double>(Answer::Fixed, -1.0, [&] {
        const CEventEntry* event = ListedEvent(reader_, index);
        // The time is asked for directly, without filling a whole record. A result of -1.0 covers
        // both an unknown index and a failure, and the caller cannot tell them apart.
        return event == nullptr ? -1.0 : reader_->Events().EventTime(*event);
    });
}

KXStatus CKXCalls::KXGetEventTextF(int32_t index, char* text, int32_t textSize) const {
    if (reader_ == nullptr) return kxError;
    if (text == nullptr || textSize < 1) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CEventEntry* event = ListedEvent(reader_, index);
        if (event == nullptr) return KXStatus(kxError);
        TKXEvent record;
        // The text is taken from a filled record, so it is the same text that KXGetEventListItem
        // gives for this index.
        reader_->Events().FillRecord(*event, record);
        CopyBounded(text, record.lpEventText, size_t(textSize));
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetReducedValuesCount(int32_t channelIndex, int32_t* count, double* blockDuration) const {
    if (reader_ == nullptr) return kxError;
    if (count == nullptr || blockDuration == nullptr) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(reader_, channelIndex);
    if (c == nullptr) return kxError;
    // Declared outside the guarded work so that it outlives an exception: the block duration is
    // read from it even when counting failed.
    ReducedCountResult result;
    const KXStatus status = Guard<KXStatus>(Answer::Status, kxError, [&] {
        CReducedReader(reader_->Engine()).ReducedCount(*c, result);
        return KXStatus(kxOK);
    });
    // A failed count still reports count 0 and the block duration.
    *count = status == kxOK ? result.count : 0;
    *blockDuration = result.blockDuration;
    return status;
}

KXStatus CKXCalls::KXGetReducedValues(int32_t channelIndex, int32_t position, int32_t count,
                                      TKXReducedValue* records) const {
    if (reader_ == nullptr) return kxError;
    // Unlike KXGetScaledSamples, this has no early return for a count of 0 or less; such a count
    // goes on to ReadReduced, which decides the outcome.
    if (records == nullptr && count > 0) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(reader_, channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        // Whole records are wanted, so the separate value and time outputs are null.
        // KXGetRecudedDataF uses the same method the other way round, with null records and
        // separate arrays.
        CReducedReader(reader_->Engine())
            .ReadReduced(*c, position, count, records, Statistic::Average, nullptr, nullptr);
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetReducedDataChannelCountF() const {
    if (reader_ == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return ReducedChannelCount(reader_->Setup()); });
}

KXStatus CKXCalls::KXGetReducedDataChannelNameF(int32_t derivedIndex, char* name, int32_t nameSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        // Clears the whole buffer before the index is looked at, so an unknown index leaves an
        // empty string and not the caller's old contents. All nameSize bytes are written, so the
        // size must be the buffer's real one.
        std::memset(name, 0, size_t(nameSize));
        const CKXXMLHelper& model = reader_->Setup();
        if (ReducedChannelEntry(model, derivedIndex) == nullptr) return KXStatus(kxError);
        CopyBounded(name, ReducedChannelName(model, derivedIndex), size_t(nameSize));
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetReducedDataChannelIndexF(const char* name) const {
    if (reader_ == nullptr || name == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return ReducedChannelIndex(reader_->Setup(), name); });
}

KXStatus CKXCalls::KXGetRecudedDataChannelInfoF(int32_t derivedIndex, char* xUnit, int32_t xUnitSize, char* yUnit,
                                                int32_t yUnitSize, double* xStart, int32_t* length,
                                                double* rate) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(xUnit, xUnitSize) || !Buffer(yUnit, yUnitSize) || !xStart || !length || !rate) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CKXXMLHelper& model = reader_->Setup();
        // The entry's dwIndex is a position in Channels, which is how a derived index leads back
        // to the channel whose reduced data is read.
        const TKXChannel* entry = ReducedChannelEntry(model, derivedIndex);
        if (entry == nullptr) return KXStatus(kxError);
        // Kept outside the try because blockDuration is still needed after a failed count: the
        // rate is its reciprocal, so blocks of 0.5 seconds give a rate of 2.
        ReducedCountResult result;
        try {
            // A CKXFailure is caught right here and not left to Guard, so the call still succeeds
            // with units and rate filled in. Other exceptions pass on to Guard and give kxError.
            CReducedReader(reader_->Engine()).ReducedCount(*model.Channels[size_t(entry->dwIndex)], result);
        } catch (const CKXFailure&) {
            result.count = 0;  // a channel whose reduced stream is missing has length 0
        }
        CopyBounded(xUnit, "Seconds", size_t(xUnitSize));
        CopyBounded(yUnit, entry->lpUnit, size_t(yUnitSize));
        *xStart = 0.0;
        *length = result.count;
        *rate = 1.0 / result.blockDuration;
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetRecudedDataF(int32_t derivedIndex, double* times, double* values, int32_t position,
                                     int32_t count) const {
    if (reader_ == nullptr) return kxError;
    // Only values is checked, because null times is a legal request: KXGetRecudedYDataF makes it.
    if (values == nullptr && count > 0) return kxNoMemAlloc;
    const CKXXMLHelper& model = reader_->Setup();
    const TKXChannel* entry = ReducedChannelEntry(model, derivedIndex);
    if (entry == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        // The derived index is used twice: whole, to find the entry, and its remainder by 4, to
        // pick the statistic. Index 9, for example, reads Statistic(1). The order of the Statistic
        // values is therefore part of the numbering callers see and must not change.
        CReducedReader(reader_->Engine())
            .ReadReduced(*model.Channels[size_t(entry->dwIndex)], position, count, nullptr, Statistic(derivedIndex % 4),
                         values, times);
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetRecudedYDataF(int32_t derivedIndex, double* values, int32_t position, int32_t count) const {
    // The null stands in the place of times; values comes second there but first here, so take
    // care with the argument order.
    return KXGetRecudedDataF(derivedIndex, nullptr, values, position, count);
}

int32_t CKXCalls::KXGetTextChannelListCount() const {
    if (reader_ == nullptr) return -1;
    return int32_t(reader_->Setup().TextChannels().size());
}

KXStatus CKXCalls::KXGetTextChannelList(TKXChannel* list) const {
    if (reader_ == nullptr) return kxError;
    // As no size is passed, the caller takes it from KXGetTextChannelListCount, which counts the
    // same TextChannels list.
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return GetChannelRecords(reader_->Setup(), reader_->Setup().TextChannels(), list); });
}

int64_t CKXCalls::KXGetTextValuesCount(int32_t channelIndex) const {
    if (reader_ == nullptr) return -1;
    return Guard<int64_t>(Answer::Fixed, -1, [&]() -> int64_t {
        const CKXChannel* c = ChannelAt(reader_, channelIndex);
        // As with samples, -1 means an unknown channel or a failure, which keeps it apart from a
        // text channel with no values.
        return c == nullptr ? -1 : CTextReader(reader_->Engine()).TextValuesCount(*c);
    });
}

KXStatus CKXCalls::KXGetTextValues(int32_t channelIndex, int32_t position, int32_t count, char* text,
                                   double* timeStamps) const {
    if (reader_ == nullptr) return kxError;
    // Both buffers are required whatever the count, even 0, which is stricter than
    // KXGetScaledSamples.
    if (text == nullptr || timeStamps == nullptr) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(reader_, channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        // Neither buffer comes with a size, so having room for count texts and time stamps is the
        // caller's duty.
        CTextReader(reader_->Engine()).ReadTextValues(*c, position, count, text, timeStamps);
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetTriggerDataTriggerCountF() const {
    if (reader_ == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] { return CTriggerReader(reader_->Engine()).TriggerCount(); });
}

double CKXCalls::KXGetTriggerDataTriggerTimeF(int32_t triggerIndex) const {
    if (reader_ == nullptr) return -1.0;
    return Guard<double>(Answer::Fixed, -1.0,
                         [&] { return CTriggerReader(reader_->Engine()).TriggerTime(triggerIndex); });
}

KXStatus CKXCalls::KXGetTriggerDataChannelNameF(int32_t channelIndex, char* name, int32_t nameSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const auto& records = reader_->Setup().ChannelRecords();
        // Here channelIndex is a position in ChannelRecords, not in Channels as in the sample
        // calls, so the two numbers are not interchangeable.
        if (channelIndex < 0 || size_t(channelIndex) >= records.size()) return KXStatus(kxError);
        CopyBounded(name, records[size_t(channelIndex)].lpName, size_t(nameSize));
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetTriggerDataChannelIndexF(const char* name) const {
    if (reader_ == nullptr || name == nullptr) return -1;
    return Guard<int32_t>(Answer::Fixed, -1, [&] {
        const std::string text(name);
        // A name of 255 characters is still looked up; one of 256 is answered with -1 without a
        // search. The result is a list position, the kind of index the trigger calls take.
        return text.size() > 255 ? -1 : reader_->Setup().FirstListPositionOfName(text);
    });
}

KXStatus CKXCalls::KXGetTriggerDataChannelInfoF(int32_t triggerIndex, int32_t channelIndex, char* xUnit,
                                                int32_t xUnitSize, char* yUnit, int32_t yUnitSize, double* xStart,
                                                double* length, double* rate, int32_t* kind) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(xUnit, xUnitSize) || !Buffer(yUnit, yUnitSize) || !xStart || !length || !rate || !kind)
        return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CTriggerReader triggers(reader_->Engine());
        const CKXChannel* c = ListedChannel(reader_, channelIndex);
        // Trigger and channel are both confirmed before ChannelInfo is asked, and the info is
        // complete before any output is written, so a failure up to that point leaves the caller's
        // buffers as they were.
        if (!triggers.HasTrigger(triggerIndex) || c == nullptr) return KXStatus(kxError);
        const TriggerChannelInfo info = triggers.ChannelInfo(triggerIndex, *c);
        CopyBounded(xUnit, "Seconds", size_t(xUnitSize));
        // The position was checked against ChannelList but is used on ChannelRecords, so the two
        // lists must keep the same length and order.
        CopyBounded(yUnit, reader_->Setup().ChannelRecords()[size_t(channelIndex)].lpUnit, size_t(yUnitSize));
        *xStart = info.xStart;
        *length = info.length;
        *rate = info.rate;
        *kind = info.kind;
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetTriggerDataF(int32_t triggerIndex, int32_t channelIndex, double* values, double* timeStamps,
                                     double position, int32_t count) const {
    if (reader_ == nullptr) return kxError;
    if (count > 0 && (values == nullptr || timeStamps == nullptr)) return kxNoMemAlloc;
    const CTriggerReader triggers(reader_->Engine());
    const CKXChannel* c = ListedChannel(reader_, channelIndex);
    if (!triggers.HasTrigger(triggerIndex) || c == nullptr) return kxError;
    // As in KXGetScaledSamples, an empty request succeeds only once the trigger and the channel
    // are known to exist.
    if (count <= 0) return kxOK;
    // The position is taken towards zero (2.9 is 2); NaN is 0.
    const int64_t start = std::isnan(position)  ? 0
                          : position >= 9.2e18  ? INT64_MAX
                          : position <= -9.2e18 ? INT64_MIN
                                                : int64_t(position);
    // The start was limited first because casting a double that int64_t cannot hold is undefined.
    // 9.2e18 lies just below the type's maximum of about 9.223e18, so whatever reaches the cast
    // fits: 1e19 becomes INT64_MAX and -3.7 becomes -3. NaN had to be tested separately, since it
    // fails both comparisons and would have reached the cast.
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        triggers.ReadTriggerData(triggerIndex, *c, start, count, values, timeStamps);
        return KXStatus(kxOK);
    });
}

int32_t CKXCalls::KXGetHeaderEntryCount() const {
    if (reader_ == nullptr) return -1;
    return int32_t(reader_->Setup().HeaderEntries().size());
}

KXStatus CKXCalls::KXGetHeaderEntryList(TKXChannel* list) const {
    if (reader_ == nullptr) return kxError;
    // Fills one record per header entry, so the list needs room for KXGetHeaderEntryCount records;
    // both calls use the same HeaderEntries list.
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return GetChannelRecords(reader_->Setup(), reader_->Setup().HeaderEntries(), list); });
}

KXStatus CKXCalls::KXGetHeaderEntryText(int32_t channelIndex, char* text, int32_t textSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(text, textSize)) return kxNoMemAlloc;
    // The index is one into Channels, and nothing here requires the channel to be a header entry.
    // KXGetHeaderEntryTextF is the call that takes an entry position.
    const CKXChannel* c = ChannelAt(reader_, channelIndex);
    if (c == nullptr) return kxError;
    return Guard<KXStatus>(Answer::Status, kxError, [&] {
        CTextReader(reader_->Engine()).SingleValueText(*c, text, textSize);
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetHeaderEntryTextF(int32_t entryPosition, char* text, int32_t textSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(text, textSize)) return kxNoMemAlloc;
    const CKXChannel* c = HeaderEntry(reader_, entryPosition);
    if (c == nullptr) return kxError;
    // Translates an entry position into a channel index: if entry 0 is the channel at
    // Channels[12], the text of channel 12 is asked for. This relies on ListIndex being the
    // channel's position in Channels, since the called method looks it up there.
    return KXGetHeaderEntryText(c->ListIndex, text, textSize);
}

KXStatus CKXCalls::KXGetHeaderEntryNameF(int32_t entryPosition, char* name, int32_t nameSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(name, nameSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CKXChannel* c = HeaderEntry(reader_, entryPosition);
        if (c == nullptr) return KXStatus(kxError);
        TKXChannel record;
        // The name is read from a filled record, so it has the form FillChannelRecord gives it,
        // while KXGetHeaderEntryIDF copies LogicalName straight from the channel.
        FillChannelRecord(*c, record);
        CopyBounded(name, record.lpName, size_t(nameSize));
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXGetHeaderEntryIDF(int32_t entryPosition, char* id, int32_t idSize) const {
    if (reader_ == nullptr) return kxError;
    if (!Buffer(id, idSize)) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Fixed, kxError, [&] {
        const CKXChannel* c = HeaderEntry(reader_, entryPosition);
        if (c == nullptr) return KXStatus(kxError);
        CopyBounded(id, c->LogicalName, size_t(idSize));
        return KXStatus(kxOK);
    });
}

KXStatus CKXCalls::KXExportHeader(const char* fileName) const {
    if (reader_ == nullptr) return kxError;
    // A null name is refused here, before CoreFileName would have to make a string of it;
    // KXOpenDataFile instead leaves that case to the reader.
    if (fileName == nullptr) return kxNoMemAlloc;
    return Guard<KXStatus>(Answer::Status, kxError,
                           [&] { return reader_->ExportHeader(CoreFileName(fileName).c_str()); });
}

}  // namespace kxd
