/*
 * Keeps the current view and a bounded history of earlier ones. Each change first calls Remember,
 * which must see the old view, and then sets the new one, limited by Clamped where it could leave
 * the extent.
 */
#include "ViewRange.h"

#include <algorithm>
#include <cmath>

namespace kxview {

namespace {
constexpr size_t kHistory = 100;  // views remembered for Back
}

void TViewRange::SetExtent(TRange extent) {
    // An empty or reversed extent becomes one second long, as spans are divided by.
    if (!(extent.t1 > extent.t0)) extent.t1 = extent.t0 + 1;
    extent_ = current_ = extent;
    history_.clear();
    last_ = Gesture::None;
}

TRange TViewRange::Clamped(TRange r) const {
    // For an extent of 0 to 10 the span is at most 20 and the middle stays within 0 to 10, so a
    // view can reach from -10 to 20.
    const double span = std::clamp(r.Span(), kNarrowest, 2 * extent_.Span());
    const double middle = std::clamp((r.t0 + r.t1) / 2, extent_.t0, extent_.t1);
    return {middle - span / 2, middle + span / 2};
}

void TViewRange::Remember(Gesture gesture) {
    if (gesture == last_ && gesture != Gesture::Show) return;
    history_.push_back(current_);
    if (history_.size() > kHistory) history_.erase(history_.begin());
    last_ = gesture;
}

void TViewRange::ZoomAt(double t, double factor) {
    if (!(factor > 0) || !std::isfinite(t)) return;
    Remember(Gesture::Zoom);
    const double span = std::clamp(current_.Span() * factor, kNarrowest, 2 * extent_.Span());
    // Zooming by 0.5 at t = 4 in a view of 0 to 10 gives share 0.4 and the view 2 to 7.
    const double share = (t - current_.t0) / current_.Span();
    TRange next{t - share * span, t - share * span + span};
    // Past the extent the pointer cannot hold its place: the view slides.
    current_ = Clamped(next);
}

void TViewRange::Pan(double share) {
    Remember(Gesture::Pan);
    const double by = share * current_.Span();
    current_ = Clamped({current_.t0 + by, current_.t1 + by});
}

void TViewRange::PanTo(TRange range) {
    if (!(range.t1 > range.t0)) return;
    Remember(Gesture::Pan);
    current_ = Clamped(range);
}

void TViewRange::Show(TRange range) {
    if (!(range.t1 > range.t0)) return;
    Remember(Gesture::Show);
    current_ = Clamped(range);
}

void TViewRange::Fit() {
    if (current_ == extent_) return;
    Remember(Gesture::Show);
    current_ = extent_;
}

bool TViewRange::Back() {
    if (history_.empty()) return false;
    current_ = history_.back();
    history_.pop_back();
    // Makes the next step store the restored view, whatever its kind.
    last_ = Gesture::None;
    return true;
}

}  // namespace kxview
