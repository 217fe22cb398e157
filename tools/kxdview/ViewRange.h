#pragma once
// The time range a viewer shows, and how zooming, panning, fitting and going
// back move it. No widgets: the window maps its gestures onto these.

#include <cstddef>
#include <vector>

namespace kxview {

struct TRange {
    double t0 = 0, t1 = 1;  // seconds, t0 < t1
    double Span() const { return t1 - t0; }
    bool operator==(const TRange&) const = default;
};

class TViewRange {
public:
    // The recording's extent; shows all of it and forgets the history.
    void SetExtent(TRange extent);
    const TRange& Current() const { return current_; }
    const TRange& Extent() const { return extent_; }

    // factor below 1 zooms in, above 1 out; time t stays where it is drawn.
    void ZoomAt(double t, double factor);
    // By a share of the shown span: positive moves later.
    void Pan(double share);
    // To a range of the same span (a drag): one gesture however many moves.
    void PanTo(TRange range);
    // Exactly this range (a dragged rectangle), within what can be shown.
    void Show(TRange range);
    void Fit();
    // The view before the last gesture; false when there is none.
    bool Back();
    // The next step starts a gesture of its own (a new press of the mouse).
    void EndGesture() { last_ = Gesture::None; }

    // The narrowest span: a microsecond, or less for a faster recording.
    static constexpr double kNarrowest = 1e-6;

private:
    enum class Gesture { None, Zoom, Pan, Show };
    // A run of wheel steps or pan steps is one gesture: Back undoes it whole.
    void Remember(Gesture gesture);
    // Keeps the range inside twice the extent, and no narrower than kNarrowest.
    TRange Clamped(TRange r) const;

    TRange extent_, current_;
    std::vector<TRange> history_;
    Gesture last_ = Gesture::None;
};

}  // namespace kxview
