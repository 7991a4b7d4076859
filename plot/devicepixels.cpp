#include "devicepixels.h"

#include <cmath>

#include <QPainter>

std::optional<DevicePixels> DevicePixels::of(const QPainter &painter)
{
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() != QTransform::TxScale || toDevice.m11() != toDevice.m22() || toDevice.m11() <= 0)
        return std::nullopt;
    DevicePixels device;
    device.scale = toDevice.m11();
    device.dx = toDevice.dx();
    device.dy = toDevice.dy();
    device.thickness = qMax(1, qRound(device.scale));
    return device;
}

int DevicePixels::column(int x) const
{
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
    painter.setWorldTransform(painter.deviceTransform().inverted() * world);
}

DeviceCoordinates::~DeviceCoordinates()
{
    painter.setWorldTransform(world);
}
