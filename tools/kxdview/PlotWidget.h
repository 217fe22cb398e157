#pragma once
// The plot: the shown channels in lanes over one time axis (or all in one
// lane), each pixel column its exact minimum-to-maximum line, samples as
// points (joined by lines for synchronous channels) when the view holds few,
// storing gaps empty, events as marked lines, a text channel's values as
// labels, and two cursors. Gestures move the view range it is given.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ViewRange.h"
#include "ViewWorker.h"

namespace kxview {

struct TLane {
    int32_t index = 0;
    QString name, unit;
    bool asynchronous = false, text = false;
    QColor color;
    TLaneData data;
};

struct TMarker {
    double time = 0;
    QString text;
};

class TPlotWidget final : public QWidget {
    Q_OBJECT
public:
    explicit TPlotWidget(TViewRange& range, QWidget* parent = nullptr);

    void SetLanes(std::vector<TLane> lanes);
    std::vector<TLane>& Lanes() { return lanes_; }
    void SetEvents(std::vector<TMarker> events) { events_ = std::move(events); update(); }
    // Storing intervals: samples of different ones are not joined.
    void SetIntervals(std::vector<std::pair<double, double>> intervals) { intervals_ = std::move(intervals); }
    void SetOneLane(bool one);
    // Columns the data area has: what an envelope is asked for.
    int Columns() const;
    // The time at a pixel of the widget, and the pixel of a time.
    double TimeAt(double x) const;
    double XOf(double t) const;
    std::optional<double> CursorA() const { return cursorA_; }
    std::optional<double> CursorB() const { return cursorB_; }
    void SetCursors(std::optional<double> a, std::optional<double> b);

    static constexpr int kLeft = 110, kRight = 12, kTop = 8, kBottom = 28;  // margins, pixels

signals:
    // The view range changed by a gesture: new data is wanted.
    void RangeChanged();
    void PointerAt(double time);
    void CursorsChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override { emit RangeChanged(); }

private:
    void PaintLane(QPainter& p, const TLane& lane, const QRect& area, double low, double high, bool labels);
    bool SameInterval(double a, double b) const;
    QRect DataArea() const;

    TViewRange& range_;
    std::vector<TLane> lanes_;
    std::vector<TMarker> events_;
    std::vector<std::pair<double, double>> intervals_;
    bool oneLane_ = false;
    std::optional<double> cursorA_, cursorB_;
    // A press: where, and whether it became a pan or a rectangle.
    std::optional<QPoint> pressAt_;
    bool panning_ = false, rectangle_ = false;
    QPoint dragNow_;
    TRange pressRange_;
};

}  // namespace kxview
