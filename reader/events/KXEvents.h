#pragma once
// The event stream: what happened during the recording, each thing at a
// sample position.
//
// Stream: int32 version; version 1: int32 count, then count times int32 type
// code + record; version 2 and later: int32 type code + record until the code
// -1 or until 4 bytes or fewer remain.
//
// Record, base frame (every class):
//   0x86 "EventS", int32 recordVersion, int32 block, int32 offset, int32 (not
//   used), [v2+] text, [v3+] int32 count + count int32 values, [v4+] int32,
//   0x87 "EventS"
// then by class: the trigger block (start, trigger and video start events of
// record version 5), or a second frame "VoiceS" / "NoticS" / "ModulS" /
// "AlarmS". Bytes before a marker are passed over.
//
// Text: int32 count n, then n bytes (old layout) or n UTF-16LE code units of
// which the low bytes are kept, up to the first zero one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXDataReaderLib.h"
#include "../container/KXStream.h"

namespace kxd {

enum EventType : int32_t {
    kStartEvent = 1,
    kStopEvent = 2,
    kTrigEvent = 3,
    kVStartEvent = 11,
    kVStopEvent = 12,
    kKeyboardEvent = 20,
    kNoticeEvent = 21,
    kVoiceEvent = 22,
    kModuleEvent = 24,
    kAlarmEvent = 25,
};

class CEventReader;

class CEventEntry {
public:
    explicit CEventEntry(int32_t type, bool oldLayout) : eventType(type), oldEventLayout(oldLayout) {}
    virtual ~CEventEntry() = default;

    virtual void ReadEvent(CEventReader& in);
    // The display text, whole; callers cut it to their buffer.
    virtual std::string DisplayText() const;

    int32_t recordVersion = 0;
    int32_t block = 0;
    int32_t offset = 0;
    std::vector<int32_t> values;
    int32_t eventType;
    int32_t version4Value = 0;
    std::string eventText;
    bool oldEventLayout;
};

class CTrigInfoEvent : public CEventEntry {
public:
    using CEventEntry::CEventEntry;
    void ReadEvent(CEventReader& in) override;
};
class CStartEvent final : public CTrigInfoEvent { using CTrigInfoEvent::CTrigInfoEvent; };
class CTrigEvent final : public CTrigInfoEvent { using CTrigInfoEvent::CTrigInfoEvent; };
class CVStartEvent final : public CTrigInfoEvent { using CTrigInfoEvent::CTrigInfoEvent; };
class CStopEvent final : public CEventEntry { using CEventEntry::CEventEntry; };
class CVStopEvent final : public CEventEntry { using CEventEntry::CEventEntry; };
class CKeyboardEvent final : public CEventEntry { using CEventEntry::CEventEntry; };

class CVoiceEvent final : public CEventEntry {
public:
    using CEventEntry::CEventEntry;
    void ReadEvent(CEventReader& in) override;
};

class CNoticeEvent final : public CEventEntry {
public:
    using CEventEntry::CEventEntry;
    void ReadEvent(CEventReader& in) override;
    std::string DisplayText() const override;
    std::string extraText;
};

class CModuleEvent final : public CEventEntry {
public:
    using CEventEntry::CEventEntry;
    void ReadEvent(CEventReader& in) override;
    std::string DisplayText() const override;
    std::string extraText;
};

class CAlarmEvent final : public CEventEntry {
public:
    using CEventEntry::CEventEntry;
    void ReadEvent(CEventReader& in) override;
    uint8_t alarmByte = 0;
    std::string extraText;
};

// Whether events of this type are listed by the exports.
bool IsListedEvent(int32_t eventType);

class CKXEventHelper {
public:
    virtual ~CKXEventHelper() = default;

    // Reads the stream from its current position; throws kxFileCorrupt for a
    // bad version or type code and kxError for a missing marker. Events read
    // before a failure stay in the list.
    void LoadEvents(CStream& stream);
    void ClearEvents();
    std::unique_ptr<CEventEntry> NewEventForType(int32_t code) const;

    // Time of an event in seconds.
    double EventTime(const CEventEntry& event) const;
    // The listed events, in stream order.
    const std::vector<const CEventEntry*>& Listed() const { return listed_; }
    // The record KXGetEventList writes for a listed event.
    void FillRecord(const CEventEntry& event, TKXEvent& record) const;

    bool oldEventLayout = false;
    // Where each event's record ends in the stream, in step with events: a
    // repair keeps the stream up to the last whole record.
    std::vector<int64_t> recordEnds;
    int32_t streamVersion = 0;
    int32_t blockSize = 100;
    double sampleRate = 1000.0;
    double timeOrigin = 0.0;  // days
    std::vector<std::unique_ptr<CEventEntry>> events;

private:
    void Append(std::unique_ptr<CEventEntry> event);

    std::vector<const CEventEntry*> listed_;
};

// The bytes of a record as a stream of version 2 or later holds it (type
// code first) for an event without text or values: what a repair appends to
// close storing that never stopped.
std::vector<uint8_t> PlainEventRecord(int32_t type, int32_t recordVersion, int32_t block, int32_t offset);

// Reads the event stream through a window, so that the byte-wise marker search
// does not cost one stream call per byte. Reads past the end deliver zeros for
// the missing bytes, as the stream's Read leaves them untouched.
class CEventReader {
public:
    explicit CEventReader(CStream& stream);

    int64_t Position() const { return position_; }
    int64_t Size() const { return size_; }
    bool AtEnd() const { return position_ >= size_; }

    void ReadBytes(void* buffer, int64_t count);
    int32_t ReadI32();
    uint8_t ReadByte();
    // Moves forward; past the end of the stream throws kxError.
    void Skip(int64_t count);
    std::string ReadText(bool oldLayout);
    void SeekRecordStart(const char* tag) { SeekMarker(0x86, tag); }
    void SeekRecordEnd(const char* tag) { SeekMarker(0x87, tag); }

private:
    void SeekMarker(uint8_t lead, const char* tag);
    bool Fill();

    CStream& stream_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int64_t windowEnd_ = 0;
};

}  // namespace kxd
