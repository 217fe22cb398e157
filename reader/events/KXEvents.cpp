/*
 * Turns the event stream into a list of event objects and gives each a time and a display text.
 * LoadEvents reads a type code, creates the matching object and lets it read its own record
 * through CEventReader, which keeps a window of the stream and its own position. Derived events
 * read the base frame first and then what their class adds. The list owns the events and a second
 * list points at those that are exported, so both must be emptied together. Layout, block size,
 * sample rate and time origin are settings that loading leaves alone.
 */
#include "KXEvents.h"

#include <algorithm>
#include <cstring>

#include "../common/KXBytes.h"
#include "../common/KXCopyBounded.h"
#include "../common/KXRaise.h"

namespace kxd {

namespace {

constexpr int64_t kWindow = 64 * 1024;

// Types without a fixed text give an empty string. Notice and module events never get here,
// because they override DisplayText.
const char* TypeText(int32_t type) {
    switch (type) {
    case kStartEvent: return "storing started";
    case kStopEvent: return "storing stopped";
    case kTrigEvent: return "data trigger event";
    case kVStartEvent: return "Video storing STARTED";
    case kVStopEvent: return "Video storing STOPPED";
    case kKeyboardEvent: return "Keyboard event";
    case kVoiceEvent: return "Voice event";
    default: return "";
    }
}

}  // namespace

// Alarm events are not in this set: they are read and kept in events, but Append leaves them out
// of the exported list.
bool IsListedEvent(int32_t type) {
    switch (type) {
    case kStartEvent:
    case kStopEvent:
    case kTrigEvent:
    case kVStartEvent:
    case kVStopEvent:
    case kKeyboardEvent:
    case kNoticeEvent:
    case kVoiceEvent:
    case kModuleEvent:
        return true;
    default:
        return false;
    }
}

// --- Reading the stream ---

CEventReader::CEventReader(CStream& stream) : stream_(stream) {
    // Reading starts where the caller left the stream; the seek to the end only measures the size
    // and is undone at once.
    position_ = stream.Seek(0, 1);
    size_ = stream.Seek(0, 2);
    stream.Seek(position_, 0);
}

bool CEventReader::Fill() {
    if (position_ >= size_) return false;
    const int64_t want = std::min(kWindow, size_ - position_);
    window_.resize(size_t(want));
    stream_.Seek(position_, 0);
    int64_t got = want;
    // After a short read the stream's own position tells how many bytes arrived. Lowering size_ to
    // that point makes AtEnd and the length checks treat it as the end from then on.
    if (stream_.Read(window_.data(), int32_t(want)) != int32_t(want)) {
        // A page that cannot be read ends the stream where the bytes end.
        got = std::max<int64_t>(0, stream_.Seek(0, 1) - position_);
        size_ = position_ + got;
    }
    windowStart_ = position_;
    windowEnd_ = position_ + got;
    return got > 0;
}

// The buffer is cleared first, so bytes that cannot be read stay zero. The position stops at the
// end and does not count the missing bytes.
void CEventReader::ReadBytes(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size_t(count));
    while (count > 0) {
        // Skip may have moved the position beyond the window, so both bounds are tested before the
        // window is used.
        if (position_ < windowStart_ || position_ >= windowEnd_) {
            if (!Fill()) return;
        }
        const int64_t n = std::min(count, windowEnd_ - position_);
        std::memcpy(out, window_.data() + (position_ - windowStart_), size_t(n));
        out += n;
        count -= n;
        position_ += n;
    }
}

int32_t CEventReader::ReadI32() {
    uint8_t raw[4];
    ReadBytes(raw, 4);
    return LoadI32(raw);
}

uint8_t CEventReader::ReadByte() {
    uint8_t b;
    ReadBytes(&b, 1);
    return b;
}

void CEventReader::Skip(int64_t count) {
    // Only forward, and not past the end: a length that points elsewhere
    // cannot make the reader go round.
    if (count < 0 || count > size_ - position_)
        Raise(kxError, "event stream: a length of " + std::to_string(count) + " at byte " + std::to_string(position_) +
                           " passes the end of the stream");
    // Only the position moves; the next read refills the window if the target lies outside it, so
    // a long recording is passed over without being read.
    position_ += count;
}

std::string CEventReader::ReadText(bool oldLayout) {
    const int32_t count = ReadI32();
    // A count of 5 means 5 bytes in the old layout and 10 otherwise. The product is taken in 64
    // bits so that a huge count cannot wrap and pass the check below.
    const int64_t bytes = oldLayout ? int64_t(count) : 2 * int64_t(count);
    // A negative length, or more characters than the stream still holds,
    // cannot be a text of this record.
    if (count < 0 || bytes > size_ - position_)
        Raise(kxError, "event stream: text length " + std::to_string(count) + " at byte " + std::to_string(position_ - 4) +
                           (count < 0 ? "" : " passes the end of the stream"));
    std::string raw(size_t(bytes), '\0');
    // All counted bytes are consumed even if the text ends at an earlier zero, which leaves the
    // position right after the field.
    ReadBytes(raw.data(), bytes);
    std::string text;
    if (oldLayout) {
        text = raw.substr(0, raw.find('\0'));
    } else {
        for (size_t i = 0; i < raw.size(); i += 2) {
            if (raw[i] == '\0') break;
            text += raw[i];
        }
    }
    return text;
}

// On a match the position stands just behind the seven marker bytes, at the first field of the
// frame or at whatever follows it.
void CEventReader::SeekMarker(uint8_t lead, const char* tag) {
    for (;;) {
        const uint8_t b = ReadByte();
        if (AtEnd())
            Raise(kxError, std::string("event stream: no ") + (lead == 0x86 ? "start" : "end") + " marker " + std::string(tag, 6) +
                               " before the end of the stream");
        if (b != lead) continue;
        char name[6];
        ReadBytes(name, 6);
        if (std::memcmp(name, tag, 6) == 0) return;
        if (AtEnd()) return;
    }
}

// --- Records ---

std::vector<uint8_t> PlainEventRecord(int32_t type, int32_t recordVersion, int32_t block, int32_t offset) {
    // Mirrors what LoadEvents and CEventEntry::ReadEvent take in, field by field, so a change to
    // one needs the same change in the other. Record version 4 gives 4 + 7 + 16 + 12 + 7 = 46
    // bytes, version 1 gives 34.
    std::vector<uint8_t> out;
    const auto put = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    const auto marker = [&](uint8_t lead) {
        out.push_back(lead);
        out.insert(out.end(), {'E', 'v', 'e', 'n', 't', 'S'});
    };
    put(type);
    marker(0x86);
    put(recordVersion);
    put(block);
    put(offset);
    put(0);
    if (recordVersion >= 2) put(0);  // no text
    if (recordVersion >= 3) put(0);  // no values
    if (recordVersion >= 4) put(0);
    marker(0x87);
    return out;
}

// The type code has already been taken by LoadEvents. Each record version adds its field after the
// earlier ones, so the order of these tests is the order in the stream.
void CEventEntry::ReadEvent(CEventReader& in) {
    in.SeekRecordStart("EventS");
    recordVersion = in.ReadI32();
    block = in.ReadI32();
    offset = in.ReadI32();
    in.ReadI32();
    if (recordVersion >= 2) eventText = in.ReadText(oldEventLayout);
    if (recordVersion >= 3) {
        const int32_t count = in.ReadI32();
        if (count > 0) {
            // Checked before the resize, so a damaged count cannot ask for more memory than the
            // stream has bytes to fill.
            if (int64_t(count) * 4 > in.Size() - in.Position())
                Raise(kxError, "event stream: " + std::to_string(count) + " values at byte " + std::to_string(in.Position() - 4) +
                                   " pass the end of the stream");
            values.resize(size_t(count));
            for (int32_t& v : values) v = in.ReadI32();
        }
    }
    if (recordVersion >= 4) version4Value = in.ReadI32();
    in.SeekRecordEnd("EventS");
}

std::string CEventEntry::DisplayText() const {
    std::string text = TypeText(eventType);
    if (!eventText.empty()) text += "; " + eventText;
    return text;
}

void CTrigInfoEvent::ReadEvent(CEventReader& in) {
    CEventEntry::ReadEvent(in);
    if (recordVersion < 5) return;
    // The trigger block is read and dropped.
    if (in.ReadByte() == 0) return;
    // Sized for the largest case below: a one-byte count of 255 with 4 bytes each.
    uint8_t scratch[255 * 4];
    in.ReadBytes(scratch, 4 + 1);
    const uint8_t channels = in.ReadByte();
    // This byte selects the layout: 7 is followed by 14 bytes, while 8 or more is followed by a
    // count byte of its own. LoadEvents reads the next type code without looking for a marker, so
    // the block must be consumed to the exact byte.
    if (channels < 8) {
        in.ReadBytes(scratch, 2 * channels);
    } else {
        const uint8_t count = in.ReadByte();
        in.ReadBytes(scratch, 4 * count);
    }
    in.ReadBytes(scratch, 4 + 4 + 8 + 8 + 4 + 8 + 4);
}

void CVoiceEvent::ReadEvent(CEventReader& in) {
    CEventEntry::ReadEvent(in);
    in.SeekRecordStart("VoiceS");
    in.ReadI32();
    // A negative length, or one past the end, raises here instead of moving the position.
    in.Skip(in.ReadI32());  // the recording itself
    in.SeekRecordEnd("VoiceS");
}

void CNoticeEvent::ReadEvent(CEventReader& in) {
    CEventEntry::ReadEvent(in);
    in.SeekRecordStart("NoticS");
    in.ReadI32();
    extraText = in.ReadText(oldEventLayout);
    in.SeekRecordEnd("NoticS");
}

// Shows only the text of the second frame; eventText from the base frame is left out.
std::string CNoticeEvent::DisplayText() const { return extraText.empty() ? "Text event" : "Notice - " + extraText; }

void CModuleEvent::ReadEvent(CEventReader& in) {
    CEventEntry::ReadEvent(in);
    in.SeekRecordStart("ModulS");
    in.ReadI32();
    extraText = in.ReadText(oldEventLayout);
    in.SeekRecordEnd("ModulS");
}

std::string CModuleEvent::DisplayText() const { return extraText.empty() ? "Module action" : extraText; }

void CAlarmEvent::ReadEvent(CEventReader& in) {
    CEventEntry::ReadEvent(in);
    in.SeekRecordStart("AlarmS");
    in.ReadI32();
    alarmByte = in.ReadByte();
    extraText = in.ReadText(oldEventLayout);
    in.SeekRecordEnd("AlarmS");
}

// --- The list ---

std::unique_ptr<CEventEntry> CKXEventHelper::NewEventForType(int32_t code) const {
    // The layout is copied into the event when it is created, so oldEventLayout has to be set
    // before LoadEvents.
    const bool old = oldEventLayout;
    switch (code) {
    case kStartEvent: return std::make_unique<CStartEvent>(code, old);
    case kStopEvent: return std::make_unique<CStopEvent>(code, old);
    case kTrigEvent: return std::make_unique<CTrigEvent>(code, old);
    case kVStartEvent: return std::make_unique<CVStartEvent>(code, old);
    case kVStopEvent: return std::make_unique<CVStopEvent>(code, old);
    case kKeyboardEvent: return std::make_unique<CKeyboardEvent>(code, old);
    case kNoticeEvent: return std::make_unique<CNoticeEvent>(code, old);
    case kVoiceEvent: return std::make_unique<CVoiceEvent>(code, old);
    case kModuleEvent: return std::make_unique<CModuleEvent>(code, old);
    case kAlarmEvent: return std::make_unique<CAlarmEvent>(code, old);
    default: Raise(kxFileCorrupt, "event stream: unknown event type " + std::to_string(code));
    }
}

void CKXEventHelper::Append(std::unique_ptr<CEventEntry> event) {
    // The plain pointer stays valid when events grows, since only the owning pointers move and not
    // the objects.
    if (IsListedEvent(event->eventType)) listed_.push_back(event.get());
    events.push_back(std::move(event));
}

void CKXEventHelper::LoadEvents(CStream& stream) {
    ClearEvents();
    CEventReader in(stream);
    const int32_t version = in.ReadI32();
    if (version < 1) Raise(kxFileCorrupt, "event stream: version " + std::to_string(version) + " is below 1");
    streamVersion = version;
    if (version == 1) {
        const int32_t count = in.ReadI32();
        for (int32_t i = 0; i < count; ++i) {
            std::unique_ptr<CEventEntry> event = NewEventForType(in.ReadI32());
            // The event is appended only after its whole record was read; if this throws, the
            // partial event is dropped and recordEnds stays in step with events.
            event->ReadEvent(in);
            Append(std::move(event));
            recordEnds.push_back(in.Position());
        }
        return;
    }
    while (in.Position() < in.Size() - 4) {
        const int32_t code = in.ReadI32();
        if (code == -1) break;
        std::unique_ptr<CEventEntry> event = NewEventForType(code);
        event->ReadEvent(in);
        Append(std::move(event));
        recordEnds.push_back(in.Position());
    }
}

void CKXEventHelper::ClearEvents() {
    listed_.clear();
    events.clear();
    recordEnds.clear();
    streamVersion = 0;
}

double CKXEventHelper::EventTime(const CEventEntry& event) const {
    // With block 12, offset 50 and a block size of 100 this is sample 1250, or 1.25 s at 1000
    // samples per second, less the origin converted from days to seconds.
    const int64_t sample = int64_t(event.block) * blockSize + event.offset;
    return double(sample) / sampleRate - timeOrigin * 24 * 3600;
}

void CKXEventHelper::FillRecord(const CEventEntry& event, TKXEvent& record) const {
    record.dwEventType = event.eventType;
    record.dTimeStamp = EventTime(event);
    CopyBounded(record.lpEventText, event.DisplayText(), sizeof record.lpEventText);
}

}  // namespace kxd
