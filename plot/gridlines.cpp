#include "gridlines.h"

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

// Whether a cosmetic pen's line, drawn without antialiasing through a
// whole-pixel shift, gives the pixels of the pen's opaque colour exactly:
// then an image or a rectangle of that colour can stand in for it.
bool plainPixels(const QPainter &painter, Qt::PenStyle style)
{
    const QPen &pen = painter.pen();
    const QTransform toDevice = painter.deviceTransform();
    return pen.style() == style && pen.isCosmetic() && pen.widthF() <= 1 && pen.color().alpha() == 255 &&
        pen.brush().style() == Qt::SolidPattern && !painter.testRenderHint(QPainter::Antialiasing) &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0 &&
        toDevice.type() <= QTransform::TxTranslate && toDevice.dx() == std::floor(toDevice.dx()) &&
        toDevice.dy() == std::floor(toDevice.dy());
}

// The dots of a cosmetic Qt::DotLine between whole pixels, drawn from its
// first end towards its second: every third pixel from the first end on,
// the second end included where it falls on one.
constexpr int dotPeriod = 3;

} // namespace

// Qt's dash pattern walks every pixel of a dotted line and takes a division
// for each; a grid of 3840 x 1000 pixels took 4.7 ms that way, most of a
// chart's frame at that size. The dots are the same for all lines of one
// direction, so they are drawn as images instead: one row of dots for every
// horizontal line, and for the vertical lines one row holding a dot in each
// line's column, drawn at every third row. Both images are opaque where they
// are drawn, so the pixels are the pen's colour exactly as a drawn dot; where
// the painter scales, blends, antialiases or a line runs backwards, the
// lines are drawn as lines.
void drawDottedGrid(QPainter &painter, int xOrigin, const QList<int> &xOffsets, int top, int bottom, int yOrigin,
                    const QList<int> &yOffsets, int left, int right)
{
    if (!plainPixels(painter, Qt::DotLine) || top > bottom || left > right) {
        for (int q : xOffsets)
            painter.drawLine(xOrigin + q, top, xOrigin + q, bottom);
        for (int q : yOffsets)
            painter.drawLine(left, yOrigin - q, right, yOrigin - q);
        return;
    }
    const QRgb dot = painter.pen().color().rgba();

    if (!xOffsets.isEmpty()) {
        const auto [low, high] = std::minmax_element(xOffsets.cbegin(), xOffsets.cend());
        QImage columns(*high - *low + 1, 1, QImage::Format_ARGB32_Premultiplied);
        columns.fill(Qt::transparent);
        QRgb *pixels = reinterpret_cast<QRgb *>(columns.scanLine(0));
        for (int q : xOffsets)
            pixels[q - *low] = dot;
        for (int y = top; y <= bottom; y += dotPeriod)
            painter.drawImage(QPoint(xOrigin + *low, y), columns);
    }

    if (!yOffsets.isEmpty()) {
        QImage row(right - left + 1, 1, QImage::Format_ARGB32_Premultiplied);
        row.fill(Qt::transparent);
        QRgb *pixels = reinterpret_cast<QRgb *>(row.scanLine(0));
        for (int x = 0; x < row.width(); x += dotPeriod)
            pixels[x] = dot;
        for (int q : yOffsets)
            painter.drawImage(QPoint(left, yOrigin - q), row);
    }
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
