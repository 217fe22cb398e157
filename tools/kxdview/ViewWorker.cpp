/*
 * Computes what the plot shows on a thread of its own, so that asking does not wait for the
 * reading. Each Ask overwrites the pending request of its kind and wakes Run, which takes what is
 * pending, works with the lock released and passes results to the callbacks on the worker's
 * thread. A request's generation tells whether a newer one has replaced it, in which case its
 * result is dropped. Views are computed by up to four threads, each with a recording object of its
 * own opened on the same file, so that none is shared between threads.
 */
#include "ViewWorker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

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
    // Starts at 1 because recording_ is the first: four cores make three helpers.
    for (int k = 1; k < cores; ++k) {
        helpers_.push_back(std::make_unique<kxd::CKXRecording>());
        helpers_.back()->Open(kxd::OpenLocation(file));
    }
    // Started last, since Run uses the members set above. An exception while opening leaves the
    // constructor before there is a thread to join.
    thread_ = std::thread([this] { Run(); });
}

CViewWorker::~CViewWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that the worker cannot miss it between testing its condition and
        // going to sleep. The join then waits for work in hand, and the callbacks must stay usable
        // until it returns.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CViewWorker::Ask(TViewRequest request) {
    {
        std::lock_guard lock(mutex_);
        // Generations are compared for equality alone, so each request needs a number different
        // from the one before.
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

// Called from the helping threads too, hence the lock. Stopping counts as stale, which cuts a long
// computation short when the worker is destroyed.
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
            // The condition also catches a request made while the worker was busy, when nobody was
            // waiting for the notification.
            wake_.wait(lock, [&] { return stop_ || view_ || cursors_; });
            if (stop_) return;
            // The locals start empty, so swapping takes the request and clears the slot in one
            // step.
            view.swap(view_);
            cursors.swap(cursors_);
        }
        if (view) {
            TViewResult result{view->generation, view->t0, view->t1, {}};
            if (Lanes(*view, result.lanes) && onView_) onView_(std::move(result));
        }
        if (cursors) {
            TCursorResult result{cursors->generation, {}};
            // Statistics run to their end; whether a newer request has come is looked at
            // afterwards.
            for (int32_t index : cursors->channels) result.channels.push_back(Statistics(index, cursors->a, cursors->b));
            bool current = false;
            {
                std::lock_guard lock(mutex_);
                current = !stop_ && cursors->generation == newestCursors_;
            }
            // Called with the lock released, so the callback may itself call Ask.
            if (current && onCursors_) onCursors_(std::move(result));
        }
    }
}

// Works in two passes: the first reads texts and samples and finds which lanes need an envelope,
// the second computes those envelopes together. Returns false when the request went stale, and the
// lanes may then be partly filled.
bool CViewWorker::Lanes(const TViewRequest& r, std::vector<TLaneData>& lanes) {
    lanes.assign(r.channels.size(), TLaneData{});
    std::vector<kxd::CKXRecording*> recordings = {&recording_};
    for (const auto& helper : helpers_) recordings.push_back(helper.get());
    const size_t n = recordings.size();
    // Each recording (a thread of its own) does its k-th share, this thread the first.
    const auto together = [&](const std::function<void(size_t)>& share) {
        // An exception leaving a thread's function ends the program, so the shares catch failures
        // themselves and keep them as text.
        std::vector<std::thread> helping;
        for (size_t k = 1; k < n; ++k) helping.emplace_back(share, k);
        share(0);
        for (std::thread& t : helping) t.join();
    };
    // What each lane shows, and the samples of those that show them:
    // channels k, k + n, ... on recording k.
    std::vector<char> envelope(r.channels.size(), 0);
    // With 5 channels and 2 recordings, the first takes 0, 2 and 4 and the second 1 and 3. The
    // flags are chars because neighbouring elements of a vector<bool> share a byte, which threads
    // may not write at once.
    together([&](size_t k) {
        for (size_t c = k; c < r.channels.size(); c += n) {
            if (Stale(r.generation)) return;
            bool e = false;
            lanes[c] = Lane(*recordings[k], r.channels[c], r, e);
            envelope[c] = e;
        }
    });
    std::vector<size_t> drawn;
    std::vector<int32_t> indices;
    for (size_t c = 0; c < r.channels.size(); ++c)
        if (envelope[c]) {
            drawn.push_back(c);
            indices.push_back(r.channels[c]);
        }
    if (drawn.empty() || Stale(r.generation)) return !Stale(r.generation);
    // The envelopes of all of them side by side, the columns shared out:
    // each recording reads its part of the file once, for every channel
    // whose blocks and edges lie in the same rows.
    const auto stale = [this, generation = r.generation] { return Stale(generation); };
    std::vector<std::vector<std::vector<kxd::EnvelopeColumn>>> parts(n);
    std::vector<std::string> failures(n);
    bool cancelled = false;
    std::mutex failed;
    together([&](size_t k) {
        // Multiplied before dividing, in 64 bits, so the shares meet without gap or overlap: 1000
        // columns on 3 recordings are 0 to 333, 333 to 666 and 666 to 1000.
        const int32_t j0 = int32_t(int64_t(r.columns) * int64_t(k) / int64_t(n));
        const int32_t j1 = int32_t(int64_t(r.columns) * int64_t(k + 1) / int64_t(n));
        try {
            parts[k] = kxd::EnvelopeColumns(*recordings[k], indices, r.t0, r.t1, r.columns, j0, j1, 0, stale);
        } catch (const kxd::EnvelopeCancelled&) {
            // The flag is shared by the threads and needs the lock; parts and failures have a slot
            // for each.
            std::lock_guard lock(failed);
            cancelled = true;
        } catch (const std::exception& e) {
            failures[k] = e.what();
        }
    });
    if (cancelled) {
        for (size_t c : drawn) lanes[c].error = kxd::EnvelopeCancelled().what();
        return !Stale(r.generation);
    }
    if (std::all_of(failures.begin(), failures.end(), [](const std::string& f) { return f.empty(); })) {
        for (size_t d = 0; d < drawn.size(); ++d) {
            std::vector<kxd::EnvelopeColumn>& columns = lanes[drawn[d]].columns;
            columns = std::move(parts[0][d]);
            for (size_t k = 1; k < n; ++k) {
                const int32_t j0 = int32_t(int64_t(r.columns) * int64_t(k) / int64_t(n));
                const int32_t j1 = int32_t(int64_t(r.columns) * int64_t(k + 1) / int64_t(n));
                // A part is indexed by the column's number in the whole view, so its share is
                // copied to the same place in the first part, which was taken over whole.
                std::copy(parts[k][d].begin() + j0, parts[k][d].begin() + j1, columns.begin() + j0);
            }
        }
        return !Stale(r.generation);
    }
    // One channel failed: each on its own, so the others are drawn.
    together([&](size_t k) {
        for (size_t d = k; d < drawn.size(); d += n) {
            const size_t c = drawn[d];
            try {
                lanes[c].columns = kxd::Envelope(*recordings[k], r.channels[c], r.t0, r.t1, r.columns, 0, stale);
            } catch (const std::exception& e) {
                // The failure stays with its own lane, and the loop goes on to the next.
                lanes[c].error = e.what();
            }
        }
    });
    return !Stale(r.generation);
}

// Sets envelope when the view holds too many samples to draw singly; otherwise it leaves the
// caller's false as it was. An exception becomes the lane's error text.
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
            // An array channel has several values a sample, stored one sample after another. The
            // buffer must hold them all, though the lane keeps just the first: with 3 values a
            // sample, sample 2 is at values[6].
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

// Covers the samples from a up to but not including b. It uses recording_ without a lock, which
// works because Run calls it after Lanes has joined its threads. A text channel returns with a
// count of 0.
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
        // Reading in pieces bounds the memory however far apart the cursors are: 150000 samples
        // are read as 65536, 65536 and 18928.
        for (int64_t at = from; at < to; at += kChunk) {
            const int64_t n = std::min(kChunk, to - at);
            values.resize(size_t(n * width));
            times.resize(size_t(n));
            recording_.ReadSamples(index, at, n, values.data(), times.data());
            for (int64_t i = 0; i < n; ++i) {
                const double v = values[size_t(i * width)];
                if (std::isnan(v)) continue;
                // The first value that is not NaN sets both ends, so the initial contents of min
                // and max do not matter.
                s.min = s.count == 0 ? v : std::min(s.min, v);
                s.max = s.count == 0 ? v : std::max(s.max, v);
                sum += v;
                ++s.count;
            }
        }
        // The count leaves out NaN samples, so the mean is over real values; without one it is 0
        // instead of 0 / 0.
        s.mean = s.count > 0 ? sum / double(s.count) : 0;
    } catch (const std::exception& e) {
        s.error = e.what();
    }
    return s;
}

}  // namespace kxview
