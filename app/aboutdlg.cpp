#include "aboutdlg.h"
#include "ui_aboutdlg.h"

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace {

// The word mark drawn again at twice the size, for screens that scale by
// more than 1: Qt would otherwise stretch the 320 x 73 bitmap, soft beside
// the text that it draws sharp at any scale.
const char *const logoTwiceAsDense = ":/images/brevalonlogo@2x.png";
// Behind the logo under a dark scheme: its navy word mark needs a light
// ground, and the logo's own colours are fixed, so the plate's is too.
constexpr QRgb plateColor = 0xfff5f5f5;
constexpr qreal plateRadius = 8; // logical pixels

// A scheme is dark when its windows are darker than their text.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The logo on a light rounded plate of its own size, so that the dialog's
// layout stays the same.
QPixmap onPlate(const QPixmap &logo)
{
    QPixmap plated(logo.size());
    plated.setDevicePixelRatio(logo.devicePixelRatio());
    plated.fill(Qt::transparent);
    QPainter painter(&plated);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(plateColor));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), logo.deviceIndependentSize()), plateRadius, plateRadius);
    painter.drawPixmap(0, 0, logo);
    painter.end();
    return plated;
}

} // namespace

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AboutDlg>())
{
    ui->setupUi(this);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::accept);

    // The form's logo as it is at scale 1 under a light scheme; otherwise
    // the one that suits the screen and the scheme the dialog opens on.
    // Each opening builds a new dialog, so it follows later changes too.
    const qreal ratio = devicePixelRatioF();
    const bool scaled = ratio > 1;
    const bool dark = isDark(palette());
    if (!scaled && !dark)
        return;
    QPixmap logo = ui->label_2->pixmap();
    if (scaled) {
        logo.load(QString::fromLatin1(logoTwiceAsDense));
        // At 1.25 or 1.5 the painter would shrink the drawing with the
        // nearest pixel; shrunk smoothly once here, it fits the device
        // pixels exactly.
        const QSize devicePixels = (QSizeF(logo.size()) * (ratio / 2)).toSize();
        if (devicePixels != logo.size())
            logo = logo.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        logo.setDevicePixelRatio(ratio);
    }
    ui->label_2->setPixmap(dark ? onPlate(logo) : logo);
}

AboutDlg::~AboutDlg() = default;
