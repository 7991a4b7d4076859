#include "plotter.h"
#include "chartpalette.h"
#include "plotteraccessible.h"

#include "devicepixels.h"
#include "fillbelow.h"
#include "gridlines.h"

#include <cmath>
#include <optional>
#include <utility>

#include <QAccessible>
#include <QBrush>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLine>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QToolTip>

namespace {

// Tick counts for an axis of the given pixels with one major interval per
// pixelsPerInterval: finer minor subdivisions where the intervals are wider.
void fitTickCounts(PlotScale &scale, int pixels, int pixelsPerInterval)
{
    const int majorCount = pixels / pixelsPerInterval;
    int minorCount = 0;
    if (majorCount >= 1) {
        const int c = (pixels / majorCount) / 10;
        if (c >= 8)
            minorCount = 10;
        else if (c >= 4)
            minorCount = 5;
        else
            minorCount = 2;
    }
    scale.setTickCounts(majorCount, minorCount);
}

} // namespace

Plotter::Plotter(QWidget *parent)
    : QWidget(parent)
{
    PlotterAccessible::install();
    xScale.horizontal = 1;
    xScale.unit = UnitNone;
    updateXTickCounts();
    xScale.setRange(0.0, 10.0);
    xScale.setLength(width() - leftMargin);

    yScale.unit = UnitNone;
    updateYTickCounts();
    yScale.setRange(0.0, 10.0);
    yScale.setLength(height() - 25);

    setData(nullptr, nullptr, 0);
    color = Qt::blue;
    updateOpaquePainting();
}

void Plotter::setTitle(const QString &title)
{
    this->title = title;
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void Plotter::setXRange(double min, double max, ScaleUnit unit)
{
    xScale.unit = unit;
    updateXTickCounts();
    xScale.setRange(min, max);
    xScale.setLength(width() - leftMargin);
}

void Plotter::setYRange(double min, double max, ScaleUnit unit)
{
    yScale.unit = unit;
    updateYTickCounts();
    yScale.setRange(min, max);
    yScale.setLength(height() - 25);
}

void Plotter::setColor(const QColor &color)
{
    this->color = color;
    update();
}

QColor Plotter::shownCurveColor() const
{
    return ChartPalette(palette()).curve(color);
}

void Plotter::setLeftMargin(int pixels)
{
    leftMargin = pixels;
    fitAxesToSize();
    update();
}

void Plotter::setData(const PointSeries &series)
{
    points = series;
    update();
    // The description is built only when assistive technology asks for it;
    // without one listening this is a single flag test per report. A screen
    // reader speaks each change of the focused object's description, which
    // would read out a focused chart once a second: it hears of the change
    // only while the chart has no focus, and reads the value when the chart
    // gets the focus or the user asks for it.
    if (QAccessible::isActive() && !hasFocus()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void Plotter::setData(const double *x, const double *y, int count)
{
    points.clear();
    if (count > 0) {
        points.reserve(count);
        for (int i = 0; i < count; ++i)
            points.append(QPointF(x[i], y[i]));
    }
    update();
}

QString Plotter::newestValueText() const
{
    return points.isEmpty() ? QString() : yScale.formatQuantity(points.constLast().y());
}

bool Plotter::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::StyleChange:
        updateOpaquePainting();
        return QWidget::event(event);
    case QEvent::ToolTip:
        break;
    default:
        return QWidget::event(event);
    }
    const auto *help = static_cast<QHelpEvent *>(event);
    const QString text = pointTextAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
}

// "-23 s: 1.5 KiByte/s" for the point nearest to pos inside the plot area,
// each number as its axis labels it. Nearest by column first: a chart of
// ages is read across, so the pointer picks an age and, where several points
// share its column, the one closest in height.
QString Plotter::pointTextAt(const QPoint &pos) const
{
    const int axisRow = height() - 21;
    if (points.isEmpty() || pos.x() < leftMargin || pos.x() >= width() || pos.y() < 5 || pos.y() > axisRow)
        return QString();
    const QPointF *nearest = nullptr;
    qint64 bestDx = 0;
    qint64 bestDy = 0;
    for (const QPointF &p : std::as_const(points)) {
        const qint64 dx = qAbs(qint64(leftMargin) + xScale.toPixel(p.x()) - pos.x());
        const qint64 dy = qAbs(qint64(axisRow) - yScale.toPixel(p.y()) - pos.y());
        if (!nearest || dx < bestDx || (dx == bestDx && dy < bestDy)) {
            nearest = &p;
            bestDx = dx;
            bestDy = dy;
        }
    }
    return xScale.formatQuantity(nearest->x()) + QStringLiteral(": ") + yScale.formatQuantity(nearest->y());
}

// Qt paints a widget's parents under it unless the widget covers itself. The
// plot area covers nearly all of a chart, so in a 3840 x 2100 window one
// report wrote some 30 MB of window background only to paint over it. The
// chart takes over its margins where it can paint exactly what Qt would have
// put there: a plain opaque colour, the Window brush of the window (or of the
// nearest parent that fills its own background), and no styled background
// (style sheets) on the way up.
void Plotter::updateOpaquePainting()
{
    const QBrush &own = palette().brush(QPalette::Window);
    bool same = own.style() == Qt::SolidPattern && own.isOpaque();
    for (const QWidget *w = parentWidget(); same && w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_StyledBackground)) {
            same = false;
        } else if (w->autoFillBackground()) {
            same = w->palette().brush(w->backgroundRole()) == own;
            break;
        } else if (w->isWindow()) {
            same = w->palette().brush(QPalette::Window) == own;
            break;
        }
    }
    setAttribute(Qt::WA_OpaquePaintEvent, same);
}

void Plotter::resizeEvent(QResizeEvent *)
{
    fitAxesToSize();
}

// Both axes anew for the current size and margin: tick counts first, so that
// each setLength lays its axis out once with everything new.
void Plotter::fitAxesToSize()
{
    updateXTickCounts();
    updateYTickCounts();
    xScale.setLength(width() - leftMargin);
    yScale.setLength(height() - 25);
}

void Plotter::updateXTickCounts()
{
    fitTickCounts(xScale, width(), 50);
}

void Plotter::updateYTickCounts()
{
    fitTickCounts(yScale, height(), 15);
}

void Plotter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int m = leftMargin;
    const QFontMetrics fm = fontMetrics();
    const int asc = fm.ascent();
    const int fh = fm.height();
    // The x axis lies on row h - 21 and the plot's top row is 5.
    const int axisRow = h - 21;

    const ChartPalette colors(palette());
    const QPen minorGridPen(colors.grid, 0, Qt::DotLine);
    const QPen majorGridPen(colors.grid, 0, Qt::SolidLine);
    // Where the painter scales, the solid lines are laid on whole device
    // pixels (DevicePixels) and filled as device rectangles in the colour
    // of the pen they stand for; texts, boxes and the curve stay the
    // painter's.
    const std::optional<DevicePixels> device = DevicePixels::of(painter);
    if (device) {
        paintDeviceFrame(painter, *device, colors);
    } else {
        // The rectangle runs past the right edge, so the plot area reaches
        // the last column whatever the margin.
        const QRect plotRect(m + 1, 5, w - m - 1, h - 25);
        if (testAttribute(Qt::WA_OpaquePaintEvent)) {
            for (const QRect &band : QRegion(rect()).subtracted(plotRect))
                painter.fillRect(band, palette().brush(QPalette::Window));
        }
        painter.save();
        painter.setPen(colors.plotArea);
        painter.setBrush(colors.plotArea);
        painter.drawRect(m + 1, 5, w - 1, h - 26);
        painter.restore();
    }

    painter.save();
    painter.setPen(minorGridPen);
    drawDottedGrid(painter, m, xScale.minorTicks, 5, axisRow - 1, axisRow, yScale.minorTicks, m + 1, w - 1);
    painter.restore();

    // Device rectangles of the solid lines where the painter scales.
    const QColor ink = painter.pen().color();
    const int thick = device ? device->thickness : 1;
    const int deviceAxisRow = device ? device->row(axisRow) : 0;
    const int deviceAxisColumn = device ? device->column(m) : 0;
    const int deviceTop = device ? device->row(5) : 0;
    const int deviceRight = device ? int(std::ceil(device->scale * w + device->dx)) : 0;

    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        const int tickEnd = device->row(h - 17);
        for (int q : xScale.minorTicks)
            fillDeviceRect(painter,
                           QRect(device->column(m + q), deviceAxisRow + thick, thick, tickEnd - deviceAxisRow - thick),
                           ink);
    } else {
        for (int q : xScale.minorTicks)
            painter.drawLine(m + q, h - 20, m + q, h - 18);
    }

    for (const TickMark &t : xScale.ticks) {
        const int x = m + t.pos;
        if (device) {
            const DeviceCoordinates inDevicePixels(painter);
            const int column = device->column(x);
            fillDeviceRect(painter, QRect(column, deviceTop, 1, deviceAxisRow - deviceTop), colors.grid);
            fillDeviceRect(painter, QRect(column, deviceAxisRow, thick, device->row(h - 14) - deviceAxisRow), ink);
        } else {
            painter.save();
            painter.setPen(majorGridPen);
            drawGridLine(painter, QLine(x, axisRow - 1, x, 5));
            painter.restore();
            painter.drawLine(x, axisRow, x, h - 15);
        }
        if (t.labelSize >= 0) {
            int lx = m + t.labelPos;
            // The right-most label would be cut at the edge: it is moved in,
            // so that it ends one column past the edge.
            if (lx + t.labelSize - 1 > w - 1)
                lx = w - t.labelSize + 1;
            painter.drawText(lx, h - 5, t.label);
        }
    }

    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        const int tickStart = device->column(m - 3);
        for (int q : yScale.minorTicks)
            painter.fillRect(QRect(tickStart, device->row(axisRow - q), deviceAxisColumn - tickStart, thick), ink);
    } else {
        for (int q : yScale.minorTicks)
            painter.drawLine(m - 3, axisRow - q, m, axisRow - q);
    }

    for (const TickMark &t : yScale.ticks) {
        const int y = axisRow - t.pos;
        // Without a label the tick is shorter than a minor one.
        const int reach = t.labelSize < 0 ? 2 : 5;
        if (device) {
            const DeviceCoordinates inDevicePixels(painter);
            const int row = device->row(y);
            const int gridStart = deviceAxisColumn + thick;
            painter.fillRect(QRect(gridStart, row, deviceRight - gridStart, 1), colors.grid);
            const int tickStart = device->column(m - reach);
            painter.fillRect(QRect(tickStart, row, deviceAxisColumn - tickStart, thick), ink);
        } else {
            painter.save();
            painter.setPen(majorGridPen);
            drawGridLine(painter, QLine(m + 1, y, w - 1, y));
            painter.restore();
            painter.drawLine(m - reach, y, m, y);
        }
        if (t.labelSize >= 0) {
            // labelPos is the tick minus half an ascent, so the baseline lies
            // half an ascent below the tick's row and the text is centred on it.
            const int lx = qMax(0, m - t.labelSize - 7);
            painter.drawText(lx, axisRow - t.labelPos, t.label);
        }
    }

    if (device) {
        const DeviceCoordinates inDevicePixels(painter);
        painter.fillRect(QRect(deviceAxisColumn, deviceAxisRow, deviceRight - deviceAxisColumn, thick), ink);
        fillDeviceRect(painter, QRect(deviceAxisColumn, deviceTop, thick, deviceAxisRow + thick - deviceTop), ink);
    } else {
        painter.drawLine(m, axisRow, w - 1, axisRow);
        painter.drawLine(m, 5, m, axisRow);
    }

    const int xUnitWidth = fm.horizontalAdvance(xScale.unitLabel);
    const int yUnitWidth = fm.horizontalAdvance(yScale.unitLabel);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.labelBox);
    if (!xScale.unitLabel.isEmpty())
        painter.drawRect(w - xUnitWidth - 6, h - asc - 25, xUnitWidth + 2, fh);
    if (!yScale.unitLabel.isEmpty())
        painter.drawRect(m + 5, 8, yUnitWidth + 1, fh);
    painter.restore();
    // Texts on the label boxes stand on the plot area's colour, so they take
    // its text colour; the tick labels outside keep the window's.
    painter.save();
    painter.setPen(colors.labelText);
    if (!xScale.unitLabel.isEmpty())
        painter.drawText(w - xUnitWidth - 5, h - 25, xScale.unitLabel);
    if (!yScale.unitLabel.isEmpty())
        painter.drawText(m + 6, asc + 8, yScale.unitLabel);
    painter.restore();

    if (!title.isEmpty()) {
        QFont bold;
        bold.setWeight(QFont::Bold);
        const QFont previous = painter.font();
        painter.setFont(bold);
        // Centred with the regular font's width: the bold text may run a few
        // pixels past its box on the right.
        const int wt = fm.horizontalAdvance(title);
        const int l = (w - m - wt) / 2;
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.labelBox);
        painter.drawRect(m + l - 1, 7, wt + 2, fh);
        painter.restore();
        painter.save();
        painter.setPen(colors.labelText);
        painter.drawText(m + l, asc + 8, title);
        painter.restore();
        painter.setFont(previous);
    }

    QPolygon curve;
    curve.reserve(points.size() + 2);
    for (const QPointF &p : std::as_const(points))
        curve.append(QPoint(m + xScale.toPixel(p.x()), axisRow - yScale.toPixel(p.y())));
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor curveColor = colors.curve(color);
    painter.setPen(QPen(curveColor, 0));
    // Four rows below the x axis stay inside, so a curve along the minimum
    // keeps its antialiased lower half.
    painter.setClipRect(m, 5, w - 1, h - 21, Qt::ReplaceClip);
    if (curve.size() >= 2)
        painter.drawPolyline(curve);

    if (!points.isEmpty()) {
        QColor fill = curveColor;
        fill.setAlpha(curveColor.alpha() / 4);
        painter.setPen(QColor(Qt::transparent));
        painter.setBrush(fill);
        // Drawn after the line and over it.
        fillBelow(painter, curve, w - 1, axisRow, axisRow - 5, m);
    }
}

// The plot area and, where the chart paints them itself, its margins, in
// device pixels: the plot area from the y axis's first column and row 5 to
// the right edge and the x axis's last row, so that the axes, drawn later,
// lie on it and no device row between the axis and the margin is left to
// whatever the window held.
void Plotter::paintDeviceFrame(QPainter &painter, const DevicePixels &device, const ChartPalette &colors)
{
    const QRect all = QRectF(device.dx, device.dy, device.scale * width(), device.scale * height()).toAlignedRect();
    const QRect plot(QPoint(device.column(leftMargin), device.row(5)),
                     QPoint(all.right(), device.row(height() - 21) + device.thickness - 1));
    const DeviceCoordinates inDevicePixels(painter);
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        for (const QRect &band : QRegion(all).subtracted(plot))
            painter.fillRect(band, palette().brush(QPalette::Window));
    }
    painter.fillRect(plot, colors.plotArea);
}
