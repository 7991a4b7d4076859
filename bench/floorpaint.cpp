/*
 * Copies a chart's layout, ticks, colours and texts into a plain FloorChart, then paints one frame
 * from it with raw QPainter calls. The frame is built back to front: margins and white plot area,
 * dotted grid, ticks with solid grid lines and labels, axes, unit labels, title, and last the
 * clipped curve with its fill. Horizontal positions count from the left margin and vertical ones
 * upward from the axis row. Straight lines and ticks have two routes, logical coordinates for an
 * unscaled painter and whole device pixels for a scaled one.
 */
#include "floorpaint.h"

#include "devicepixels.h"
#include "fillbelow.h"
#include "gridlines.h"
#include "plotter.h"

#include <cmath>
#include <optional>

#include <QFontMetrics>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPolygon>
#include <QRegion>

namespace {

// FloorTick is filled by position, so this order must match its declaration. Swapping pos and
// labelPos, both int, would still compile.
QList<FloorTick> floorTicks(const QList<TickMark> &ticks)
{
    QList<FloorTick> result;
    for (const TickMark &t : ticks)
        result.append(FloorTick {t.pos, t.labelPos, t.labelSize, t.label});
    return result;
}

} // namespace

// Tick positions and axis lengths are copied as finished pixel numbers, so a changed size or range
// needs a new FloorChart. The curve's points are not part of it; paintFloor takes them separately.
FloorChart floorChartOf(const Plotter &plot)
{
    const PlotScale &x = plot.horizontalScale();
    const PlotScale &y = plot.verticalScale();
    FloorChart chart;
    chart.width = plot.width();
    chart.height = plot.height();
    chart.leftMargin = plot.leftMarginWidth();
    chart.font = plot.font();
    chart.ink = plot.palette().color(QPalette::WindowText);
    chart.background = plot.palette().color(QPalette::Window);
    chart.color = plot.curveColor();
    chart.title = plot.chartTitle();
    chart.xUnitLabel = x.unitLabel;
    chart.yUnitLabel = y.unitLabel;
    chart.xMinorTicks = x.minorTicks;
    chart.yMinorTicks = y.minorTicks;
    chart.xTicks = floorTicks(x.ticks);
    chart.yTicks = floorTicks(y.ticks);
    chart.xMin = x.min;
    chart.xSpan = x.span;
    chart.xLength = x.length;
    chart.yMin = y.min;
    chart.ySpan = y.span;
    chart.yLength = y.length;
    return chart;
}

void paintFloor(QImage &image, const FloorChart &c, const QList<QPointF> &points)
{
    QPainter painter(&image);
    const int w = c.width;
    const int h = c.height;
    const int m = c.leftMargin;
    const int axisRow = h - 21;
    painter.setFont(c.font);
    // Taken after setFont, because the metrics describe the font set at that moment.
    const QFontMetrics fm = painter.fontMetrics();
    const int asc = fm.ascent();
    const int fh = fm.height();
    // The pen a painter on a widget starts with: one logical pixel wide, so
    // that a scaled painter widens it as it widens the chart's own lines.
    const QPen ink(c.ink);
    // Width 0 makes a cosmetic pen, one device pixel wide at any scale, whereas the ink pen grows
    // with the scale.
    const QPen minorGrid(Qt::lightGray, 0, Qt::DotLine);
    const QPen majorGrid(Qt::lightGray, 0, Qt::SolidLine);
    const QColor labelBox(255, 255, 255, 160);

    // Where the painter scales, the chart lays its plot area, solid lines,
    // tick marks and axes on whole device pixels, as device rectangles.
    const std::optional<DevicePixels> device = DevicePixels::of(painter);
    if (device) {
        const QRect all = QRectF(device->dx, device->dy, device->scale * w, device->scale * h).toAlignedRect();
        // Both corners are inclusive, so the last row is the bottom row of the axis line,
        // thickness - 1 below its first.
        const QRect plot(QPoint(device->column(m), device->row(5)),
                         QPoint(all.right(), device->row(axisRow) + device->thickness - 1));
        const DeviceCoordinates inDevicePixels(painter);
        for (const QRect &band : QRegion(all).subtracted(plot))
            painter.fillRect(band, c.background);
        painter.fillRect(plot, Qt::white);
    } else {
        // The chart is opaque and fills its margins around the plot area itself.
        for (const QRect &band : QRegion(0, 0, w, h).subtracted(QRect(m + 1, 5, w - m - 1, h - 25)))
            painter.fillRect(band, c.background);
        // With a one-pixel pen drawRect covers one row more than its height. For h = 221 the
        // height is 195 and rows 5 to 200 turn white, the same rows left out of the background
        // above.
        painter.setPen(Qt::white);
        painter.setBrush(Qt::white);
        painter.drawRect(m + 1, 5, w - 1, h - 26);
        painter.setBrush(Qt::NoBrush);
    }

    painter.setPen(minorGrid);
    // The chart's own routine for the dotted lines.
    drawDottedGrid(painter, m, c.xMinorTicks, 5, axisRow - 1, axisRow, c.yMinorTicks, m + 1, w - 1);

    painter.setPen(ink);
    // These values are read only in the device branches, so the fallbacks for an unscaled painter
    // never reach the image.
    const int thick = device ? device->thickness : 1;
    const int deviceAxisRow = device ? device->row(axisRow) : 0;
    const int deviceAxisColumn = device ? device->column(m) : 0;
    const int deviceTop = device ? device->row(5) : 0;
    // Exclusive right edge, rounded up so that a partly covered last column is included: 401
    // pixels at scale 1.25 with no offset give 501.25, hence 502.
    const int deviceRight = device ? int(std::ceil(device->scale * w + device->dx)) : 0;
    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        // First row after the tick: the logical branch ends on row h - 18 inclusive, so the device
        // rectangle stops where h - 17 begins.
        const int tickEnd = device->row(h - 17);
        for (int q : c.xMinorTicks)
            fillDeviceRect(painter,
                           QRect(device->column(m + q), deviceAxisRow + thick, thick, tickEnd - deviceAxisRow - thick),
                           c.ink);
    } else {
        for (int q : c.xMinorTicks)
            painter.drawLine(m + q, h - 20, m + q, h - 18);
    }

    for (const FloorTick &t : c.xTicks) {
        const int x = m + t.pos;
        if (device) {
            // The block ends this object's life before the label is drawn, since the label is
            // placed in logical coordinates.
            const DeviceCoordinates inDevicePixels(painter);
            const int column = device->column(x);
            fillDeviceRect(painter, QRect(column, deviceTop, 1, deviceAxisRow - deviceTop), majorGrid.color());
            fillDeviceRect(painter, QRect(column, deviceAxisRow, thick, device->row(h - 14) - deviceAxisRow), c.ink);
        } else {
            painter.setPen(majorGrid);
            drawGridLine(painter, QLine(x, axisRow - 1, x, 5));
            // Ink has to be restored here, because the label below takes its colour from the
            // current pen.
            painter.setPen(ink);
            painter.drawLine(x, axisRow, x, h - 15);
        }
        if (t.labelSize >= 0) {
            int lx = m + t.labelPos;
            if (lx + t.labelSize - 1 > w - 1)
                lx = w - t.labelSize + 1;
            painter.drawText(lx, h - 5, t.label);
        }
    }

    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        const int tickStart = device->column(m - 3);
        for (int q : c.yMinorTicks)
            painter.fillRect(QRect(tickStart, device->row(axisRow - q), deviceAxisColumn - tickStart, thick), c.ink);
    } else {
        for (int q : c.yMinorTicks)
            painter.drawLine(m - 3, axisRow - q, m, axisRow - q);
    }

    for (const FloorTick &t : c.yTicks) {
        const int y = axisRow - t.pos;
        // A tick without a label reaches 2 pixels left of the axis, a labelled one 5.
        const int reach = t.labelSize < 0 ? 2 : 5;
        if (device) {
            const DeviceCoordinates inDevicePixels(painter);
            const int row = device->row(y);
            const int gridStart = deviceAxisColumn + thick;
            painter.fillRect(QRect(gridStart, row, deviceRight - gridStart, 1), majorGrid.color());
            const int tickStart = device->column(m - reach);
            painter.fillRect(QRect(tickStart, row, deviceAxisColumn - tickStart, thick), c.ink);
        } else {
            painter.setPen(majorGrid);
            drawGridLine(painter, QLine(m + 1, y, w - 1, y));
            painter.setPen(ink);
            painter.drawLine(m - reach, y, m, y);
        }
        if (t.labelSize >= 0)
            painter.drawText(qMax(0, m - t.labelSize - 7), axisRow - t.labelPos, t.label);
    }

    // The axes come after grid and ticks, so they cover the places where those meet them.
    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        painter.fillRect(QRect(deviceAxisColumn, deviceAxisRow, deviceRight - deviceAxisColumn, thick), c.ink);
        fillDeviceRect(painter, QRect(deviceAxisColumn, deviceTop, thick, deviceAxisRow + thick - deviceTop), c.ink);
    } else {
        painter.drawLine(m, axisRow, w - 1, axisRow);
        painter.drawLine(m, 5, m, axisRow);
    }

    const int xUnitWidth = fm.horizontalAdvance(c.xUnitLabel);
    const int yUnitWidth = fm.horizontalAdvance(c.yUnitLabel);
    // The boxes are translucent, alpha 160 of 255, and go over the finished grid so that it shows
    // only faintly behind the texts. Without a pen they cover exactly their stated size.
    painter.setPen(Qt::NoPen);
    painter.setBrush(labelBox);
    if (!c.xUnitLabel.isEmpty())
        painter.drawRect(w - xUnitWidth - 6, h - asc - 25, xUnitWidth + 2, fh);
    if (!c.yUnitLabel.isEmpty())
        painter.drawRect(m + 5, 8, yUnitWidth + 1, fh);
    painter.setPen(ink);
    painter.setBrush(Qt::NoBrush);
    if (!c.xUnitLabel.isEmpty())
        painter.drawText(w - xUnitWidth - 5, h - 25, c.xUnitLabel);
    if (!c.yUnitLabel.isEmpty())
        painter.drawText(m + 6, asc + 8, c.yUnitLabel);

    if (!c.title.isEmpty()) {
        const int wt = fm.horizontalAdvance(c.title);
        // Centres the title between the axis and the right edge: w = 400, m = 60 and wt = 100 give
        // l = 120, so the text starts at column 180.
        const int l = (w - m - wt) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(labelBox);
        painter.drawRect(m + l - 1, 7, wt + 2, fh);
        painter.setPen(ink);
        painter.setBrush(Qt::NoBrush);
        // A default QFont is the application's font, not c.font. It can stay set because no tick
        // or unit label follows.
        QFont bold;
        bold.setWeight(QFont::Bold);
        painter.setFont(bold);
        painter.drawText(m + l, asc + 8, c.title);
    }

    // A length of n pixels has n - 1 steps, so the top of the range lands on the last pixel. With
    // xMin 0, xSpan 10 and xLength 301, x = 5 maps to 150 and x = 10 to 300. The int cast drops
    // fractions, and both spans must be non-zero.
    const double xPixels = c.xLength - 1.0;
    const double yPixels = c.yLength - 1.0;
    QPolygon curve;
    curve.reserve(points.size() + 2);
    for (const QPointF &p : points)
        curve.append(
            QPoint(m + int((p.x() - c.xMin) / c.xSpan * xPixels), axisRow - int((p.y() - c.yMin) / c.ySpan * yPixels)));
    // Antialiasing and clip are set only now, so they leave the grid, ticks and texts above
    // untouched. The clip keeps out-of-range points from drawing left of the axis column or above
    // row 5.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(c.color, 0));
    painter.setClipRect(m, 5, w - 1, h - 21, Qt::ReplaceClip);
    if (curve.size() >= 2)
        painter.drawPolyline(curve);

    // A single point draws no line but still goes to the fill; only an empty curve ends here.
    if (curve.isEmpty())
        return;
    QColor fill = c.color;
    // Integer division: an opaque curve, alpha 255, gets a fill of alpha 63.
    fill.setAlpha(c.color.alpha() / 4);
    painter.setPen(QColor(Qt::transparent));
    painter.setBrush(fill);
    // The chart's own fill routine: the area's pieces as the chart draws them.
    fillBelow(painter, curve, w - 1, axisRow, axisRow - 5, m);
}
