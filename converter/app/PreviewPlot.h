#pragma once
// The plot below the channel list: the selected channel's min/max envelope
// with its time axis in seconds and its value axis in the channel's unit.

#include <QWidget>

#include <functional>

#include "Preview.h"

class TPreviewPlot : public QWidget {
public:
    explicit TPreviewPlot(QWidget* parent);

    // What to show; an empty preview and no name show a hint instead.
    void Show(kxconv::TPreview preview, const QString& name, const QString& unit);
    void Clear(const QString& hint);
    // The pixel columns the curve may use: the width less the axes' margins.
    int PlotWidth() const;
    // Points drawn: a minimum and a maximum per column that has values.
    int PointCount() const { return int(2 * preview_.points.size()); }
    // The text shown instead of a curve.
    const QString& Hint() const { return hint_; }
    // Called (after a short pause) when the plot's width changed, so the
    // preview can be computed anew for it.
    std::function<void()> onResized;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect PlotArea() const;

    kxconv::TPreview preview_;
    QString name_, unit_, hint_;
    class QTimer* resizeTimer_ = nullptr;
};
