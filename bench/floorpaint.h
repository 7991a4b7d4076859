#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>

class Plotter;
class QImage;

// One major tick as the floor draws it: pixels along its axis and the label.
struct FloorTick
{
    int pos = 0;        // pixels from the min end of the axis
    int labelPos = 0;   // pixels, where the label's extent begins
    int labelSize = -1; // pixels, label width; -1 for a tick without label
    QString label;
};

// Everything the floor needs to draw one chart frame, as plain numbers and
// texts: no widget, no axis scale, no layout. The data mapping is the bare
// linear formula the chart's scales apply.
struct FloorChart
{
    int width = 0;       // pixels
    int height = 0;      // pixels
    int leftMargin = 30; // pixels left of the y axis
    QFont font;          // tick labels, unit labels, metrics of the title box
    QColor ink;          // the default pen: tick marks, axis lines, texts
    QColor background;   // the window colour behind the whole frame
    QColor color;        // curve; the fill takes a quarter of its alpha
    QString title;
    QString xUnitLabel;
    QString yUnitLabel;
    QList<int> xMinorTicks; // pixels along the x axis
    QList<int> yMinorTicks; // pixels along the y axis
    QList<FloorTick> xTicks;
    QList<FloorTick> yTicks;
    double xMin = 0;  // raw value at pixel 0 of the x axis
    double xSpan = 1; // raw, > 0
    int xLength = 1;  // pixels along the x axis
    double yMin = 0;
    double ySpan = 1;
    int yLength = 1;
};

// The frame a chart widget would draw now, copied out of it once, before
// any timing.
FloorChart floorChartOf(const Plotter &plot);

// Draws the very primitives a Plotter paints for this chart and these
// points, in the same order, with the same pens, brushes, fonts,
// antialiasing and clip, straight into the image.
void paintFloor(QImage &image, const FloorChart &chart, const QList<QPointF> &points);
