#include "fillbelow.h"

#include <cmath>
#include <utility>

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QTransform>
#include <QVarLengthArray>

namespace {

// A run of the fill's pieces takes segments while the box of its
// antialiased part stays within this many pixels (a layer of 128 KiB) and
// its rise and fall within the strips' travel, or one segment whatever its
// box.
constexpr qint64 layerPixels = 1 << 15;

// Qt 6.4 blends a batch of 96 or more translucent spans on its thread pool;
// a rectangle gives one span per row.
constexpr int unsplitRows = 95;

// A strip of the fill takes segments until their rise and fall add up to
// this many plot heights: three full swings of a noisy curve.
constexpr qint64 stripTravel = 3;

// The area of fillBelow drawn straight with the painter: strips where they
// give the same picture, otherwise the whole polygon.
//
// Qt's antialiased rasterizer keeps the cells of a polygon in a small pool,
// room for a few hundred per band of rows. Where a band needs more, it halves
// the band and starts it over, walking every edge of the polygon again for
// each half. Below a noisy curve of 121 points nearly every segment spans
// most of the plot's height, so every row meets about a hundred edges and
// one polygon costs 13 ms at 330 x 200 instead of the 3 ms its cells need.
// Neither the odd-even rule nor self-crossing is to blame (the polygon of a
// curve whose x only grows does not cross itself); a smooth curve, whose
// rows meet a few edges, never fills the pool. Cut into strips of a few
// swings each, the same area fits the pool.
//
// The strips meet on the columns of curve points, which are whole pixels,
// and antialiased painting puts whole coordinates on pixel edges: every pixel
// lies in exactly one strip, which covers it exactly as far as the whole
// polygon does, so the picture is the same pixel for pixel. That needs strips
// that do not overlap in x: a curve whose x never decreases and that ends at
// or left of the right end. Any other curve is filled as one polygon.
void fillStrips(QPainter &painter, QPolygon &curve, int right, int axisRow, int plotHeight)
{
    const int n = curve.size();
    bool ascending = curve.last().x() <= right;
    for (int i = 1; ascending && i < n; ++i)
        ascending = curve.at(i - 1).x() <= curve.at(i).x();
    if (!ascending) {
        curve.append(QPoint(right, axisRow));
        curve.append(QPoint(curve.first().x(), axisRow));
        painter.drawPolygon(curve, Qt::OddEvenFill);
        return;
    }

    // In 64 bits: a point far outside the y range lies up to 2^30 pixels off.
    const qint64 budget = stripTravel * qMax(1, plotHeight);
    QPolygon strip;
    strip.reserve(n + 2);
    for (int first = 0;;) {
        int last = first;
        qint64 travel = 0;
        while (last + 1 < n) {
            const qint64 rise = qAbs(qint64(curve.at(last + 1).y()) - curve.at(last).y());
            if (last > first && travel + rise > budget)
                break;
            travel += rise;
            ++last;
        }
        strip.clear();
        for (int i = first; i <= last; ++i)
            strip.append(curve.at(i));
        const bool end = last == n - 1;
        strip.append(QPoint(end ? right : curve.at(last).x(), axisRow));
        strip.append(QPoint(curve.at(first).x(), axisRow));
        painter.drawPolygon(strip, Qt::OddEvenFill);
        if (end)
            return;
        first = last;
    }
}

} // namespace

// Fills the area between the curve and the x axis: the polygon of the curve,
// the axis's right end (right, axisRow) and the first point's foot, drawn
// with the odd-even rule in the painter's brush, inside its clip.
//
// The fill is translucent, and Qt 6.4 blends every batch of 96 or more
// translucent spans (rows, or pieces of rows) by handing it to its GUI
// thread pool in four parts and waiting for them. Below a moderately jagged
// curve at 1600 x 500 that made about 100 hand-offs a paint, more than half
// of the frame on a busy two-core machine. So the area is drawn in pieces
// that never reach such a batch, each exactly as the whole polygon would
// cover its pixels:
//
// - The curve's points are whole pixels, and antialiased painting puts whole
//   coordinates on pixel edges. Cut along the columns of curve points and
//   the rows of their lowest point, the area falls into pieces that meet on
//   pixel edges, and each pixel is covered by one piece exactly as far as by
//   the whole polygon: the rasterizer gives a pixel the share of its area
//   that lies inside, and that share is the same in the piece.
// - Under a run of segments, the rows below its lowest point are covered
//   wholly: rectangles, merged across runs, filled without antialiasing in
//   batches of at most 95 rows.
// - The rest of a run, from the curve down to its lowest point, is written
//   into a small transparent layer in Source mode, which Qt writes on the
//   calling thread: each layer pixel gets the brush colour times its
//   coverage, the very colour Qt would blend. Drawing the layer blends it
//   with the same arithmetic (colour plus pixel times 255 minus the colour's
//   alpha, rounded alike) on this thread.
//
// That needs a curve whose x never decreases and that ends at or left of the
// right end, and a painter whose pixels are the device's. Any other curve,
// or a painter that scales (a high-density screen), fills directly.
void fillBelow(QPainter &painter, QPolygon &curve, int right, int axisRow, int plotHeight)
{
    const QTransform toDevice = painter.deviceTransform();
    bool direct = !painter.hasClipping() || toDevice.type() > QTransform::TxTranslate ||
        toDevice.dx() != std::floor(toDevice.dx()) || toDevice.dy() != std::floor(toDevice.dy()) ||
        curve.last().x() > right;
    for (int i = 1; !direct && i < curve.size(); ++i)
        direct = curve.at(i - 1).x() > curve.at(i).x();
    if (direct) {
        fillStrips(painter, curve, right, axisRow, plotHeight);
        return;
    }

    // The edge of the area: the curve, then down to the axis's right end.
    if (curve.last().x() < right)
        curve.append(QPoint(right, axisRow));
    const int n = curve.size();
    const QRect clip = painter.clipBoundingRect().toAlignedRect();

    // Runs of segments, each with the box of its antialiased part, and the
    // wholly covered columns below them.
    struct Run
    {
        int first; // index of the run's first point
        int last;  // index of its last point, > first
        int cut;   // row: the antialiased part lies above, the wholly covered columns below
        QRect box; // the antialiased part's pixels inside the clip; may be empty
    };
    QVarLengthArray<Run, 32> runs;
    QSize layerSize;
    // Runs keep to the strips' travel too, or a noisy run would overflow
    // the rasterizer's pool as one polygon does.
    const qint64 travelBudget = stripTravel * qMax(1, plotHeight);
    for (int first = 0; first + 1 < n;) {
        // In 64 bits: a point far outside the y range lies up to 2^30 pixels off.
        qint64 top = curve.at(first).y();
        qint64 bottom = top;
        qint64 travel = 0;
        int last = first;
        while (last + 1 < n) {
            const qint64 y = curve.at(last + 1).y();
            const qint64 width = curve.at(last + 1).x() - curve.at(first).x();
            const qint64 rise = qAbs(y - curve.at(last).y());
            if (last > first &&
                (travel + rise > travelBudget || width * (qMax(bottom, y) - qMin(top, y)) > layerPixels))
                break;
            top = qMin(top, y);
            bottom = qMax(bottom, y);
            travel += rise;
            ++last;
        }
        const int left = curve.at(first).x();
        const int end = curve.at(last).x();
        if (end > left) {
            // A run that reaches below the axis covers the rows between
            // axis and curve there, and none of its rows wholly.
            const int cut = int(qMin<qint64>(bottom, axisRow));
            const qint64 boxLeft = qMax(left, clip.left());
            const qint64 boxRight = qMin(end, clip.right() + 1);
            const qint64 boxTop = qMax<qint64>(qMin<qint64>(top, axisRow), clip.top());
            const qint64 boxBottom = qMin<qint64>(bottom, clip.bottom() + 1);
            QRect box;
            if (boxRight > boxLeft && boxBottom > boxTop)
                box = QRect(int(boxLeft), int(boxTop), int(boxRight - boxLeft), int(boxBottom - boxTop));
            layerSize = layerSize.expandedTo(box.size());
            runs.append(Run {first, last, cut, box});
        }
        first = last;
    }

    if (runs.isEmpty())
        return;
    const QBrush brush = painter.brush();
    if (!layerSize.isEmpty()) {
        QImage layer(layerSize, QImage::Format_ARGB32_Premultiplied);
        QPainter layerPainter(&layer);
        // Source writes the rasterizer's colours unblended.
        layerPainter.setCompositionMode(QPainter::CompositionMode_Source);
        layerPainter.setPen(Qt::NoPen);
        layerPainter.setBrush(brush);
        QPolygon piece;
        for (const Run &run : std::as_const(runs)) {
            if (run.box.isEmpty())
                continue;
            const QRect area(QPoint(0, 0), run.box.size());
            // Without antialiasing a rectangle's pixels are wholly inside.
            layerPainter.setRenderHint(QPainter::Antialiasing, false);
            layerPainter.resetTransform();
            layerPainter.fillRect(area, Qt::transparent);
            piece.clear();
            for (int i = run.first; i <= run.last; ++i)
                piece.append(curve.at(i));
            piece.append(QPoint(curve.at(run.last).x(), run.cut));
            piece.append(QPoint(curve.at(run.first).x(), run.cut));
            layerPainter.setRenderHint(QPainter::Antialiasing, true);
            layerPainter.translate(-run.box.topLeft());
            layerPainter.drawPolygon(piece, Qt::OddEvenFill);
            painter.drawImage(run.box.topLeft(), layer, area);
        }
    }

    // The wholly covered part: a skyline of columns, each from its run's cut
    // down to the axis, cut into rectangles. The stack holds the levels still
    // open, each from its first column on and each above the one before.
    struct Level
    {
        int left; // pixels, the level's first column
        int top;  // row
    };
    QVarLengthArray<Level, 32> open;
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r <= runs.size(); ++r) {
        // After the last run, a column without covered rows closes them all.
        const bool end = r == runs.size();
        const int columnLeft = end ? curve.at(runs.last().last).x() : curve.at(runs.at(r).first).x();
        const int top = end ? axisRow : runs.at(r).cut;
        int left = columnLeft;
        while (!open.isEmpty() && open.last().top < top) {
            const Level level = open.last();
            open.removeLast();
            const int bottom = qMin(open.isEmpty() ? axisRow : open.last().top, top);
            // Only the clip's rows: a curve far above the y range leaves
            // millions of rows above it.
            const int to = qMin(bottom, clip.bottom() + 1);
            for (int y = qMax(level.top, clip.top()); y < to; y += unsplitRows)
                painter.fillRect(QRect(level.left, y, columnLeft - level.left, qMin(unsplitRows, to - y)), brush);
            left = level.left;
        }
        if (top < axisRow && (open.isEmpty() || open.last().top > top))
            open.append(Level {left, top});
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
}
