/*
 * Paints one channel's ready-made min/max columns with a frame, a title and axis labels, or a hint
 * text when there is no curve. Show and Clear replace preview, name, unit and hint together and
 * request a repaint, and paintEvent only reads that state. The points are tied to pixel columns,
 * so a resize does not stretch the curve: after a pause onResized lets the owner compute a new
 * preview for PlotWidth and pass it to Show.
 */
#include "PreviewPlot.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kLeft = 64, kRight = 8, kTop = 18, kBottom = 18;

QString Number(double value) { return QString::number(value, 'g', 6); }

}  // namespace

TPreviewPlot::TPreviewPlot(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(90);
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    // Each resize event restarts the single shot, so dragging the window's edge leads to one call,
    // 120 ms after the last event.
    resizeTimer_->setInterval(120);
    connect(resizeTimer_, &QTimer::timeout, this, [this] {
        if (onResized) onResized();
    });
    Clear("Select a channel to see its curve");
}

void TPreviewPlot::Show(kxconv::TPreview preview, const QString& name, const QString& unit) {
    preview_ = std::move(preview);
    name_ = name;
    unit_ = unit;
    hint_ = preview_.points.empty() ? "No values to show" : QString();
    update();
}

void TPreviewPlot::Clear(const QString& hint) {
    preview_ = {};
    name_.clear();
    unit_.clear();
    hint_ = hint;
    update();
}

QRect TPreviewPlot::PlotArea() const { return rect().adjusted(kLeft, kTop, -kRight, -kBottom); }

// The margins take 72 pixels, so a widget 60 wide would give -12; callers get at least one column.
int TPreviewPlot::PlotWidth() const { return std::max(1, PlotArea().width()); }

void TPreviewPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // After Clear there is neither a curve nor a name, so a resize has nothing to recompute.
    if (!preview_.points.empty() || !name_.isEmpty()) resizeTimer_->start();
}

void TPreviewPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect area = PlotArea();
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Text));
    if (!hint_.isEmpty()) {
        painter.drawText(area, Qt::AlignCenter, hint_);
        // With a name but no points, the title is still painted beside the hint.
        if (name_.isEmpty()) return;
    }
    painter.drawText(QRect(kLeft, 0, width() - kLeft, kTop), Qt::AlignLeft | Qt::AlignVCenter,
                     name_ + (unit_.isEmpty() ? QString() : " [" + unit_ + "]") +
                         (preview_.fromBlocks ? "  (block statistics)" : QString()));
    if (preview_.points.empty()) return;
    double low = preview_.low, high = preview_.high;
    // Widening also keeps y below from dividing by zero: a constant 5 gets the range 4 to 6.
    if (!(high > low)) {  // a constant: a line in the middle
        low -= 1;
        high += 1;
    }
    // Axes: the value range at the left (the unit is in the title, where it
    // cannot be read as a tick), seconds below.
    const QRect leftLabels(0, area.top() - 6, kLeft - 4, area.height() + 12);
    painter.drawText(leftLabels, Qt::AlignRight | Qt::AlignTop, Number(high));
    painter.drawText(leftLabels, Qt::AlignRight | Qt::AlignBottom, Number(low));
    const QRect bottom(area.left(), area.bottom() + 2, area.width(), kBottom - 2);
    painter.drawText(bottom, Qt::AlignLeft | Qt::AlignTop, Number(preview_.start) + " s");
    painter.drawText(bottom, Qt::AlignRight | Qt::AlignTop, Number(preview_.end) + " s");
    painter.drawText(bottom, Qt::AlignHCenter | Qt::AlignTop, "Seconds");

    // Pixel rows grow downward: low lands on the area's bottom row, high on its top row.
    const auto y = [&](double v) { return area.bottom() - (v - low) / (high - low) * (area.height() - 1); };
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    // One vertical stroke per column from its minimum to its maximum, joined
    // to the column before unless storing stopped between them.
    const kxconv::TPreviewPoint* before = nullptr;
    for (const kxconv::TPreviewPoint& p : preview_.points) {
        const double x = area.left() + p.column + 0.5;
        painter.drawLine(QPointF(x, y(p.minimum)), QPointF(x, y(p.maximum)));
        // Samples taken when something happened: nothing is known between them.
        if (preview_.separatePoints) {
            // The box reaches one pixel beyond the stroke at both ends, so a single value still
            // shows as a mark.
            painter.drawRect(QRectF(x - 1, y(p.maximum) - 1, 2, y(p.minimum) - y(p.maximum) + 2));
            continue;
        }
        if (before != nullptr && !p.gapBefore) {
            const double xb = area.left() + before->column + 0.5;
            // Join the ranges where they are nearest: a continuous curve.
            const double from = std::clamp(p.minimum, before->minimum, before->maximum);
            // After a column of 2 to 5, one of 7 to 9 is joined from 5 to 7; one of 3 to 9
            // overlaps and is joined level at 3.
            const double to = std::clamp(from, p.minimum, p.maximum);
            painter.drawLine(QPointF(xb, y(from)), QPointF(x, y(to)));
        }
        before = &p;
    }
}
