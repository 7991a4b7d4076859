#include "devicepixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QColor>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QRgba64>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

QImage *directPixelsOf(QPainter &painter, QPaintEngine &engine, const QRect &area)
{
    if (engine.paintDevice()->devType() != QInternal::Image ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return nullptr;
    auto *image = static_cast<QImage *>(engine.paintDevice());
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (!QRect(QPoint(0, 0), image->size()).contains(area))
        return nullptr;
    const QRegion allowed = engine.systemClip();
    if (!allowed.isEmpty() && !QRegion(area).subtracted(allowed).isEmpty())
        return nullptr;
    return image;
}

// directPixels, or where the painter clips to one rectangle, the same for an
// area of pixels that lie wholly inside it: Qt rounds a scaled clip
// rectangle's edges to whole device pixels, which may take in or leave out a
// partly covered pixel on its border, but never one wholly inside.
QImage *directPixelsInClip(QPainter &painter, const QRect &area)
{
    if (!painter.hasClipping())
        return directPixels(painter, area);
    const QRectF bounds = painter.clipBoundingRect();
    const QRect inside(QPoint(int(std::ceil(bounds.left())), int(std::ceil(bounds.top()))),
                       QPoint(int(std::floor(bounds.right())) - 1, int(std::floor(bounds.bottom())) - 1));
    if (!inside.contains(area) || painter.clipRegion().rectCount() != 1)
        return nullptr;
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice())
        return nullptr;
    return directPixelsOf(painter, *engine, area);
}

void copyPixels(QRgb *to, const QRgb *from, int count)
{
    std::memcpy(to, from, size_t(count) * sizeof(QRgb));
}

} // namespace

QImage *directPixels(QPainter &painter, const QRect &area)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() || painter.hasClipping())
        return nullptr;
    return directPixelsOf(painter, *engine, area);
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
    const QRgb pixel = color.rgba();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + y * stride);
        for (int x = rect.left(); x <= rect.right(); ++x)
            line[x] = pixel;
    }
}

DeviceBlend::DeviceBlend(QPainter &painter, const QColor &color)
    : painter(painter)
    // Qt premultiplies a brush's colour at 16 bits a channel and blends at 8.
    , over(qPremultiply(color.rgba64()).toArgb32())
    , translucent(color.alpha() < 255)
{ }

DeviceBlend::~DeviceBlend() = default;

// The pixel times 255 minus the colour's alpha, divided by 255 rounded
// Qt's way, plus the colour: Qt's source-over of a solid colour.
QRgb DeviceBlend::blended(QRgb pixel) const
{
    const uint keep = 255 - qAlpha(over);
    uint redBlue = (pixel & 0xff00ff) * keep;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint alphaGreen = ((pixel >> 8) & 0xff00ff) * keep;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return over + (alphaGreen | redBlue);
}

// Four pixels at a time where the processor can, by the same arithmetic.
void DeviceBlend::blendRow(QRgb *line, int width) const
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(int(over));
    const __m128i keep = _mm_set1_epi16(short(255 - qAlpha(over)));
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    for (; x + 4 <= width; x += 4) {
        auto *at = reinterpret_cast<__m128i *>(line + x);
        const __m128i pixels = _mm_loadu_si128(at);
        __m128i redBlue = _mm_mullo_epi16(_mm_and_si128(pixels, lowBytes), keep);
        __m128i alphaGreen = _mm_mullo_epi16(_mm_srli_epi16(pixels, 8), keep);
        redBlue = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(redBlue, _mm_srli_epi16(redBlue, 8)), half), 8);
        alphaGreen =
            _mm_andnot_si128(lowBytes, _mm_add_epi16(_mm_add_epi16(alphaGreen, _mm_srli_epi16(alphaGreen, 8)), half));
        _mm_storeu_si128(at, _mm_add_epi32(colour, _mm_or_si128(alphaGreen, redBlue)));
    }
#endif
    for (; x < width; ++x)
        line[x] = blended(line[x]);
}

bool DeviceBlend::blend(const QRect &rect)
{
    // Qt paints no pixel beyond the image: a clip may reach past it.
    const QPaintDevice *device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    if (!translucent || !device || device->devType() != QInternal::Image)
        return false;
    const QRect area = rect & QRect(QPoint(0, 0), static_cast<const QImage *>(device)->size());
    if (area.isEmpty())
        return true;
    QImage *image = directPixelsInClip(painter, area);
    // Premultiplied alpha, in which Qt blends these two as they are.
    if (!image || (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied))
        return false;

    // The painter holds the image unshared while it paints.
    uchar *bits = const_cast<uchar *>(image->constBits());
    const qsizetype stride = image->bytesPerLine();
    const int width = area.width();
    const size_t rowBytes = size_t(width) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + y * stride) + area.left();
        // A row blended before over these columns, with the same pixels:
        // the most recent first, as the grid's kinds of rows take turns.
        size_t same = 0;
        while (same < rows.size()) {
            const Row &row = rows[same];
            const int offset = area.left() - row.left;
            if (offset >= 0 && offset + width <= int(row.before.size()) &&
                std::memcmp(line, row.before.data() + offset, rowBytes) == 0)
                break;
            ++same;
        }
        if (same < rows.size()) {
            std::rotate(rows.begin(), rows.begin() + qsizetype(same), rows.begin() + qsizetype(same) + 1);
            copyPixels(line, rows.front().after.data() + (area.left() - rows.front().left), width);
            continue;
        }
        // Otherwise the row used longest ago makes room.
        if (rows.size() < keptRows)
            rows.emplace_back();
        std::rotate(rows.begin(), rows.end() - 1, rows.end());
        Row &row = rows.front();
        row.left = area.left();
        row.before.resize(size_t(width));
        row.after.resize(size_t(width));
        copyPixels(row.before.data(), line, width);
        blendRow(line, width);
        copyPixels(row.after.data(), line, width);
    }
    return true;
}
