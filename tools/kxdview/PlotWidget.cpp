/*
 * Draws the channels' data and turns mouse, wheel and key input into changes of a view range that
 * it holds by reference. TimeAt and XOf map between pixels and times through the current range, so
 * painting, cursors and gestures agree on one scale. A gesture changes the range first, then emits
 * RangeChanged and asks for a repaint, so until new lanes arrive the data already held is drawn
 * against the new range. Painting goes from back to front: time axis, lanes, events, cursors, and
 * last the rectangle of a drag in progress.
 */
#include "PlotWidget.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kxview {

namespace {

// Ticks at 1, 2 or 5 times a power of ten, about every 90 pixels.
std::vector<double> Ticks(double low, double high, double pixels) {
    std::vector<double> ticks;
    // Written as a negation so that a NaN end also gives no ticks.
    if (!(high > low) || pixels <= 0) return ticks;
    const double rough = (high - low) / std::max(1.0, pixels / 90.0);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // For 0 to 37 over 900 pixels the rough step is 3.7 and the power 1, so 5 is the first
    // multiple large enough and the ticks are 0, 5, ... 35.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    // The cap also ends the loop when the step is too small against t for the addition to change
    // it, as in a tiny range far from zero.
    for (double t = std::ceil(low / step) * step; t <= high && ticks.size() < 100; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

QString Number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

// The range is kept by reference, so it must outlive the widget.
TPlotWidget::TPlotWidget(TViewRange& range, QWidget* parent) : QWidget(parent), range_(range) {
    setObjectName("Plot");
    // Without tracking, moves arrive only while a button is held, and PointerAt would fall silent
    // in between.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

void TPlotWidget::SetLanes(std::vector<TLane> lanes) {
    lanes_ = std::move(lanes);
    update();
}

void TPlotWidget::SetOneLane(bool one) {
    oneLane_ = one;
    update();
}

// Replaces both cursors, so a caller that moves one passes the other's present value along.
void TPlotWidget::SetCursors(std::optional<double> a, std::optional<double> b) {
    cursorA_ = a;
    cursorB_ = b;
    update();
    emit CursorsChanged();
}

// The size is kept at one pixel or more, because the time and pixel conversions divide by the
// width.
QRect TPlotWidget::DataArea() const {
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

int TPlotWidget::Columns() const { return DataArea().width(); }

// With the area 1000 pixels wide from x = 110 and a view of 0 to 10 s, x = 610 is 5 s. Nothing is
// clamped: a pixel in the left margin gives a time before the view.
double TPlotWidget::TimeAt(double x) const {
    const QRect a = DataArea();
    const TRange& r = range_.Current();
    return r.t0 + (x - a.left()) / double(a.width()) * r.Span();
}

double TPlotWidget::XOf(double t) const {
    const QRect a = DataArea();
    const TRange& r = range_.Current();
    return a.left() + (t - r.t0) / r.Span() * double(a.width());
}

// The first interval that holds a decides, both ends included: with intervals 0 to 1 and 2 to 3,
// the times 0.9 and 2.1 are apart. With no intervals set, any two times count as together; with
// some set, a time outside them joins to nothing.
bool TPlotWidget::SameInterval(double a, double b) const {
    for (const auto& [start, stop] : intervals_)
        if (a >= start && a <= stop) return b >= start && b <= stop;
    return intervals_.empty();
}

void TPlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect area = DataArea();
    const TRange& r = range_.Current();
    p.setPen(QColor(200, 200, 200));
    p.drawRect(area.adjusted(0, 0, -1, -1));

    // The time axis.
    p.setPen(Qt::black);
    for (double t : Ticks(r.t0, r.t1, area.width())) {
        const int x = int(std::lround(XOf(t)));
        p.setPen(QColor(235, 235, 235));
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(Qt::black);
        p.drawLine(x, area.bottom(), x, area.bottom() + 4);
        p.drawText(QRect(x - 60, area.bottom() + 5, 120, kBottom - 6), Qt::AlignHCenter | Qt::AlignTop, Number(t) + " s");
    }

    // Lanes: each its own value axis, or one for all.
    const std::vector<TLane*> shown = [&] {
        std::vector<TLane*> v;
        for (TLane& lane : lanes_) v.push_back(&lane);
        return v;
    }();
    if (!shown.empty()) {
        const int count = oneLane_ ? 1 : int(shown.size());
        const double laneHeight = double(area.height()) / count;
        // Starting from reversed infinities lets the first value replace both ends, and a range
        // still reversed afterwards means no value was found.
        double allLow = std::numeric_limits<double>::infinity(), allHigh = -allLow;
        std::vector<std::pair<double, double>> ranges;
        for (const TLane* lane : shown) {
            double low = std::numeric_limits<double>::infinity(), high = -low;
            for (const kxd::EnvelopeColumn& c : lane->data.columns)
                if (c.count > 0 && !std::isnan(c.min)) low = std::min(low, c.min), high = std::max(high, c.max);
            // A lane's samples can include a neighbour on either side of the view, kept for the
            // joining lines; the time test stops those from stretching the value axis.
            for (size_t i = 0; i < lane->data.values.size(); ++i)
                if (lane->data.times[i] >= r.t0 && lane->data.times[i] < r.t1 && !std::isnan(lane->data.values[i]))
                    low = std::min(low, lane->data.values[i]), high = std::max(high, lane->data.values[i]);
            // A lane without values gets 0 to 1.
            if (!(high >= low)) low = 0, high = 1;
            // A constant lane at 5 gets 4.5 to 5.5, which puts its line mid lane and keeps the
            // scale from dividing by zero.
            if (high == low) low -= 0.5, high += 0.5;
            ranges.emplace_back(low, high);
            allLow = std::min(allLow, low);
            allHigh = std::max(allHigh, high);
        }
        for (int k = 0; k < int(shown.size()); ++k) {
            const int at = oneLane_ ? 0 : k;
            // Tops are rounded down from the exact height, so the error does not add up: three
            // lanes in 400 pixels start at 8, 141 and 274.
            const QRect laneArea(area.left(), int(area.top() + at * laneHeight), area.width(), int(laneHeight));
            const auto [low, high] = oneLane_ ? std::pair{allLow, allHigh} : ranges[size_t(k)];
            const double margin = (high - low) * 0.05;
            // In one lane the channels share the same axis, so it is labelled with the first of
            // them and not drawn over again.
            PaintLane(p, *shown[size_t(k)], laneArea, low - margin, high + margin, !oneLane_ || k == 0);
            // PaintLane leaves its clip set to the lane; the names in the left margin would be cut
            // away by it.
            p.setClipping(false);
            if (!oneLane_ && k > 0) {
                p.setPen(QColor(200, 200, 200));
                p.drawLine(area.left(), laneArea.top(), area.right(), laneArea.top());
            }
            if (!oneLane_) {
                // The lane's name and unit in its top left corner, over its
                // data, where long names have room.
                const TLane& lane = *shown[size_t(k)];
                const QString title = lane.unit.isEmpty() ? lane.name : lane.name + " [" + lane.unit + "]";
                const QRect box = p.fontMetrics().boundingRect(title).adjusted(-3, -1, 3, 1);
                const QRect at(laneArea.left() + 4, laneArea.top() + 2, box.width(), box.height());
                p.fillRect(at, QColor(255, 255, 255, 230));
                p.setPen(lane.color);
                p.drawText(at, Qt::AlignCenter, title);
            }
        }
        if (oneLane_) {
            // The names in their colours, down the left margin.
            for (int k = 0; k < int(shown.size()); ++k) {
                p.setPen(shown[size_t(k)]->color);
                p.drawText(QRect(2, area.top() + 40 + 14 * k, kLeft - 6, 14), Qt::AlignRight | Qt::AlignVCenter,
                           shown[size_t(k)]->name);
            }
        }
    }

    // Events: a dashed line with the event's text.
    p.setClipRect(area);
    for (const TMarker& e : events_) {
        if (e.time < r.t0 || e.time >= r.t1) continue;
        const int x = int(std::lround(XOf(e.time)));
        p.setPen(QPen(QColor(140, 90, 0), 1, Qt::DashLine));
        p.drawLine(x, area.top(), x, area.bottom());
        p.setPen(QColor(140, 90, 0));
        p.drawText(x + 3, area.top() + 12, e.text);
    }
    // Cursors.
    for (const auto& [cursor, color] : {std::pair{cursorA_, QColor(0, 90, 200)}, std::pair{cursorB_, QColor(200, 30, 30)}}) {
        if (!cursor) continue;
        // A cursor outside the view is not tested for; the clip to the data area hides it.
        const int x = int(std::lround(XOf(*cursor)));
        p.setPen(QPen(color, 1));
        p.drawLine(x, area.top(), x, area.bottom());
    }
    // A rectangle being dragged.
    if (rectangle_ && pressAt_) {
        p.setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
        p.setBrush(QColor(0, 0, 0, 20));
        // A drag to the left or upwards gives a rectangle of negative size, which normalized turns
        // round.
        p.drawRect(QRect(*pressAt_, dragNow_).normalized());
    }
}

// Draws the value axis, then the first that applies of an error, texts, samples or envelope
// columns. high must be above low, since y divides by their difference. The clip is left set to
// the lane for the caller to undo.
void TPlotWidget::PaintLane(QPainter& p, const TLane& lane, const QRect& area, double low, double high, bool labels) {
    // Pixels grow downwards: low lands on the bottom row and high on the top one, hence height -
    // 1.
    const auto y = [&](double v) { return area.bottom() - (v - low) / (high - low) * double(area.height() - 1); };
    p.setClipping(false);
    if (labels && !lane.text) {
        // The lane's value axis: its name and unit, and its ends.
        p.setPen(Qt::black);
        for (double v : Ticks(low, high, area.height())) {
            const int yy = int(std::lround(y(v)));
            // Skips ticks so near the lane's ends that their labels would run into the next lane.
            if (yy < area.top() + 6 || yy > area.bottom() - 2) continue;
            p.drawLine(area.left() - 4, yy, area.left(), yy);
            p.drawText(QRect(2, yy - 7, kLeft - 8, 14), Qt::AlignRight | Qt::AlignVCenter, Number(v));
        }
    }
    p.setClipRect(area);
    p.setPen(QPen(lane.color, 0));  // cosmetic: the same pixels, on the faster path
    const TLaneData& d = lane.data;
    if (!d.error.empty()) {
        p.setPen(Qt::darkRed);
        p.drawText(area.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(d.error));
        return;
    }
    if (lane.text) {
        int row = 0;
        for (const auto& [time, text] : d.texts) {
            const int x = int(std::lround(XOf(time)));
            p.drawLine(x, area.bottom() - 6, x, area.bottom());
            // Labels step down row by row so that close ones overlap less: a lane 100 pixels high
            // has 5 rows, and the sixth text is back on the first. The lower bound of 1 avoids a
            // remainder by zero in a lane under 34 pixels.
            p.drawText(x + 2, area.top() + 14 + 14 * (row++ % std::max(1, (area.height() - 20) / 14)),
                       QString::fromStdString(text));
        }
        return;
    }
    if (d.samples) {
        // The samples: points, joined within a storing interval unless the
        // channel is asynchronous.
        QPainterPath path;
        p.setBrush(lane.color);
        for (size_t i = 0; i < d.times.size(); ++i) {
            // A NaN also breaks the line: the next sample finds it as its predecessor and starts a
            // new piece.
            if (std::isnan(d.values[i])) continue;
            // Neighbours outside the view fall beyond the lane's sides, so their lines run up to
            // the edge, where the clip cuts them.
            const QPointF point(XOf(d.times[i]), y(d.values[i]));
            if (!lane.asynchronous) {
                if (i > 0 && !std::isnan(d.values[i - 1]) && SameInterval(d.times[i - 1], d.times[i])) path.lineTo(point);
                else path.moveTo(point);
            }
            p.drawEllipse(point, 2.0, 2.0);
        }
        // With the brush still set, drawPath would fill the area the line encloses.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        return;
    }
    // One column a pixel: its exact minimum-to-maximum line, the pixel rows
    // its span of values lies in (as the painter draws a line: row r holds
    // [r, r + 1), and a column of one value is its nearest row); neighbours
    // whose lines do not meet are joined where the samples run on. The
    // columns' lines are put into an image of the lane row by row and drawn
    // at once: through the painter a line a column cost a few nanoseconds a
    // pixel, most of the painting of a long view.
    const int width = std::min(area.width(), int(d.columns.size())), height = area.height();
    // From height to -1 is an empty span: a column left so matches no row below.
    std::vector<int> from(size_t(std::max(width, 0)), height), to(size_t(std::max(width, 0)), -1);
    std::vector<QLineF> lines;
    std::vector<QPointF> points;
    const kxd::EnvelopeColumn* previous = nullptr;
    for (int j = 0; j < width; ++j) {
        const kxd::EnvelopeColumn& c = d.columns[size_t(j)];
        if (c.count == 0 || std::isnan(c.min)) {
            previous = nullptr;  // a gap, or no value
            continue;
        }
        const int x = area.left() + j;
        const double top = y(c.max), bottom = y(c.min);
        // Rows of the lane; a line wholly outside it has none.
        const double first = std::floor(top == bottom ? top + 0.5 : top) - area.top();
        // With the lane's top at 0, a span from y = 10.3 to 12.8 takes rows 10 to 12, and a single
        // value at 10.6 takes row 11.
        const double last = top == bottom ? first : std::floor(bottom) - area.top();
        if (last >= 0 && first < height) {
            // Clamped while still a double, because converting one beyond the range of int is
            // undefined.
            from[size_t(j)] = int(std::max(first, 0.0));
            to[size_t(j)] = int(std::min(last, double(height - 1)));
        }
        if (lane.asynchronous) {
            // An asynchronous channel's columns are not joined; each also gets a point at the
            // middle of its span.
            points.emplace_back(x, (top + bottom) / 2);
            continue;
        }
        if (previous != nullptr && SameInterval(previous->tLast, c.tFirst)) {
            // Smaller y is higher up. If the previous column spans y = 10 to 20 and this one 25 to
            // 30, the line goes from 20 to 25, the shortest link between them. Spans that overlap
            // need none.
            const double prevTop = y(previous->max), prevBottom = y(previous->min);
            if (prevBottom < top) lines.emplace_back(QPointF(x - 1, prevBottom), QPointF(x, top));
            else if (prevTop > bottom) lines.emplace_back(QPointF(x - 1, prevTop), QPointF(x, bottom));
        }
        previous = &c;
    }
    if (width > 0 && height > 0) {
        QImage columns(width, height, QImage::Format_ARGB32_Premultiplied);
        // The image's format holds colours already multiplied by their alpha, so a translucent
        // lane colour must be converted first.
        const QRgb color = qPremultiply(lane.color.rgba());
        for (int row = 0; row < height; ++row) {
            QRgb* pixel = reinterpret_cast<QRgb*>(columns.scanLine(row));
            // A new QImage has undefined contents, so each pixel is written; 0 is transparent and
            // lets the grid show through.
            for (int j = 0; j < width; ++j) pixel[j] = from[size_t(j)] <= row && row <= to[size_t(j)] ? color : 0;
        }
        p.drawImage(area.topLeft(), columns);
    }
    p.drawLines(lines.data(), int(lines.size()));
    p.drawPoints(points.data(), int(points.size()));
}

void TPlotWidget::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 units. Two notches give a factor of 0.64, and the finer steps of a
    // touchpad give fractions of a notch.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    range_.ZoomAt(TimeAt(event->position().x()), std::pow(0.8, steps));
    emit RangeChanged();
    update();
}

void TPlotWidget::mousePressEvent(QMouseEvent* event) {
    pressAt_ = event->pos();
    dragNow_ = event->pos();
    // Ends the previous run, so this drag gets a history entry of its own even right after another
    // pan.
    range_.EndGesture();
    pressRange_ = range_.Current();
    // A drag with the right button or Ctrl: a rectangle to zoom into.
    rectangle_ = event->button() == Qt::RightButton || (event->modifiers() & Qt::ControlModifier);
    panning_ = false;
}

void TPlotWidget::mouseMoveEvent(QMouseEvent* event) {
    emit PointerAt(TimeAt(event->position().x()));
    if (!pressAt_) return;
    dragNow_ = event->pos();
    // Up to 3 pixels of movement still count as a click. Once panning has begun it goes on, even
    // if the pointer returns to where it was pressed.
    if (!rectangle_ && (panning_ || (event->pos() - *pressAt_).manhattanLength() > 3)) {
        panning_ = true;
        const double dx = event->position().x() - pressAt_->x();
        // Reckoned from the range at the press, not the last move, so rounding does not build up.
        // With 10 s over 1000 columns, dragging 100 pixels right shows a range 1 s earlier.
        range_.PanTo({pressRange_.t0 - dx / Columns() * pressRange_.Span(), pressRange_.t1 - dx / Columns() * pressRange_.Span()});
        emit RangeChanged();
    }
    update();
}

void TPlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    const QPoint from = *pressAt_;
    pressAt_.reset();
    if (rectangle_) {
        rectangle_ = false;
        // A narrower rectangle is dropped and the view stays. Just the horizontal extent counts;
        // the height of the rectangle has no effect.
        if (std::abs(event->pos().x() - from.x()) > 3) {
            // Both times are taken before Show, which changes the mapping they depend on.
            const double a = TimeAt(std::min(from.x(), event->pos().x())), b = TimeAt(std::max(from.x(), event->pos().x()));
            range_.Show({a, b});
            emit RangeChanged();
        }
        update();
        return;
    }
    if (!panning_) {
        // A click sets a cursor: the first, or with Shift the second.
        const double t = TimeAt(event->position().x());
        if (event->modifiers() & Qt::ShiftModifier) SetCursors(cursorA_, t);
        else SetCursors(t, cursorB_);
    }
    panning_ = false;
}

void TPlotWidget::keyPressEvent(QKeyEvent* event) {
    const TRange& r = range_.Current();
    const double middle = (r.t0 + r.t1) / 2;
    // Keys that move the view break out to the signal and repaint at the end; the other cases
    // return, so no new data is asked for when the range has not changed.
    switch (event->key()) {
    case Qt::Key_Plus:
    // The same key as plus on a US keyboard, without Shift.
    case Qt::Key_Equal: range_.ZoomAt(middle, 0.5); break;
    case Qt::Key_Minus: range_.ZoomAt(middle, 2.0); break;
    case Qt::Key_Left: range_.Pan(-0.1); break;
    case Qt::Key_Right: range_.Pan(0.1); break;
    case Qt::Key_Home:
    case Qt::Key_F: range_.Fit(); break;
    case Qt::Key_Backspace:
        if (!range_.Back()) return;
        break;
    case Qt::Key_Escape: SetCursors(std::nullopt, std::nullopt); return;
    default: QWidget::keyPressEvent(event); return;
    }
    emit RangeChanged();
    update();
}

}  // namespace kxview
