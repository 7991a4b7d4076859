#pragma once

#include <optional>

#include <QPointF>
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
