#pragma once

#include <optional>
#include <vector>

#include <QPointF>
#include <QRgb>
#include <QTransform>

class QImage;
class QPainter;
class QRect;

// Where the painter scales by s (a high-density screen: 1.25, 1.5 or 2
// device pixels to a pixel), the chart lays its solid lines on whole device
// pixels by one rule, so that every tick mark has one width, both axes one
// thickness, and each line meets what it meets without a gap:
//
// - the line of pixel column x starts on device column floor(s * x + dx),
//   the very column a cosmetic pen lights for it (rows alike), so that grid
//   lines, dotted or solid, and the tick marks and axes line up;
// - tick marks and axes are `thickness` device pixels across, the scale
//   rounded; grid lines one, as the cosmetic pen of the design draws them;
// - along its length a line covers its end pixels whole, so a grid line
//   reaches the axis and a tick mark hangs from it.
struct DevicePixels
{
    // The painter's mapping to device pixels where it scales alike in both
    // directions by other than 1; nothing where it does not scale (a plain
    // screen, where the design's pixels hold as they are) or where it turns,
    // shears or stretches (drawn by the painter's general paths).
    static std::optional<DevicePixels> of(const QPainter &painter);

    int column(int x) const;
    int row(int y) const;
    QPointF map(const QPoint &p) const { return QPointF(scale * p.x() + dx, scale * p.y() + dy); }

    double scale = 1;
    double dx = 0;
    double dy = 0;
    int thickness = 1; // device pixels across a tick mark or an axis
};

// Makes the painter draw in device pixels for its lifetime: whole
// coordinates are whole device pixels, whatever the painter scales by.
// The clip stays where it was set.
class DeviceCoordinates
{
public:
    explicit DeviceCoordinates(QPainter &painter);
    ~DeviceCoordinates();
    DeviceCoordinates(const DeviceCoordinates &) = delete;
    DeviceCoordinates &operator=(const DeviceCoordinates &) = delete;

private:
    QPainter &painter;
    QTransform world;
};

// The image under the painter, where a chart may write opaque pixels of
// `area` (device pixels) itself and get what the painter would give: the
// raster engine on an image of 32-bit pixels, no clip of the painter's own,
// a system clip (the region Qt lets the widget paint) that holds the whole
// area, source-over at full opacity. Null where any of that fails; the
// painter draws then.
QImage *directPixels(QPainter &painter, const QRect &area);

// Fills a rectangle of device pixels in an opaque colour, with the painter
// drawing in device pixels (DeviceCoordinates). Qt fills a rectangle row by
// row at some cost a row, which the tall, narrow rectangles of vertical
// grid lines and tick marks pay for a few pixels each: those are written
// straight into the image where directPixels allows.
void fillDeviceRect(QPainter &painter, const QRect &rect, const QColor &color);

// Blends a translucent colour over rectangles of device pixels, with the
// painter drawing in device pixels, as the painter's fillRect would: the same
// bytes. The fill below the curve lays most of its area this way, millions
// of pixels a paint on a large high-density screen, where Qt blends every
// pixel afresh. Written straight into the image (directPixels, and inside a
// rectangular clip of the painter), each row that repeats one already
// blended over the same columns (the plot area's rows repeat but for the
// grid) is copied, so a caller that blends the wider rectangles first gives
// the narrower ones more rows to copy. The rectangles must not overlap, and
// it lives for one paint at most: what it keeps are the rows it blended.
class DeviceBlend
{
public:
    DeviceBlend(QPainter &painter, const QColor &color);
    ~DeviceBlend();
    DeviceBlend(const DeviceBlend &) = delete;
    DeviceBlend &operator=(const DeviceBlend &) = delete;

    // False, with nothing drawn, where the colour is opaque or the image
    // cannot be written so: the caller fills with the painter.
    bool blend(const QRect &rect);

private:
    struct Row
    {
        int left = 0;
        std::vector<QRgb> before;
        std::vector<QRgb> after;
    };
    // The dotted grid repeats every few rows; with the grid lines' own rows,
    // a few kinds of rows in all.
    static constexpr size_t keptRows = 8;

    QRgb blended(QRgb pixel) const;
    void blendRow(QRgb *line, int width) const;

    QPainter &painter;
    QRgb over;
    bool translucent;
    std::vector<Row> rows; // the most recently used first
};
