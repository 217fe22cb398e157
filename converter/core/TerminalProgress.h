#pragma once
// A progress line on standard error for a conversion started from a
// terminal: what is converted, how far, how fast and how long it will take,
// redrawn in place. Nothing is drawn when standard error is not a terminal
// (a script's log stays clean).

#include <chrono>
#include <cstdio>
#include <string>

namespace kxconv {

// "run.kxd  45%  120.3 MB/s  0:12 left"; the speed and time left only once
// there is enough behind to estimate from.
std::string ProgressLine(const std::string& what, double share, double seconds, double totalBytes);

class TTerminalProgress {
public:
    explicit TTerminalProgress(std::FILE* stream = stderr);
    ~TTerminalProgress() { Clear(); }
    TTerminalProgress(const TTerminalProgress&) = delete;
    TTerminalProgress& operator=(const TTerminalProgress&) = delete;

    // share of totalBytes done; redraws at most ten times a second.
    void Update(const std::string& what, double share, double totalBytes);
    // Removes the line, so the next message starts on a clean one.
    void Clear();
    bool Active() const { return active_; }

private:
    std::FILE* stream_;
    bool active_;
    bool shown_ = false;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace kxconv
