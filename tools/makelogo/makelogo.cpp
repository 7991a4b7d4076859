// Draws the maker's word mark "brevalon" as a 320 x 73 RGBA PNG: a rounded
// emblem with three rising signal bars, then the name. With a scale of 2,
// the same drawing at 640 x 146 for screens that scale by 2. Fonts come from
// the machine, so the picture is drawn once and committed, not built.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRectF>
#include <QTextStream>
#include <QtEndian>

#include <initializer_list>

namespace {

const QColor frameTop(0x2d, 0x4f, 0x8c);
const QColor frameBottom(0x18, 0x30, 0x5c);
const QColor barLight(0x7f, 0xd0, 0x7f);
const QColor nameColor(0x18, 0x30, 0x5c);

void drawEmblem(QPainter &painter, const QRectF &box)
{
    QLinearGradient frame(box.topLeft(), box.bottomLeft());
    frame.setColorAt(0, frameTop);
    frame.setColorAt(1, frameBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(frame);
    painter.drawRoundedRect(box, 12, 12);

    // Three bars of rising height, bottom-aligned, like a signal meter.
    const qreal barWidth = 10;
    const qreal gap = 6;
    const qreal left = box.left() + (box.width() - 3 * barWidth - 2 * gap) / 2;
    const qreal bottom = box.bottom() - 14;
    const qreal heights[] = {14, 25, 36};
    for (int i = 0; i < 3; ++i) {
        const QRectF bar(left + i * (barWidth + gap), bottom - heights[i], barWidth, heights[i]);
        painter.setBrush(i == 2 ? QColor(Qt::white) : barLight);
        painter.drawRoundedRect(bar, 2, 2);
    }
}

// PNG chunk checksum: CRC-32 over type and data (ISO 3309, as in zlib).
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(data.size()), bytes.data());
    bytes += body;
    QByteArray checksum(4, '\0');
    qToBigEndian(crc32(body), checksum.data());
    return bytes + checksum;
}

QByteArray bigEndian32(std::initializer_list<quint32> values)
{
    QByteArray bytes;
    for (const quint32 value : values) {
        char word[4];
        qToBigEndian(value, word);
        bytes.append(word, 4);
    }
    return bytes;
}

// Marks the picture as sRGB the compact way (sRGB chunk plus the gAMA and
// cHRM fallbacks for readers that ignore it) instead of the embedded ICC
// profile that Qt writes for an sRGB image. The chunks go right after IHDR,
// which is 8 + 25 bytes into the file.
QByteArray withSrgbChunks(const QByteArray &png)
{
    const int afterHeader = 8 + 25;
    const QByteArray colour = chunk("sRGB", QByteArray(1, '\0')) // perceptual intent
        + chunk("gAMA", bigEndian32({45455}))                    // 1 / 2.2
        + chunk("cHRM",
                bigEndian32({31270, 32900, 64000, 33000,   // white, red,
                             30000, 60000, 15000, 6000})); // green, blue
    return png.left(afterHeader) + colour + png.mid(afterHeader);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const int scale = argc == 3 ? QByteArray(argv[2]).toInt() : 1;
    if (argc < 2 || argc > 3 || scale < 1 || scale > 4) {
        err << "usage: makelogo OUTPUT.png [SCALE 1..4]\n";
        return 2;
    }

    QImage logo(320 * scale, 73 * scale, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    logo.setDotsPerMeterX(3780 * scale); // 96 dpi at scale 1
    logo.setDotsPerMeterY(3780 * scale);

    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in the coordinates of scale 1, so that every size is the same
    // picture, with the text laid out anew for its pixels.
    painter.scale(scale, scale);
    drawEmblem(painter, QRectF(4, 4, 65, 65));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(46);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    painter.setFont(font);
    painter.setPen(nameColor);
    const QRectF nameBox(82, 0, 320 - 82, 73);
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("brevalon"));
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(logo)) {
        err << "makelogo: " << writer.errorString() << '\n';
        return 1;
    }

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(withSrgbChunks(png)) < 0) {
        err << "makelogo: " << out.errorString() << '\n';
        return 1;
    }
    return 0;
}
