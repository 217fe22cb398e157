// The two faces of a report: aligned text for a terminal and JSON.

#include <cmath>
#include <cstdio>
#include <string>

#include "Inspect.h"
#include "Json.h"
#include "repair/KXRepairReport.h"
#include "common/KXRaise.h"

namespace kxdinfo {

namespace {

// Turns a filled Report into fixed-column text or one line of JSON, reading it without changing
// it. TextReport sends its labelled rows through one CText, which indents and trims them, while
// JsonReport joins strings in place. Both use the same gates: a section appears when its flag in
// Sections is set and the part it draws on was read, containerRead for streams and recordingRead
// for channels and events. A file that did not open can therefore still show its container.
// Problems and the salvage result ignore the flags, and Shown applies one event limit to both
// forms.
constexpr int kLabel = 13;  // width of the section labels

// Infinity and NaN come out as "-", so a column never holds "inf" or "nan".
std::string Number(double x, int decimals) {
    if (!std::isfinite(x)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

// Characters of UTF-8 text (code points), so columns line up.
size_t Width(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as
    // one character.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// s cut to at most width characters ("~" marks a cut), then padded.
std::string Cell(const std::string& s, size_t width) {
    std::string out;
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        // The lead byte gives the length of the sequence, so a cut never falls inside a character.
        // substr stops at the end of the string, which keeps a truncated last sequence within
        // bounds.
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // Only the last column can become the mark, and only when more than one character is left.
        // With width 4, "abcd" stays whole because just "d" remains at n = 3, while "abcdef"
        // becomes "abc~".
        if (n + 1 == width && Width(s.substr(i)) > 1) {
            out += "~";
            ++n;
            break;
        }
        out += s.substr(i, len);
        ++n;
        i += len;
    }
    // Padding counts characters in n, not bytes, or cells with accented names would come out too
    // narrow.
    return out + std::string(width > n ? width - n : 0, ' ');
}

// Pads by bytes, which suits the ASCII numbers and headings passed here. Text wider than the
// column is returned whole, so a long number pushes the row to the right and loses no digits.
std::string Right(const std::string& s, size_t width) { return std::string(width > s.size() ? width - s.size() : 0, ' ') + s; }

class CText {
public:
    void Line(const std::string& label, const std::string& text) {
        // Two blanks and a label of 13 characters put the text of each line in column 16. The trim
        // that follows removes the padding of a last cell and stops at the newline of the line
        // before.
        out_ += "  " + Cell(label, kLabel) + text;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += "\n";
    }
    // An empty label is still padded to full width, so the row lines up under the one that carries
    // the label.
    void More(const std::string& text) { Line("", text); }
    // Moves the text out, so this has to be the last call on the object.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

const char* SeverityName(Severity s) { return s == Severity::Error ? "error" : s == Severity::Warning ? "warning" : "note"; }

constexpr size_t kFirstEvents = 5;

// The events a report shows: the first five, or all where asked.
std::vector<EventInfo> Shown(const std::vector<EventInfo>& events, const Sections& show) {
    // The size is tested first, so begin() + kFirstEvents below cannot pass the end. With 7 events
    // and allEvents unset, the first 5 are copied.
    if (show.allEvents || events.size() <= kFirstEvents) return events;
    return std::vector<EventInfo>(events.begin(), events.begin() + kFirstEvents);
}

// Values other than 1 and 2 read as "standard", unknown ones included.
const char* StoringName(int32_t type) { return type == 1 ? "reduced" : type == 2 ? "mixed" : "standard"; }

void ChannelTable(CText& t, const std::string& label, const std::vector<ChannelInfo>& channels) {
    if (channels.empty()) {
        t.Line(label, "none");
        return;
    }
    // The heading and the rows below must keep the same widths: 5 + 7 + 26 + 8 + 7 + 11 + 12 + 6 =
    // 82. With the 15 columns before them a row takes 97, within the terminal's 100.
    t.Line(label, "pos  index  " + Cell("name", 26) + Cell("unit", 8) + Cell("kind", 7) + Right("rate (Hz)", 11) +
                      Right("samples", 12) + Right("array", 6));
    // Negative markers become signs here: position -1 prints "-" and samples -1 prints "?". A
    // whole rate drops its decimals, so 1000 prints "1000" and 0.5 prints "0.500".
    for (const ChannelInfo& c : channels)
        t.More(Cell(c.position >= 0 ? std::to_string(c.position) : "-", 5) + Cell(std::to_string(c.index), 7) +
               Cell(c.name, 26) + Cell(c.unit, 8) + Cell(c.kind, 7) + Right(Number(c.rate, c.rate == std::floor(c.rate) ? 0 : 3), 11) +
               Right(c.samples >= 0 ? std::to_string(c.samples) : "?", 12) + Right(std::to_string(c.arraySize), 6));
}

// --- JSON ---

template <typename T, typename Fn>
std::string Array(const std::vector<T>& items, Fn&& item) {
    // The item function must return finished JSON, since nothing is quoted or escaped here. An
    // empty vector gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + item(items[i]);
    return out + "]";
}

std::string JsonChannel(const ChannelInfo& c) {
    // Texts go through Quoted and doubles through Json, while integers are written directly. A
    // sample count of -1 stays -1 here, where the table shows "?".
    return "{\"position\": " + std::to_string(c.position) + ", \"index\": " + std::to_string(c.index) +
           ", \"name\": " + Quoted(c.name) + ", \"unit\": " + Quoted(c.unit) + ", \"kind\": " + Quoted(c.kind) +
           ", \"rate\": " + Json(c.rate) + ", \"samples\": " + std::to_string(c.samples) +
           ", \"array_size\": " + std::to_string(c.arraySize) + "}";
}

}  // namespace

std::string TextReport(const Report& r, const Sections& show) {
    CText t;
    std::string out = r.file + "\n";
    if (show.summary && r.containerRead)
        t.Line("container", "format " + std::to_string(r.formatVersion) + ", header text \"" + r.headerText + "\"");
    if (show.streams && r.containerRead) {
        t.Line("streams", Cell("name", 10) + Right("bytes", 14) + Right("pages", 10) + Right("page size", 11) + "  table");
        for (const StreamInfo& s : r.streams)
            t.More(Cell(s.name, 10) + Right(std::to_string(s.bytes), 14) + Right(std::to_string(s.pages), 10) +
                   Right(std::to_string(s.pageSize), 11) + (s.pageTable ? "  yes" : "  no"));
    }
    if (show.summary && r.recordingRead) {
        t.Line("recording", "sample rate " + Number(r.sampleRate, r.sampleRate == std::floor(r.sampleRate) ? 0 : 3) +
                                " Hz, start time " + Number(r.startTime, 6) + ", duration " + Number(r.duration, 3) + " s");
        // Each level brings its own leading blank, so levels 10 and 100 give " 10 100" and follow
        // "reduced levels" directly. An empty string means there are none.
        std::string levels;
        for (int32_t level : r.reducedLevels) levels += " " + std::to_string(level);
        // The library's storing type; the header text's where it says another.
        t.More(std::string("storing ") + StoringName(r.storingType) +
               (r.headerStoring != r.storingType ? std::string(" (header text: ") + StoringName(r.headerStoring) + ")" : "") +
               ", block size " + std::to_string(r.blockSize) + ", reduced levels" + (levels.empty() ? " none" : levels));
        if (r.intervals.empty()) {
            t.Line("intervals", "none");
        } else {
            t.Line("intervals", Cell("#", 5) + Right("start (s)", 14) + Right("stop (s)", 14) + Right("samples", 14));
            for (size_t i = 0; i < r.intervals.size(); ++i)
                t.More(Cell(std::to_string(i), 5) + Right(Number(r.intervals[i].start, 3), 14) +
                       Right(Number(r.intervals[i].stop, 3), 14) + Right(std::to_string(r.intervals[i].samples), 14));
        }
    }
    if (show.channels && r.recordingRead) {
        ChannelTable(t, "channels", r.channels);
        if (!r.textChannels.empty()) ChannelTable(t, "text channels", r.textChannels);
        if (r.headerEntries.empty()) t.Line("header", "none");
        for (size_t i = 0; i < r.headerEntries.size(); ++i)
            t.Line(i == 0 ? "header" : "", Cell(r.headerEntries[i].first, 26) + " " + r.headerEntries[i].second);
    }
    if (show.events && r.recordingRead) {
        // The total and the listed events were gathered by separate queries, so the total need not
        // match the number of rows.
        std::string counts = std::to_string(r.eventCount) + " in all";
        // The last character tells whether a type has been added yet: "in all" ends in "l" and
        // takes a colon, and after that the text ends in a digit and takes a comma. Types A and B
        // give "7 in all: A 4, B 3". Rewording "in all" would break this test.
        for (const auto& [type, n] : r.eventsByType) counts += (counts.back() == 'l' ? ": " : ", ") + type + " " + std::to_string(n);
        t.Line("events", counts);
        for (const EventInfo& e : Shown(r.events, show))
            t.More(Right(Number(e.time, 3), 12) + " s  " + Cell(e.type, 12) + e.text);
    }
    if (r.problems.empty()) {
        t.Line("problems", "none");
    } else {
        for (size_t i = 0; i < r.problems.size(); ++i) {
            const Problem& p = r.problems[i];
            // Pads the severity to 9 characters, "error" with 4 blanks and "warning" with 2. A
            // longer name would make the unsigned subtraction wrap.
            t.Line(i == 0 ? "problems" : "", std::string(SeverityName(p.severity)) + std::string(9 - std::string(SeverityName(p.severity)).size(), ' ') + p.where + ": " +
                                                 p.reason);
        }
    }
    if (r.salvage) t.Line("recoverable", kxd::SalvageSummary(*r.salvage) + (r.salvage->recoverable ? "; kxdrecover writes it" : ""));
    return out + t.Take();
}

std::string JsonReport(const Report& r, const Sections& show) {
    std::string out = "{\"file\": " + Quoted(r.file) + ", \"status\": " + Quoted(kxd::StatusName(r.status)) +
                      ", \"reason\": " + (r.status == kxOK ? "null" : Quoted(r.reason));
    // Parts that were not read or not asked for leave their keys out altogether, so a reader of
    // the JSON must expect them to be absent, not null.
    if (show.summary && r.containerRead)
        out += ", \"format_version\": " + std::to_string(r.formatVersion) + ", \"header_text\": " + Quoted(r.headerText);
    if (show.summary && r.recordingRead) {
        out += ", \"sample_rate\": " + Json(r.sampleRate) + ", \"start_time\": " + Json(r.startTime) +
               ", \"duration\": " + Json(r.duration) + ", \"storing_type\": " + std::to_string(r.storingType) +
               ", \"header_storing_type\": " + std::to_string(r.headerStoring) +
               ", \"block_size\": " + std::to_string(r.blockSize);
        out += ", \"intervals\": " + Array(r.intervals, [](const IntervalInfo& iv) {
                   return "{\"start\": " + Json(iv.start) + ", \"stop\": " + Json(iv.stop) +
                          ", \"samples\": " + std::to_string(iv.samples) + "}";
               });
        out += ", \"reduced_levels\": " + Array(r.reducedLevels, [](int32_t l) { return std::to_string(l); });
    }
    if (show.streams && r.containerRead)
        out += ", \"streams\": " + Array(r.streams, [](const StreamInfo& s) {
                   return "{\"name\": " + Quoted(s.name) + ", \"bytes\": " + std::to_string(s.bytes) +
                          ", \"pages\": " + std::to_string(s.pages) + ", \"page_size\": " + std::to_string(s.pageSize) +
                          ", \"page_table\": " + (s.pageTable ? "true" : "false") + "}";
               });
    if (show.channels && r.recordingRead) {
        out += ", \"channels\": " + Array(r.channels, JsonChannel);
        out += ", \"text_channels\": " + Array(r.textChannels, JsonChannel);
        out += ", \"header_entries\": " + Array(r.headerEntries, [](const std::pair<std::string, std::string>& h) {
                   return "{\"name\": " + Quoted(h.first) + ", \"text\": " + Quoted(h.second) + "}";
               });
    }
    if (show.events && r.recordingRead) {
        std::string byType = "{";
        // A size of 1 means that only the opening brace is there, so the first type gets no comma.
        // The brace stays open until the next statement closes it.
        for (const auto& [type, n] : r.eventsByType) byType += (byType.size() > 1 ? ", " : "") + Quoted(type) + ": " + std::to_string(n);
        // The first "}" closes by_type and the last one closes events. The list's key tells a
        // reader whether it is complete: "listed" for all events, "first" for at most five.
        out += ", \"events\": {\"count\": " + std::to_string(r.eventCount) + ", \"by_type\": " + byType + "}" +
               ", \"" + (show.allEvents ? "listed" : "first") + "\": " + Array(Shown(r.events, show), [](const EventInfo& e) {
                   return "{\"type\": " + Quoted(e.type) + ", \"time\": " + Json(e.time) + ", \"text\": " + Quoted(e.text) + "}";
               }) + "}";
    }
    out += ", \"problems\": " + Array(r.problems, [](const Problem& p) {
               return "{\"severity\": " + Quoted(SeverityName(p.severity)) +
                      ", \"where\": " + Quoted(p.where) + ", \"reason\": " + Quoted(p.reason) + "}";
           });
    if (r.salvage) out += ", \"salvage\": " + kxd::SalvageJson(*r.salvage);
    return out + "}\n";
}

}  // namespace kxdinfo
