#pragma once

#include "plotscale.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

class ChartPalette;
class QPainter;
struct DevicePixels;

using PointSeries = QList<QPointF>; // oldest first, implicitly shared

// A line chart with two labelled axes, a title and one filled curve. It keeps
// both axes fitted to its size: x spans the columns from leftMargin to the
// right edge, y the rows from 5 down to 21 above the bottom edge.
class Plotter : public QWidget
{
    Q_OBJECT
public:
    explicit Plotter(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setXRange(double min, double max, ScaleUnit unit);
    void setYRange(double min, double max, ScaleUnit unit);
    void setColor(const QColor &color);
    void setLeftMargin(int pixels);
    void setData(const PointSeries &series);
    void setData(const double *x, const double *y, int count);

    // Read access for owners and tests.
    const PlotScale &horizontalScale() const { return xScale; }
    const PlotScale &verticalScale() const { return yScale; }
    const PointSeries &series() const { return points; }
    QColor curveColor() const { return color; }
    QColor shownCurveColor() const; // as painted under the current palette
    QString chartTitle() const { return title; }
    int leftMarginWidth() const { return leftMargin; }
    // The newest point's value as the y axis labels it; empty without points.
    QString newestValueText() const;
    // A word about the values that is read after the newest one ("veraltet"
    // while no reports come); empty: none. It is not drawn.
    void setValueNote(const QString &note) { valueNote = note; }
    QString newestValueNote() const { return valueNote; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateXTickCounts();
    void updateYTickCounts();
    void fitAxesToSize();
    void updateOpaquePainting();
    void paintDeviceFrame(QPainter &painter, const DevicePixels &device, const ChartPalette &colors);
    QString pointTextAt(const QPoint &pos) const;
    PlotScale xScale;    // horizontal axis, length width() - leftMargin pixels
    PlotScale yScale;    // vertical axis, length height() - 25 pixels
    int leftMargin = 30; // pixels left of the y axis, for its tick labels
    PointSeries points;  // the curve, shared with the caller's series
    QColor color;        // curve colour; the fill uses a quarter of its alpha
    QString title;       // bold, centred above the plot; empty: none
    QString valueNote;   // read after the newest value, not drawn; empty: none
};
