#include "dottedgrid.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QTransform>

namespace {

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
    const QPen pen = painter.pen();
    const QTransform toDevice = painter.deviceTransform();
    const bool asImages = pen.style() == Qt::DotLine && pen.isCosmetic() && pen.color().alpha() == 255 &&
        pen.brush().style() == Qt::SolidPattern && !painter.testRenderHint(QPainter::Antialiasing) &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0 &&
        toDevice.type() <= QTransform::TxTranslate && toDevice.dx() == std::floor(toDevice.dx()) &&
        toDevice.dy() == std::floor(toDevice.dy()) && top <= bottom && left <= right;
    if (!asImages) {
        for (int q : xOffsets)
            painter.drawLine(xOrigin + q, top, xOrigin + q, bottom);
        for (int q : yOffsets)
            painter.drawLine(left, yOrigin - q, right, yOrigin - q);
        return;
    }
    const QRgb dot = pen.color().rgba();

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
