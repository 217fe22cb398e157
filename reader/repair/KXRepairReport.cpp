/*
 * Turns a finished SalvageReport into a one-line summary, a multi-line text or a single JSON
 * object. The text opens with the summary, then adds lines for the streams, directory entries and
 * channels that have something to tell, while the JSON lists every stream and channel. Sample
 * totals come from the report's own sums over its channels, so the report must be filled before it
 * is passed in. Nothing here changes the report or keeps state between calls.
 */
#include "KXRepairReport.h"

#include <cstdio>

#include "KXJson.h"
#include "KXWindows1252.h"

namespace kxd {

namespace {

// Keeps six significant digits, not six decimals: 12345.678 gives "12345.7" and 2.0 gives "2".
std::string Seconds(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

// The separator depends on whether out is still empty, so {0, 1.5} and {3, 4} give "0-1.5 s, 3-4
// s", and no ranges give an empty string.
std::string Ranges(const std::vector<std::pair<double, double>>& ranges) {
    std::string out;
    for (const auto& [from, to] : ranges) out += (out.empty() ? "" : ", ") + Seconds(from) + "-" + Seconds(to) + " s";
    return out;
}

}  // namespace

std::string SalvageSummary(const kxd::SalvageReport& r) {
    if (!r.recoverable) return "nothing: " + r.reason;
    std::string line = std::to_string(r.SamplesRecovered()) + " of " + std::to_string(r.SamplesExpected()) + " samples";
    // The salvager clears whole whenever it closes storing or finds a channel problem, so this
    // early return skips neither of those.
    if (r.whole) return line + ", nothing lost";
    if (r.storingClosed) line += ", storing ends at " + Seconds(r.closedAt) + " s";
    size_t lostStreams = r.lostStreams.size(), cut = 0, unreadable = 0;
    // Each comparison adds 0 or 1, so cut counts the streams that have a loss text.
    for (const kxd::SalvageStream& s : r.streams) cut += !s.loss.empty();
    for (const kxd::SalvageChannel& c : r.channels) unreadable += !c.problem.empty();
    if (cut > 0) line += ", " + std::to_string(cut) + (cut == 1 ? " stream" : " streams") + " cut";
    if (lostStreams > 0) line += ", " + std::to_string(lostStreams) + " directory " + (lostStreams == 1 ? "entry" : "entries") + " lost";
    if (unreadable > 0) line += ", " + std::to_string(unreadable) + (unreadable == 1 ? " channel" : " channels") + " unreadable";
    return line;
}

std::string SalvageText(const kxd::SalvageReport& r) {
    std::string out = "recoverable  " + SalvageSummary(r) + "\n";
    // Without a recoverable recording the summary line, which carries the reason, is the entire
    // text.
    if (!r.recoverable) return out;
    for (const kxd::SalvageStream& s : r.streams) {
        if (s.loss.empty()) continue;
        out += "stream       " + s.name + ": " + std::to_string(s.pagesPresent) + " of " + std::to_string(s.pages) + " pages, " +
               std::to_string(s.bytesPresent) + " of " + std::to_string(s.bytes) + " bytes; " + s.loss + "\n";
    }
    for (const std::string& lost : r.lostStreams) out += "lost         directory " + lost + "\n";
    for (const kxd::SalvageChannel& c : r.channels) {
        // A negative expected means the count is not known, so it cannot show a shortfall; such a
        // channel is listed only for a problem or a lost range.
        if (c.problem.empty() && c.lost.empty() && (c.expected < 0 || c.recovered == c.expected)) continue;
        out += "channel      " + kxd::TextToUtf8(c.name) + ": " + std::to_string(c.recovered) +
               (c.expected >= 0 ? " of " + std::to_string(c.expected) : "") + " samples";
        if (!c.lost.empty()) out += ", lost " + Ranges(c.lost);
        if (!c.problem.empty()) out += "; " + c.problem;
        out += "\n";
    }
    if (r.storingClosed) out += "storing      closed at " + Seconds(r.closedAt) + " s: the file holds no samples after it\n";
    return out;
}

// An unrecoverable report still yields the full object, with empty arrays where nothing was
// recorded, so a reader finds the same keys each time. Unknown or absent values become null rather
// than an empty string or a negative number.
std::string SalvageJson(const kxd::SalvageReport& r) {
    std::string out = "{\"recoverable\": " + std::string(r.recoverable ? "true" : "false") +
                      ", \"reason\": " + (r.reason.empty() ? "null" : Quoted(r.reason)) +
                      ", \"complete\": " + (r.whole ? "true" : "false") +
                      ", \"samples_expected\": " + std::to_string(r.SamplesExpected()) +
                      ", \"samples_recovered\": " + std::to_string(r.SamplesRecovered()) +
                      ", \"storing_closed\": " + (r.storingClosed ? "true" : "false") +
                      ", \"closed_at\": " + (r.storingClosed ? Json(r.closedAt) : "null") + ", \"streams\": [";
    for (size_t i = 0; i < r.streams.size(); ++i) {
        const kxd::SalvageStream& s = r.streams[i];
        out += std::string(i ? ", " : "") + "{\"name\": " + Quoted(kxd::TextToUtf8(s.name)) +
               ", \"pages\": " + std::to_string(s.pages) + ", \"pages_present\": " + std::to_string(s.pagesPresent) +
               ", \"bytes\": " + std::to_string(s.bytes) + ", \"bytes_present\": " + std::to_string(s.bytesPresent) +
               ", \"loss\": " + (s.loss.empty() ? "null" : Quoted(s.loss)) + "}";
    }
    out += "], \"lost_directory_entries\": [";
    for (size_t i = 0; i < r.lostStreams.size(); ++i) out += std::string(i ? ", " : "") + Quoted(r.lostStreams[i]);
    out += "], \"channels\": [";
    for (size_t i = 0; i < r.channels.size(); ++i) {
        const kxd::SalvageChannel& c = r.channels[i];
        // A channel with expected -1 shows null here, yet adds 0 to samples_expected above.
        out += std::string(i ? ", " : "") + "{\"name\": " + Quoted(kxd::TextToUtf8(c.name)) +
               ", \"expected\": " + (c.expected >= 0 ? std::to_string(c.expected) : "null") +
               ", \"recovered\": " + std::to_string(c.recovered) + ", \"lost\": [";
        for (size_t k = 0; k < c.lost.size(); ++k)
            out += std::string(k ? ", " : "") + "[" + Json(c.lost[k].first) + ", " + Json(c.lost[k].second) + "]";
        out += "], \"problem\": " + (c.problem.empty() ? "null" : Quoted(c.problem)) + "}";
    }
    return out + "]}";
}

}  // namespace kxd
