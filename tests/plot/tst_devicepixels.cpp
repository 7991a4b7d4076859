#include "devicepixels.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTest>

namespace {

// Rows that repeat every few rows, as a plot area's do under a dotted grid,
// with a few rows and columns of their own among them; translucent pixels
// where the format keeps them. Every rectangle blended below meets rows
// that one blended before it already had.
QImage canvas(QImage::Format format)
{
    QImage image(300, 120, format);
    const bool translucent = format != QImage::Format_RGB32;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int kind = y % 17 == 0 ? y : y % 3;
            const int alpha = translucent && (x + kind) % 5 == 0 ? (x * 7 + kind * 31) % 256 : 255;
            const QRgb pixel = x % 9 == 0 || kind > 2 ? qRgba((x * 13 + kind) % 256, (x + kind * 50) % 256, 200, alpha)
                                                      : qRgba(255, 255, 255, alpha);
            image.setPixel(x, y, format == QImage::Format_ARGB32 ? pixel : qPremultiply(pixel));
        }
    }
    return image;
}

} // namespace

class TestDevicePixels : public QObject
{
    Q_OBJECT

private slots:
    void blendSameAsFillRect_data();
    void blendSameAsFillRect();
};

void TestDevicePixels::blendSameAsFillRect_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QColor>("color");
    // Logical pixels; an empty one sets no clip.
    QTest::addColumn<QRect>("clip");
    // Device pixels, blended in turn by one DeviceBlend.
    QTest::addColumn<QList<QRect>>("rects");
    // Whether each is written straight into the image.
    QTest::addColumn<QList<bool>>("direct");

    const QList<QRect> nested {QRect(10, 4, 280, 100), QRect(40, 20, 100, 90), QRect(12, 104, 60, 16)};
    const QList<bool> all {true, true, true};
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const char *name = format == QImage::Format_RGB32 ? "RGB32" : "ARGB32_Premultiplied";
        for (const QColor &color : {QColor(0, 0, 255, 63), QColor(200, 30, 90, 1), QColor(17, 250, 128, 128),
                                    QColor(255, 255, 255, 254), QColor(0, 0, 0, 0)}) {
            QTest::addRow("%s, %s", name, qPrintable(color.name(QColor::HexArgb)))
                << format << qreal(1) << color << QRect() << nested << all;
        }
        QTest::addRow("%s, past the image's right edge", name)
            << format << qreal(1) << QColor(0, 128, 0, 40) << QRect() << QList<QRect> {QRect(250, 10, 100, 50)}
            << QList<bool> {true};
    }
    // A clip of 1.5 logical pixels a side lands between device pixels: only
    // rectangles wholly inside the pixels it covers wholly are written.
    QTest::newRow("scaled clip: inside, its partly covered edge")
        << QImage::Format_RGB32 << qreal(1.5) << QColor(0, 0, 255, 63) << QRect(3, 3, 150, 60)
        << QList<QRect> {QRect(5, 5, 220, 85), QRect(4, 5, 10, 10), QRect(5, 94, 10, 1)}
        << QList<bool> {true, false, false};
    QTest::newRow("opaque colour") << QImage::Format_RGB32 << qreal(1) << QColor(0, 0, 255) << QRect() << nested
                                   << QList<bool> {false, false, false};
    QTest::newRow("ARGB32, not premultiplied") << QImage::Format_ARGB32 << qreal(1) << QColor(0, 0, 255, 63) << QRect()
                                               << nested << QList<bool> {false, false, false};
}

// The oracle is the painter's own fillRect on the same image; where the
// blend declines, it must leave the image as it was.
void TestDevicePixels::blendSameAsFillRect()
{
    QFETCH(QImage::Format, format);
    QFETCH(qreal, ratio);
    QFETCH(QColor, color);
    QFETCH(QRect, clip);
    QFETCH(QList<QRect>, rects);
    QFETCH(QList<bool>, direct);

    QImage expected = canvas(format);
    expected.setDevicePixelRatio(ratio);
    QImage actual = expected.copy();
    {
        QPainter oracle(&expected);
        QPainter painter(&actual);
        if (!clip.isEmpty()) {
            oracle.setClipRect(clip);
            painter.setClipRect(clip);
        }
        const DeviceCoordinates oracleInDevicePixels(oracle);
        const DeviceCoordinates inDevicePixels(painter);
        DeviceBlend blend(painter, color);
        for (int i = 0; i < rects.size(); ++i) {
            const QImage before = actual.copy();
            const bool written = blend.blend(rects.at(i));
            QCOMPARE(written, direct.at(i));
            if (!written) {
                QCOMPARE(actual, before);
                painter.fillRect(rects.at(i), color);
            }
            oracle.fillRect(rects.at(i), color);
        }
    }
    QCOMPARE(actual, expected);
}

QTEST_MAIN(TestDevicePixels)
#include "tst_devicepixels.moc"
