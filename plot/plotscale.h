#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QtGlobal>

// Physical quantity of an axis; decides its unit label and prefix.
enum ScaleUnit : qint32 {
    UnitNone,
    UnitHertz,
    UnitDecibel,
    UnitDBm,
    UnitDBMicroVolt,
    UnitByte,
    UnitBytePerSecond,
    UnitDegree,
    UnitSecond
};

// One major tick of an axis.
struct TickMark
{
    int pos = 0;        // pixels from the min end of the axis, grows with the value
    int labelPos = 0;   // pixels, where the label's extent along the axis begins
    int labelSize = -1; // pixels, width of the label text; -1 for a tick without label
    QString label;      // label text; only meaningful when labelSize >= 0
};

// Rounds |x| up to 1, 2, 2.5, 5 or 10 times a power of ten, keeping the sign.
// When decimals is given it receives the digits after the point that labels
// of multiples of the result need (one more than needed for the factor 10).
// 0 returns 0 and leaves decimals untouched.
double niceStep(double x, int *decimals);

// One axis of a chart: derives its unit label, tick step, tick and minor tick
// pixels and thinned tick labels from a range, a unit, tick counts and a
// length. It only measures text; the chart draws it.
//
// Raw values (as the data holds them) are divided by divisor to give scaled
// values (as the labels show them). The range, span and pixel mapping are raw;
// step, firstTick, tick values and labels are scaled.
//
// Everything derived is recomputed in setLength and nowhere else.
class PlotScale
{
public:
    PlotScale();
    PlotScale(double min, double max, int majorCount, int minorCount);

    void setRange(double min, double max);
    void setTickCounts(int majorCount, int minorCount);
    void setRangeAndTicks(double min, double max, int majorCount, int minorCount);
    void setLength(int pixels);

    void updateTicks();
    void updateUnit();

    QString formatLabel(double value) const;
    QString formatQuantity(double value) const;
    int toPixel(double value) const;
    double tickValue(int index) const;

    // The derived fields start out as a layout of the default range -60 to 0
    // at length 0 leaves them, so that toPixel and the owners read defined
    // values even before the first setLength.
    QFont font;                // measures the label texts; the application font at construction
    int horizontal = 0;        // 1: labels centred by text width; 0: by font ascent
    ScaleUnit unit = UnitNone; // quantity of the values
    double min = -60.0;        // raw lower end
    double max = 0.0;          // raw upper end
    double span = 60.0;        // raw, max - min of the last layout; always finite and > 0
    double scaledSpan = 60.0;  // scaled, max/divisor - min/divisor
    QString unitLabel;         // unit with prefix, shown at the axis
    double divisor = 1.0;      // prefix factor of unitLabel, >= 1
    int length = 0;            // pixels along the axis
    int majorCount = 20;       // wanted major intervals over the range, >= 0
    int intervals = 12;        // whole steps in scaledSpan; 0: no ticks
    int minorCount = 10;       // subdivisions of a major step
    double step = 5.0;         // scaled major tick step
    double firstTick = -60.0;  // scaled, largest multiple of step not above min
    int decimals = 0;          // digits after the point in the labels
    QList<TickMark> ticks;     // major ticks inside the range, ascending
    QList<int> minorTicks;     // pixels of the minor ticks, ascending, in [0, length)
};
