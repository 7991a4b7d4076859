/*
 * Maps chart coordinates to whole device pixels under a uniform scale, and fills rectangles there.
 * DevicePixels::of captures the painter's scale and shift, which column and row then apply; a
 * DeviceCoordinates object switches the painter itself to those units until destroyed.
 * fillDeviceRect writes through the image directPixels returns, or uses the painter's fill when
 * that is null.
 */
#include "devicepixels.h"

#include <cmath>

#include <QColor>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QRegion>

std::optional<DevicePixels> DevicePixels::of(const QPainter &painter)
{
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() != QTransform::TxScale || toDevice.m11() != toDevice.m22() || toDevice.m11() <= 0)
        return std::nullopt;
    DevicePixels device;
    device.scale = toDevice.m11();
    device.dx = toDevice.dx();
    device.dy = toDevice.dy();
    // Scale 1.25 gives 1 and 1.5 gives 2; the lower bound keeps lines from vanishing at scales
    // below one half.
    device.thickness = qMax(1, qRound(device.scale));
    return device;
}

int DevicePixels::column(int x) const
{
    // Floor, not truncation, keeps negative positions in step: at scale 1.5 without shift, -1 maps
    // to -2, where a plain cast gives -1.
    return int(std::floor(scale * x + dx));
}

int DevicePixels::row(int y) const
{
    return int(std::floor(scale * y + dy));
}

// The painter maps world, view, redirection and device ratio in turn; a
// world transform that undoes the rest leaves the identity, up to rounding
// that Qt's own transform type and its rounding to whole pixels absorb.
DeviceCoordinates::DeviceCoordinates(QPainter &painter)
    : painter(painter)
    , world(painter.worldTransform())
{
    // The device transform is world times the rest, so this product reduces to the inverse of the
    // rest.
    painter.setWorldTransform(painter.deviceTransform().inverted() * world);
}

DeviceCoordinates::~DeviceCoordinates()
{
    painter.setWorldTransform(world);
}

QImage *directPixels(QPainter &painter, const QRect &area)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image || painter.hasClipping() ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return nullptr;
    auto *image = static_cast<QImage *>(engine->paintDevice());
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (!QRect(QPoint(0, 0), image->size()).contains(area))
        return nullptr;
    // An empty system clip means no restriction, so only a non-empty one is tested.
    const QRegion allowed = engine->systemClip();
    if (!allowed.isEmpty() && !QRegion(area).subtracted(allowed).isEmpty())
        return nullptr;
    return image;
}

void fillDeviceRect(QPainter &painter, const QRect &rect, const QColor &color)
{
    constexpr int narrow = 8; // pixels: wider rows go to Qt's fill
    if (rect.isEmpty())
        return;
    QImage *image = rect.width() <= narrow && color.alpha() == 255 ? directPixels(painter, rect) : nullptr;
    if (!image) {
        painter.fillRect(rect, color);
        return;
    }
    // The painter holds the image unshared while it paints.
    uchar *bits = const_cast<uchar *>(image->constBits());
    const qsizetype stride = image->bytesPerLine();
    // At alpha 255 premultiplied and plain values are equal, so one value suits all three formats.
    const QRgb pixel = color.rgba();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + y * stride);
        for (int x = rect.left(); x <= rect.right(); ++x)
            line[x] = pixel;
    }
}
