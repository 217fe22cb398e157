#pragma once
// Computes what the viewer draws off the window's thread: per shown channel
// the exact envelope of the view, or its samples when the view holds few, and
// the statistics between two cursors. It reads the recording through
// recordings of its own (a recording is not shared between threads), one a
// core: each computes its share of a view's columns for all its channels,
// side by side. A newer
// request replaces a waiting one, and the one being computed stops before
// its next pixel column: the window never waits for a view it no longer shows.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/KXEnvelope.h"
#include "api/KXRecording.h"

namespace kxview {

struct TViewRequest {
    uint64_t generation = 0;
    std::vector<int32_t> channels;  // setup indices, in lane order
    double t0 = 0, t1 = 1;
    int32_t columns = 1;
};

struct TLaneData {
    int32_t index = 0;
    // Few samples in the view: the samples themselves (one before and one
    // after it too, so lines run on past the edges); else one column a pixel.
    bool samples = false;
    std::vector<kxd::EnvelopeColumn> columns;
    std::vector<double> times, values;
    std::vector<std::pair<double, std::string>> texts;  // a text channel's, in the view
    std::string error;  // why the channel cannot be drawn
};

struct TViewResult {
    uint64_t generation = 0;
    double t0 = 0, t1 = 1;
    std::vector<TLaneData> lanes;
};

struct TCursorRequest {
    uint64_t generation = 0;
    std::vector<int32_t> channels;
    double a = 0, b = 0;  // a < b
};

struct TCursorStatistics {
    int32_t index = 0;
    int64_t count = 0;
    double min = 0, max = 0, mean = 0;
    std::string error;
};

struct TCursorResult {
    uint64_t generation = 0;
    std::vector<TCursorStatistics> channels;
};

class CViewWorker {
public:
    // Opens the file for the worker; throws CKXFailure where it cannot.
    // The callbacks run on the worker's thread.
    CViewWorker(const std::string& file, std::function<void(TViewResult)> onView,
                std::function<void(TCursorResult)> onCursors);
    ~CViewWorker();
    CViewWorker(const CViewWorker&) = delete;
    CViewWorker& operator=(const CViewWorker&) = delete;

    void Ask(TViewRequest request);
    void Ask(TCursorRequest request);

    // Samples drawn as such when the view holds at most this many columns'
    // worth of them (a share of a sample a pixel).
    static constexpr double kSamplesPerColumn = 0.5;

private:
    void Run();
    // The lane of a channel: its samples or texts; where it is to be drawn
    // as its envelope, envelope is set and the columns are left to the caller.
    TLaneData Lane(kxd::CKXRecording& recording, int32_t index, const TViewRequest& r, bool& envelope);
    // The lanes of a view: the samples of channel k by recording k mod their
    // number, the envelopes of all by each recording for its share of the
    // columns; false when a newer view came meanwhile.
    bool Lanes(const TViewRequest& r, std::vector<TLaneData>& lanes);
    TCursorStatistics Statistics(int32_t index, double a, double b);
    bool Stale(uint64_t generation);

    kxd::CKXRecording recording_;
    std::vector<std::unique_ptr<kxd::CKXRecording>> helpers_;  // for the other cores
    std::function<void(TViewResult)> onView_;
    std::function<void(TCursorResult)> onCursors_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<TViewRequest> view_;
    std::optional<TCursorRequest> cursors_;
    uint64_t newestView_ = 0, newestCursors_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kxview
