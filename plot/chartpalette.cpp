#include "chartpalette.h"

#include <cmath>

#include <QPalette>

namespace {

// A plot area whose luminance lies below this stands out more against white
// than against black: (1.05 / (L + 0.05) = (L + 0.05) / 0.05 at L = 0.179).
constexpr double darkBelow = 0.179;

// On a dark plot area the grid sits a quarter of the way from Base to Text:
// with Adwaita-Dark's Base (45, 45, 45) and Text (238, 238, 238) that is
// (93, 93, 93), a contrast of about 2:1, well below the curves' 3:1. On white
// the same rule would give (191, 191, 191), next to the designed grey.
constexpr double gridShare = 0.25;

double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor mix(const QColor &from, const QColor &to, double share)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * share),
                            float(from.greenF() + (to.greenF() - from.greenF()) * share),
                            float(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

ChartPalette::ChartPalette(const QPalette &palette)
    : plotArea(palette.color(QPalette::Base))
    , labelBox(plotArea)
    , labelText(palette.color(QPalette::Text))
    , grid(Qt::lightGray)
{
    plotArea.setAlpha(255);
    labelBox.setAlpha(160);
    dark = luminance(plotArea) < darkBelow;
    if (dark)
        grid = mix(plotArea, labelText, gridShare).toRgb();
}

QColor ChartPalette::curve(const QColor &color) const
{
    if (!dark || contrast(color, plotArea) >= minCurveContrast)
        return color;
    // Lighter in HSL keeps hue and saturation, and the luminance grows with
    // the lightness, so the smallest lightness that reaches the luminance the
    // figure asks for is found by halving. At full lightness the colour is
    // white, which always clears the figure on a dark plot area.
    const double wanted = minCurveContrast * (luminance(plotArea) + 0.05) - 0.05;
    const QColor hsl = color.toHsl();
    auto lightened = [&](int l) {
        return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), l, color.alpha()).toRgb();
    };
    int low = hsl.lightness(); // too dark
    int high = 255;            // light enough
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (luminance(lightened(middle)) >= wanted)
            high = middle;
        else
            low = middle;
    }
    return lightened(high);
}

double ChartPalette::luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

double ChartPalette::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
