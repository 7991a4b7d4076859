#pragma once

#include <QColor>

class QPalette;

// The colours a chart paints with, taken from the widget's palette the way
// Qt's own item views take them: the plot area and the label boxes in Base,
// their texts in Text. Under the default light palette these are exactly the
// white, the translucent white and the black of the original design, so a
// light desktop sees the same pixels; a dark scheme gets a dark plot area
// with light text instead of light text on white boxes.
//
// Grid and curve colours are fixed by design for a light plot area. On a dark
// one the light grey grid would glare and the dark curve colours (navy,
// maroon) would vanish, so they are replaced there by variants that stay
// quiet or visible.
class ChartPalette
{
public:
    explicit ChartPalette(const QPalette &palette);

    // The curve colour as painted: under a light plot area the colour itself;
    // under a dark one the same hue made lighter until it stands out from the
    // plot area by at least minCurveContrast (alpha kept).
    QColor curve(const QColor &color) const;

    // WCAG 2 relative luminance (0 black .. 1 white) and contrast ratio
    // (1 .. 21) of two opaque colours.
    static double luminance(const QColor &color);
    static double contrast(const QColor &a, const QColor &b);

    // WCAG 2's figure for graphics that must be made out: lines, curves.
    static constexpr double minCurveContrast = 3.0;

    bool dark = false; // the plot area is closer to black than to white
    QColor plotArea;   // Base, opaque
    QColor labelBox;   // Base at alpha 160: grid lines show faintly through
    QColor labelText;  // Text: title and unit labels, drawn on label boxes
    QColor grid;       // both grids; light grey (192, 192, 192) on a light plot area
};
