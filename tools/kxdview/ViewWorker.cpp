#include "ViewWorker.h"

#include <algorithm>
#include <cmath>

#include "KXCores.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace kxview {

namespace {
constexpr int64_t kChunk = int64_t(1) << 16;  // samples read in one call
}

CViewWorker::CViewWorker(const std::string& file, std::function<void(TViewResult)> onView,
                         std::function<void(TCursorResult)> onCursors)
    : onView_(std::move(onView)), onCursors_(std::move(onCursors)) {
    recording_.Open(kxd::OpenLocation(file));
    const int cores = std::clamp(kxd::UsableCores(), 1, 4);
    for (int k = 1; k < cores; ++k) {
        helpers_.push_back(std::make_unique<kxd::CKXRecording>());
        helpers_.back()->Open(kxd::OpenLocation(file));
    }
    thread_ = std::thread([this] { Run(); });
}

CViewWorker::~CViewWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CViewWorker::Ask(TViewRequest request) {
    {
        std::lock_guard lock(mutex_);
        newestView_ = request.generation;
        view_ = std::move(request);
    }
    wake_.notify_all();
}

void CViewWorker::Ask(TCursorRequest request) {
    {
        std::lock_guard lock(mutex_);
        newestCursors_ = request.generation;
        cursors_ = std::move(request);
    }
    wake_.notify_all();
}

bool CViewWorker::Stale(uint64_t generation) {
    std::lock_guard lock(mutex_);
    return stop_ || generation != newestView_;
}

void CViewWorker::Run() {
    for (;;) {
        std::optional<TViewRequest> view;
        std::optional<TCursorRequest> cursors;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || view_ || cursors_; });
            if (stop_) return;
            view.swap(view_);
            cursors.swap(cursors_);
        }
        if (view) {
            TViewResult result{view->generation, view->t0, view->t1, {}};
            if (Lanes(*view, result.lanes) && onView_) onView_(std::move(result));
        }
        if (cursors) {
            TCursorResult result{cursors->generation, {}};
            for (int32_t index : cursors->channels) result.channels.push_back(Statistics(index, cursors->a, cursors->b));
            bool current = false;
            {
                std::lock_guard lock(mutex_);
                current = !stop_ && cursors->generation == newestCursors_;
            }
            if (current && onCursors_) onCursors_(std::move(result));
        }
    }
}

bool CViewWorker::Lanes(const TViewRequest& r, std::vector<TLaneData>& lanes) {
    lanes.assign(r.channels.size(), TLaneData{});
    const size_t n = helpers_.size() + 1;
    // Helper k computes channels k, k + n, ...; this thread the channels 0, n, ...
    const auto share = [&](kxd::CKXRecording& recording, size_t first) {
        // The envelopes of a recording's channels are computed side by side,
        // so the rows of the file their blocks and edges share are read once.
        std::vector<size_t> drawn;
        for (size_t c = first; c < r.channels.size(); c += n) {
            if (Stale(r.generation)) return;
            bool envelope = false;
            lanes[c] = Lane(recording, r.channels[c], r, envelope);
            if (envelope) drawn.push_back(c);
        }
        if (drawn.empty()) return;
        std::vector<int32_t> indices;
        for (size_t c : drawn) indices.push_back(r.channels[c]);
        const auto stale = [this, generation = r.generation] { return Stale(generation); };
        try {
            std::vector<std::vector<kxd::EnvelopeColumn>> columns = kxd::Envelopes(recording, indices, r.t0, r.t1, r.columns, 0, stale);
            for (size_t k = 0; k < drawn.size(); ++k) lanes[drawn[k]].columns = std::move(columns[k]);
        } catch (const kxd::EnvelopeCancelled& e) {
            for (size_t c : drawn) lanes[c].error = e.what();
        } catch (const std::exception&) {
            // One channel failed: each on its own, so the others are drawn.
            for (size_t c : drawn) {
                try {
                    lanes[c].columns = kxd::Envelope(recording, r.channels[c], r.t0, r.t1, r.columns, 0, stale);
                } catch (const std::exception& e) {
                    lanes[c].error = e.what();
                }
            }
        }
    };
    std::vector<std::thread> helping;
    for (size_t k = 1; k < n && k < r.channels.size(); ++k) helping.emplace_back(share, std::ref(*helpers_[k - 1]), k);
    share(recording_, 0);
    for (std::thread& t : helping) t.join();
    return !Stale(r.generation);
}

TLaneData CViewWorker::Lane(kxd::CKXRecording& recording, int32_t index, const TViewRequest& r, bool& envelope) {
    TLaneData lane;
    lane.index = index;
    try {
        const kxd::CKXChannel& c = recording.Channel(index);
        if (c.IsText) {
            for (auto& [time, text] : recording.Texts(index))
                if (time >= r.t0 && time < r.t1) lane.texts.emplace_back(time, std::move(text));
            return lane;
        }
        const int64_t count = recording.SampleCount(index);
        const int64_t from = recording.FirstSampleAtOrAfter(index, r.t0);
        const int64_t to = recording.FirstSampleAtOrAfter(index, r.t1, from);
        if (double(to - from) <= kSamplesPerColumn * r.columns) {
            // The samples, with their neighbours outside the view.
            const int64_t first = std::max<int64_t>(0, from - 1), last = std::min(count, to + 1);
            const int64_t width = std::max(1, kxd::ArraySize(c));
            std::vector<double> values(size_t((last - first) * width));
            lane.times.resize(size_t(last - first));
            if (last > first) recording.ReadSamples(index, first, last - first, values.data(), lane.times.data());
            lane.values.resize(lane.times.size());
            for (size_t i = 0; i < lane.times.size(); ++i) lane.values[i] = values[i * size_t(width)];
            lane.samples = true;
        } else {
            // Drawn as its envelope, computed with the recording's other
            // channels; a newer view stops it between columns.
            envelope = true;
        }
    } catch (const std::exception& e) {
        lane.error = e.what();
    }
    return lane;
}

TCursorStatistics CViewWorker::Statistics(int32_t index, double a, double b) {
    TCursorStatistics s;
    s.index = index;
    try {
        const kxd::CKXChannel& c = recording_.Channel(index);
        if (c.IsText) return s;
        const int64_t width = std::max(1, kxd::ArraySize(c));
        const int64_t from = recording_.FirstSampleAtOrAfter(index, a);
        const int64_t to = recording_.FirstSampleAtOrAfter(index, b, from);
        std::vector<double> values, times;
        double sum = 0;
        for (int64_t at = from; at < to; at += kChunk) {
            const int64_t n = std::min(kChunk, to - at);
            values.resize(size_t(n * width));
            times.resize(size_t(n));
            recording_.ReadSamples(index, at, n, values.data(), times.data());
            for (int64_t i = 0; i < n; ++i) {
                const double v = values[size_t(i * width)];
                if (std::isnan(v)) continue;
                s.min = s.count == 0 ? v : std::min(s.min, v);
                s.max = s.count == 0 ? v : std::max(s.max, v);
                sum += v;
                ++s.count;
            }
        }
        s.mean = s.count > 0 ? sum / double(s.count) : 0;
    } catch (const std::exception& e) {
        s.error = e.what();
    }
    return s;
}

}  // namespace kxview
