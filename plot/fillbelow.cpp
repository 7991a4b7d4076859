#include "fillbelow.h"
#include "devicepixels.h"

#include <cmath>
#include <utility>

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPolygon>
#include <QPolygonF>
#include <QRect>
#include <QRegion>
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

// The area below a curve that rises and falls from left to right, in the
// painter's own pixels, where whole coordinates are pixel edges: the edge
// runs through the points, the last of which may be the axis's right end;
// the area closes along the line y = axisY back to the first point's foot.
//
// - Runs of segments are cut only at points on whole columns: a piece that
//   meets its neighbour on a pixel edge covers each pixel exactly as far as
//   the whole polygon does.
// - Under a run, the rows from the whole row below its lowest point down to
//   coverBottom (the axis's row, or the axis line's row where that lies
//   inside a pixel) are covered wholly and filled as rectangles.
// - A first or last point off the pixel grid leaves a column covered only
//   partly down to the axis: that column is a piece of its own.
// - The fill touches only `area`, and never the rows keepTop to
//   keepTop + keepRows - 1 (an axis).
struct FillGeometry
{
    QPolygonF edge;
    double axisY = 0;
    int coverBottom = 0;
    QRect area;
    int keepTop = 0;
    int keepRows = 0;
    qint64 travelBudget = 0;
};

void fillPieces(QPainter &painter, const FillGeometry &g)
{
    const QPolygonF &edge = g.edge;
    const int n = edge.size();
    const auto whole = [](double v) {
        return v == std::floor(v);
    };

    struct Piece
    {
        QPolygonF shape;
        QRect box; // its pixels inside the area; may be empty
    };
    // The wholly covered part under a run: columns left to right - 1, rows
    // from top down to coverBottom - 1.
    struct Cover
    {
        int left;
        int right;
        int top;
    };
    QVarLengthArray<Piece, 32> pieces;
    QVarLengthArray<Cover, 32> covers;
    QSize layerSize;
    const auto boxOf = [&g](double left, double top, double right, double bottom) {
        const qint64 boxLeft = qMax<qint64>(qint64(std::floor(left)), g.area.left());
        const qint64 boxRight = qMin<qint64>(qint64(std::ceil(right)), qint64(g.area.right()) + 1);
        const qint64 boxTop = qMax<qint64>(qint64(std::floor(top)), g.area.top());
        const qint64 boxBottom = qMin<qint64>(qint64(std::ceil(bottom)), qint64(g.area.bottom()) + 1);
        if (boxRight <= boxLeft || boxBottom <= boxTop)
            return QRect();
        return QRect(int(boxLeft), int(boxTop), int(boxRight - boxLeft), int(boxBottom - boxTop));
    };
    // Qt fills a polygon of four points that is a rectangle by a rule of
    // its own, which covers a partly covered pixel by a level more or less
    // than the general rasterizer that fills the whole area: a piece gets a
    // fifth point, in the middle of its lower side.
    const auto addPiece = [&](QPolygonF shape, const QRect &box) {
        const QPointF lowerRight = shape.at(shape.size() - 2);
        const QPointF lowerLeft = shape.last();
        shape.insert(shape.size() - 1, (lowerRight + lowerLeft) / 2);
        layerSize = layerSize.expandedTo(box.size());
        pieces.append(Piece {std::move(shape), box});
    };

    for (int first = 0; first + 1 < n;) {
        // Far outside the y range a point lies up to 2^30 pixels off: the
        // products below are taken in doubles.
        double top = edge.at(first).y();
        double bottom = top;
        double travel = 0;
        int last = first;
        while (last + 1 < n) {
            const double y = edge.at(last + 1).y();
            const double width = edge.at(last + 1).x() - edge.at(first).x();
            const double rise = std::abs(y - edge.at(last).y());
            if (last > first && whole(edge.at(last).x()) &&
                (travel + rise > g.travelBudget || width * (qMax(bottom, y) - qMin(top, y)) > layerPixels))
                break;
            top = qMin(top, y);
            bottom = qMax(bottom, y);
            travel += rise;
            ++last;
        }
        const double left = edge.at(first).x();
        const double end = edge.at(last).x();
        if (end > left) {
            // A run that reaches the axis's row covers none of its rows
            // wholly: its piece goes down to the axis line itself.
            double cut = g.axisY;
            int coverTop = g.coverBottom;
            if (std::ceil(bottom) < g.coverBottom) {
                cut = std::ceil(bottom);
                coverTop = int(cut);
            }
            QPolygonF shape;
            shape.reserve(last - first + 3);
            for (int i = first; i <= last; ++i)
                shape.append(edge.at(i));
            shape.append(QPointF(end, cut));
            shape.append(QPointF(left, cut));
            addPiece(shape, boxOf(left, qMin(top, cut), end, qMax(bottom, cut)));

            Cover cover {int(std::ceil(left)), int(std::floor(end)), coverTop};
            // Off the pixel grid, the first point's foot and the last
            // point's drop to the axis leave a column covered only in part.
            const auto addColumn = [&](double from, double to) {
                addPiece(
                    QPolygonF({QPointF(from, cut), QPointF(to, cut), QPointF(to, g.axisY), QPointF(from, g.axisY)}),
                    boxOf(from, cut, to, g.axisY));
            };
            if (coverTop < g.coverBottom && first == 0 && !whole(left))
                addColumn(left, std::ceil(left));
            if (coverTop < g.coverBottom && last == n - 1 && !whole(end))
                addColumn(std::floor(end), end);
            covers.append(cover);
        }
        first = last;
    }

    if (covers.isEmpty())
        return;
    const QBrush brush = painter.brush();
    if (!layerSize.isEmpty()) {
        QImage layer(layerSize, QImage::Format_ARGB32_Premultiplied);
        QPainter layerPainter(&layer);
        // Source writes the rasterizer's colours unblended.
        layerPainter.setCompositionMode(QPainter::CompositionMode_Source);
        layerPainter.setPen(Qt::NoPen);
        layerPainter.setBrush(brush);
        for (const Piece &piece : std::as_const(pieces)) {
            if (piece.box.isEmpty())
                continue;
            const QRect area(QPoint(0, 0), piece.box.size());
            // Without antialiasing a rectangle's pixels are wholly inside.
            layerPainter.setRenderHint(QPainter::Antialiasing, false);
            layerPainter.resetTransform();
            layerPainter.fillRect(area, Qt::transparent);
            layerPainter.setRenderHint(QPainter::Antialiasing, true);
            layerPainter.translate(-piece.box.topLeft());
            layerPainter.drawPolygon(piece.shape, Qt::OddEvenFill);
            const QRect kept = QRect(piece.box.left(), g.keepTop, piece.box.width(), g.keepRows) & piece.box;
            if (!kept.isEmpty()) {
                layerPainter.setRenderHint(QPainter::Antialiasing, false);
                layerPainter.fillRect(kept, Qt::transparent);
            }
            painter.drawImage(piece.box.topLeft(), layer, area);
        }
    }

    // The wholly covered part: a skyline of columns, each from its run's
    // cover down to coverBottom, cut into rectangles. The stack holds the
    // levels still open, each from its first column on and each above the
    // one before.
    struct Level
    {
        int left; // pixels, the level's first column
        int top;  // row
    };
    QVarLengthArray<Level, 32> open;
    const int areaLeft = g.area.left();
    const int areaRight = g.area.right() + 1;
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r <= covers.size(); ++r) {
        // After the last run, a column without covered rows closes them all.
        const bool end = r == covers.size();
        const int columnLeft = end ? covers.last().right : covers.at(r).left;
        const int top = end ? g.coverBottom : covers.at(r).top;
        int left = columnLeft;
        while (!open.isEmpty() && open.last().top < top) {
            const Level level = open.last();
            open.removeLast();
            const int bottom = qMin(open.isEmpty() ? g.coverBottom : open.last().top, top);
            // Only the area's rows: a curve far above the y range leaves
            // millions of rows above it.
            const int to = qMin(bottom, g.area.bottom() + 1);
            const int from = qMax(level.left, areaLeft);
            const int until = qMin(columnLeft, areaRight);
            for (int y = qMax(level.top, g.area.top()); until > from && y < to; y += unsplitRows)
                painter.fillRect(QRect(from, y, until - from, qMin(unsplitRows, to - y)), brush);
            left = level.left;
        }
        if (top < g.coverBottom && (open.isEmpty() || open.last().top > top))
            open.append(Level {left, top});
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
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
// Where the painter scales (a high-density screen), the same is done in
// device pixels: the points lie at s times their pixels, off the device's
// pixel grid in part, so runs are cut only at points on whole device
// columns. There the fill also leaves the axes alone: the y axis's columns
// at axisColumn and the x axis's rows, each as thick as DevicePixels lays
// them.
//
// That needs a curve whose x never decreases and that ends at or left of the
// right end. Any other curve, or a painter that turns or stretches, fills
// directly.
void fillBelow(QPainter &painter, QPolygon &curve, int right, int axisRow, int plotHeight, int axisColumn)
{
    const QTransform toDevice = painter.deviceTransform();
    const bool plain = toDevice.type() <= QTransform::TxTranslate && toDevice.dx() == std::floor(toDevice.dx()) &&
        toDevice.dy() == std::floor(toDevice.dy());
    const std::optional<DevicePixels> device = plain ? std::nullopt : DevicePixels::of(painter);
    bool ascending = curve.last().x() <= right;
    for (int i = 1; ascending && i < curve.size(); ++i)
        ascending = curve.at(i - 1).x() <= curve.at(i).x();

    if (!device) {
        if (!plain || !painter.hasClipping() || !ascending) {
            fillStrips(painter, curve, right, axisRow, plotHeight);
            return;
        }
        FillGeometry g;
        g.edge.reserve(curve.size() + 1);
        for (const QPoint &p : std::as_const(curve))
            g.edge.append(p);
        if (curve.last().x() < right)
            g.edge.append(QPointF(right, axisRow));
        g.axisY = axisRow;
        g.coverBottom = axisRow;
        g.area = painter.clipBoundingRect().toAlignedRect();
        g.travelBudget = stripTravel * qMax(1, plotHeight);
        fillPieces(painter, g);
        return;
    }

    const DevicePixels &d = *device;
    FillGeometry g;
    g.axisY = d.scale * axisRow + d.dy;
    g.keepTop = d.row(axisRow);
    g.keepRows = d.thickness;
    g.coverBottom = g.keepTop;
    const int fillLeft = d.column(axisColumn) + d.thickness;
    if (!painter.hasClipping() || !ascending) {
        curve.append(QPoint(right, axisRow));
        curve.append(QPoint(curve.first().x(), axisRow));
        QPolygonF shape;
        shape.reserve(curve.size());
        for (const QPoint &p : std::as_const(curve))
            shape.append(d.map(p));
        painter.save();
        const DeviceCoordinates inDevicePixels(painter);
        constexpr int far = 1 << 30;
        QRegion kept(QRect(QPoint(fillLeft, -far), QPoint(far, far)));
        kept -= QRect(QPoint(fillLeft, g.keepTop), QPoint(far, g.keepTop + g.keepRows - 1));
        painter.setClipRegion(kept, Qt::IntersectClip);
        painter.drawPolygon(shape, Qt::OddEvenFill);
        painter.restore();
        return;
    }
    g.edge.reserve(curve.size() + 1);
    for (const QPoint &p : std::as_const(curve))
        g.edge.append(d.map(p));
    if (curve.last().x() < right)
        g.edge.append(d.map(QPoint(right, axisRow)));
    g.travelBudget = qint64(stripTravel * qMax(1, plotHeight) * d.scale);
    const DeviceCoordinates inDevicePixels(painter);
    g.area = painter.clipBoundingRect().toAlignedRect();
    g.area.setLeft(qMax(g.area.left(), fillLeft));
    fillPieces(painter, g);
}
