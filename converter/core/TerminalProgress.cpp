/*
 * Formats a conversion's progress as one line and redraws it in place on a terminal. Update starts
 * each line with a carriage return and pads it to the length of the one before, which width_
 * remembers; Clear uses the same width to blank it.
 */
#include "TerminalProgress.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace kxconv {

std::string ProgressLine(const std::string& what, double share, double seconds, double totalBytes) {
    share = std::clamp(share, 0.0, 1.0);
    char text[96];
    std::snprintf(text, sizeof text, "  %3d%%", int(share * 100));
    std::string line = what + text;
    // Below these limits the estimate would jump about, and a share of 0 would divide by zero.
    // After 30 s at a share of 0.25, 30 * 0.75 / 0.25 = 90 s remain, shown as 1:30.
    if (share > 0.01 && seconds > 0.5) {
        const double left = seconds * (1 - share) / share;
        std::snprintf(text, sizeof text, "  %.1f MB/s  %d:%02d left", totalBytes * share / seconds / 1e6, int(left) / 60,
                      int(left) % 60);
        line += text;
    }
    return line;
}

TTerminalProgress::TTerminalProgress(std::FILE* stream) : stream_(stream), active_(isatty(fileno(stream)) != 0) {}

void TTerminalProgress::Update(const std::string& what, double share, double totalBytes) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line, and the first after Clear, is drawn without waiting.
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const std::string line = ProgressLine(what, share, std::chrono::duration<double>(now - start_).count(), totalBytes);
    // Spaces over what a longer line before left.
    std::fprintf(stream_, "\r%s%s", line.c_str(), std::string(width_ > line.size() ? width_ - line.size() : 0, ' ').c_str());
    std::fflush(stream_);
    width_ = line.size();
    shown_ = true;
}

void TTerminalProgress::Clear() {
    if (!shown_) return;
    std::fprintf(stream_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stream_);
    shown_ = false;
    width_ = 0;
}

}  // namespace kxconv
