#include "gridlines.h"
#include "devicepixels.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QTransform>

namespace {

// Whether a cosmetic pen's line, drawn without antialiasing, gives the
// pixels of the pen's opaque colour exactly: then an image or a rectangle of
// that colour can stand in for it.
bool plainPen(const QPainter &painter, Qt::PenStyle style)
{
    const QPen &pen = painter.pen();
    return pen.style() == style && pen.isCosmetic() && pen.widthF() <= 1 && pen.color().alpha() == 255 &&
        pen.brush().style() == Qt::SolidPattern && !painter.testRenderHint(QPainter::Antialiasing) &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0;
}

// The same through a whole-pixel shift, where the painter's pixels are the
// device's.
bool plainPixels(const QPainter &painter, Qt::PenStyle style)
{
    const QTransform toDevice = painter.deviceTransform();
    return plainPen(painter, style) && toDevice.type() <= QTransform::TxTranslate &&
        toDevice.dx() == std::floor(toDevice.dx()) && toDevice.dy() == std::floor(toDevice.dy());
}

// The dots of a cosmetic Qt::DotLine between whole pixels, drawn from its
// first end towards its second: every third pixel from the first end on,
// the second end included where it falls on one.
constexpr int dotPeriod = 3;

// The dots in the painter's own pixels: a vertical line from row top to row
// bottom in each of the columns, then a horizontal line from column left to
// column right in each of the rows. toDevice: the whole-pixel shift from the
// painter's pixels to the device's.
//
// Where the painter lets it, the dots are written straight into the image:
// the vertical lines' dots are a few in each of many rows, and an image row
// across all of them blended 3100 mostly transparent pixels for every third
// row of a chart at 1600 x 500 on a screen at 2, half of the grid's cost.
void drawDots(QPainter &painter, QRgb dot, const QList<int> &columns, int top, int bottom, const QList<int> &rows,
              int left, int right, const QPoint &toDevice)
{
    int low = left;
    int high = right;
    if (!columns.isEmpty()) {
        const auto [first, last] = std::minmax_element(columns.cbegin(), columns.cend());
        low = qMin(low, *first);
        high = qMax(high, *last);
    }
    int upper = top;
    int lower = bottom;
    if (!rows.isEmpty()) {
        const auto [first, last] = std::minmax_element(rows.cbegin(), rows.cend());
        upper = qMin(upper, *first);
        lower = qMax(lower, *last);
    }
    if (QImage *image = directPixels(painter, QRect(QPoint(low, upper), QPoint(high, lower)).translated(toDevice))) {
        // The painter holds the image unshared while it paints: its pixels
        // are written in place, without a copy.
        uchar *bits = const_cast<uchar *>(image->constBits());
        const qsizetype stride = image->bytesPerLine();
        const auto line = [&](int y) {
            return reinterpret_cast<QRgb *>(bits + (y + toDevice.y()) * stride) + toDevice.x();
        };
        if (!columns.isEmpty()) {
            for (int y = top; y <= bottom; y += dotPeriod) {
                QRgb *pixels = line(y);
                for (int x : columns)
                    pixels[x] = dot;
            }
        }
        for (int y : rows) {
            QRgb *pixels = line(y);
            for (int x = left; x <= right; x += dotPeriod)
                pixels[x] = dot;
        }
        return;
    }

    if (!columns.isEmpty()) {
        const auto [first, last] = std::minmax_element(columns.cbegin(), columns.cend());
        QImage image(*last - *first + 1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QRgb *pixels = reinterpret_cast<QRgb *>(image.scanLine(0));
        for (int x : columns)
            pixels[x - *first] = dot;
        for (int y = top; y <= bottom; y += dotPeriod)
            painter.drawImage(QPoint(*first, y), image);
    }

    if (!rows.isEmpty()) {
        QImage image(right - left + 1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QRgb *pixels = reinterpret_cast<QRgb *>(image.scanLine(0));
        for (int x = 0; x < image.width(); x += dotPeriod)
            pixels[x] = dot;
        for (int y : rows)
            painter.drawImage(QPoint(left, y), image);
    }
}

} // namespace

// Qt's dash pattern walks every pixel of a dotted line and takes a division
// for each; a grid of 3840 x 1000 pixels took 4.7 ms that way, most of a
// chart's frame at that size. The dots are the same for all lines of one
// direction, so they are drawn as images instead: one row of dots for every
// horizontal line, and for the vertical lines one row holding a dot in each
// line's column, drawn at every third row. Both images are opaque where they
// are drawn, so the pixels are the pen's colour exactly as a drawn dot.
//
// Where the painter scales, the cosmetic pen still dots every third device
// pixel, from the device pixel floor(s * v + offset) of each end: the images
// are drawn in device pixels then. Where the painter turns or stretches,
// blends, antialiases or a line runs backwards, the lines are drawn as lines.
void drawDottedGrid(QPainter &painter, int xOrigin, const QList<int> &xOffsets, int top, int bottom, int yOrigin,
                    const QList<int> &yOffsets, int left, int right)
{
    const QRgb dot = painter.pen().color().rgba();
    if (top <= bottom && left <= right && plainPixels(painter, Qt::DotLine)) {
        QList<int> columns;
        columns.reserve(xOffsets.size());
        for (int q : xOffsets)
            columns.append(xOrigin + q);
        QList<int> rows;
        rows.reserve(yOffsets.size());
        for (int q : yOffsets)
            rows.append(yOrigin - q);
        const QTransform toDevice = painter.deviceTransform();
        drawDots(painter, dot, columns, top, bottom, rows, left, right, QPoint(int(toDevice.dx()), int(toDevice.dy())));
        return;
    }
    const std::optional<DevicePixels> device = DevicePixels::of(painter);
    // A line of one pixel is a point, which the stroker places by other rules.
    if (top < bottom && left < right && device && plainPen(painter, Qt::DotLine)) {
        QList<int> columns;
        columns.reserve(xOffsets.size());
        for (int q : xOffsets)
            columns.append(device->column(xOrigin + q));
        QList<int> rows;
        rows.reserve(yOffsets.size());
        for (int q : yOffsets)
            rows.append(device->row(yOrigin - q));
        const DeviceCoordinates inDevicePixels(painter);
        drawDots(painter, dot, columns, device->row(top), device->row(bottom), rows, device->column(left),
                 device->column(right), QPoint(0, 0));
        return;
    }
    for (int q : xOffsets)
        painter.drawLine(xOrigin + q, top, xOrigin + q, bottom);
    for (int q : yOffsets)
        painter.drawLine(left, yOrigin - q, right, yOrigin - q);
}

// Qt's cosmetic stroker sets a line's pixels one by one, and the grid lines
// of a wide chart have many: at 1600 x 500 the solid lines took 7.5 million
// instructions of a 16 million instruction frame. A rectangle one pixel wide
// covers the same pixels, both ends included, and Qt fills an opaque one
// row by row with a plain store.
void drawGridLine(QPainter &painter, const QLine &line)
{
    if ((line.x1() != line.x2() && line.y1() != line.y2()) || !plainPixels(painter, Qt::SolidLine)) {
        painter.drawLine(line);
        return;
    }
    painter.fillRect(QRect(QPoint(qMin(line.x1(), line.x2()), qMin(line.y1(), line.y2())),
                           QPoint(qMax(line.x1(), line.x2()), qMax(line.y1(), line.y2()))),
                     painter.pen().color());
}
