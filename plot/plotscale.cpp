#include "plotscale.h"

#include <cmath>

#include <QFontMetrics>
#include <QGuiApplication>

namespace {

// A layout takes at most this many major intervals and minor subdivisions;
// beyond them the axis gets no ticks, as with a majorCount of 0. A chart asks
// for one interval per 50 (x) or 15 (y) pixels and at most 10 subdivisions,
// so only a chart wider than 50000 or taller than 15000 pixels reaches them.
// They bound the thinning, whose passes each walk the ticks again: without
// them a caller's majorCount of a few million would keep setLength busy for
// hours and its lists would exhaust memory.
constexpr int maxIntervals = 1000;
constexpr int maxMinorCount = 100;

// Converts a pixel offset to int by truncation toward zero, like a plain cast,
// but saturating: a NaN or a double outside int's range would make the cast
// undefined. Offsets beyond 2^30 pixels are off any screen anyway, and the
// limit leaves room for the chart to add its margins without overflowing.
int pixelOffset(double x)
{
    constexpr double limit = 1 << 30;
    if (std::isnan(x))
        return 0;
    if (x >= limit)
        return int(limit);
    if (x <= -limit)
        return -int(limit);
    return int(x);
}

// Binary prefix for a half span d in bytes: the first power of 1024 that d
// stays below picks the prefix one below it, up to Pi.
QString binaryPrefixed(double d, const QString &unitName, double *divisor)
{
    static const char *const prefixes[] = {"", "Ki", "Mi", "Gi", "Ti"};
    double factor = 1.0;
    for (const char *prefix : prefixes) {
        if (d < factor * 1024.0) {
            *divisor = factor;
            return QLatin1String(prefix) + unitName;
        }
        factor *= 1024.0;
    }
    *divisor = factor; // 2^50
    return QLatin1String("Pi") + unitName;
}

} // namespace

double niceStep(double x, int *decimals)
{
    if (x == 0.0)
        return 0.0;
    // An infinity or a NaN has no power of ten; turning one into the integer
    // exponent below would be undefined.
    if (!std::isfinite(x)) {
        if (decimals)
            *decimals = 0;
        return x;
    }
    const double sign = x > 0 ? 1.0 : -1.0;
    // With x = 0.07: c = -1.15, p = -2 and the mantissa m = 7, which rounds
    // up to the factor 10: the step is 0.1, shown with e = 2 decimals.
    const double c = std::log10(std::fabs(x));
    const double p = std::floor(c);
    const double m = std::pow(10.0, c - p);
    int e = -int(p); // |p| <= 324 for every finite non-zero double
    double g;
    if (m <= 1.0) {
        g = 1.0;
    } else if (m <= 2.0) {
        g = 2.0;
    } else if (m <= 2.5) {
        g = 2.5;
        if (e >= 0)
            ++e; // 2.5, 0.25, ... need one digit more than their power of ten
    } else if (m <= 5.0) {
        g = 5.0;
    } else {
        g = 10.0;
    }
    if (decimals)
        *decimals = e < 0 ? 0 : e;
    return std::pow(10.0, p) * g * sign;
}

PlotScale::PlotScale()
    : font(QGuiApplication::font())
{ }

PlotScale::PlotScale(double min, double max, int majorCount, int minorCount)
    : PlotScale()
{
    setRangeAndTicks(min, max, majorCount, minorCount);
}

void PlotScale::setRange(double min, double max)
{
    this->min = min;
    this->max = max;
}

void PlotScale::setTickCounts(int majorCount, int minorCount)
{
    this->majorCount = majorCount;
    this->minorCount = minorCount;
}

void PlotScale::setRangeAndTicks(double min, double max, int majorCount, int minorCount)
{
    setRange(min, max);
    setTickCounts(majorCount, minorCount);
}

void PlotScale::setLength(int pixels)
{
    length = pixels;
    updateTicks();
}

void PlotScale::updateUnit()
{
    divisor = 1.0;
    const double d = (max - min) * 0.5;
    switch (unit) {
    case UnitNone:
        unitLabel.clear();
        break;
    case UnitHertz:
        if (d < 1e3) {
            unitLabel = QStringLiteral("Hz");
        } else if (d < 1e6) {
            unitLabel = QStringLiteral("kHz");
            divisor = 1e3;
        } else if (d < 1e9) {
            unitLabel = QStringLiteral("MHz");
            divisor = 1e6;
        } else {
            unitLabel = QStringLiteral("GHz");
            divisor = 1e9;
        }
        break;
    case UnitDecibel:
        unitLabel = QStringLiteral("dB");
        break;
    case UnitDBm:
        unitLabel = QStringLiteral("dBm");
        break;
    case UnitDBMicroVolt:
        unitLabel = QStringLiteral("dB\u00B5V");
        break;
    case UnitByte:
        unitLabel = binaryPrefixed(d, QStringLiteral("Byte"), &divisor);
        break;
    case UnitBytePerSecond:
        unitLabel = binaryPrefixed(d, QStringLiteral("Byte/s"), &divisor);
        break;
    case UnitDegree:
        unitLabel = QStringLiteral("\u00B0");
        break;
    case UnitSecond:
        unitLabel = QStringLiteral("s");
        break;
    default:
        unitLabel = QStringLiteral("?");
        break;
    }
}

QString PlotScale::formatLabel(double value) const
{
    return QStringLiteral("%1").arg(value, 0, 'f', decimals);
}

// A raw value as this axis labels it, with prefix and unit: 1536 on an axis
// in KiByte/s with one decimal reads "1.5 KiByte/s".
QString PlotScale::formatQuantity(double value) const
{
    const QString number = formatLabel(value / divisor);
    return unitLabel.isEmpty() ? number : number + QLatin1Char(' ') + unitLabel;
}

int PlotScale::toPixel(double value) const
{
    return pixelOffset((value - min) / span * (double(length) - 1.0));
}

double PlotScale::tickValue(int index) const
{
    return firstTick + index * step;
}

void PlotScale::updateTicks()
{
    const QFontMetrics fm(font);
    ticks.clear();
    minorTicks.clear();

    if (max == min)
        return;
    if (max < min) {
        min = max;
        return;
    }
    // NaN or infinite ends, or ends so far apart that their difference
    // overflows, would make every position below NaN: they are treated like
    // equal ends, so span stays finite and positive for toPixel.
    if (!std::isfinite(max - min))
        return;

    span = max - min;
    updateUnit();

    const double a = min / divisor;
    const double b = max / divisor;
    scaledSpan = b - a;
    step = niceStep(scaledSpan / majorCount, &decimals);
    // The quotient is NaN or negative for a step that is not a finite positive
    // number (majorCount 0 or negative, a step that underflowed to 0); every
    // such case, and a count beyond the limit, lays out no ticks.
    const double wholeSteps = std::trunc(scaledSpan / step);
    intervals = wholeSteps >= 0.0 && wholeSteps <= maxIntervals ? int(wholeSteps) : 0;
    firstTick = std::floor(a / step) * step;
    // Where the ends are so large that adding a step no longer changes a tick
    // value (1e300 to its next double, say), the ticks could not advance.
    if (firstTick + step == firstTick || b + step == b)
        intervals = 0;
    if (minorCount > maxMinorCount)
        intervals = 0;
    if (intervals == 0)
        return;

    const int ascent = fm.ascent();
    // Ticks are placed through toPixel, on the raw value h * divisor, so that
    // they sit where the chart maps the data. With the step and the ends
    // checked above, h passes b after at most intervals + 2 steps; the bound
    // only makes that visible.
    const qint64 lastK = qint64(intervals) + 4;

    // One pass with label interval i; false when two labels touch.
    auto pass = [&](int i) {
        ticks.clear();
        minorTicks.clear();
        int lastEnd = -1000;
        int n = 0;
        for (qint64 k = 0; k <= lastK; ++k) {
            const double h = k * step + firstTick;
            // Minor ticks first: those between min and the first major tick
            // inside the range belong to a step that starts below min.
            for (int j = 1; j < minorCount; ++j) {
                const double t = j * step / minorCount + h;
                if (t < a)
                    continue;
                if (t > b)
                    break;
                const int p = toPixel(t * divisor);
                if (p >= 0 && p < length)
                    minorTicks.append(p);
            }
            if (h < a)
                continue;
            if (h > b)
                break;
            const int p = toPixel(h * divisor);
            if (n % i != 0) {
                ticks.append(TickMark {p, 0, -1, QString()});
                ++n;
                continue;
            }
            // The first label of a pass is always taken: a label starting at
            // -1000 or further left could otherwise never be placed, and
            // every later pass would reject it again.
            const bool first = n == 0;
            ++n;
            const QString text = formatLabel(h);
            const int w = fm.boundingRect(text).width();
            int labelPos;
            int end;
            if (horizontal) {
                labelPos = p - w / 2;
                end = labelPos + w;
            } else {
                labelPos = p - ascent / 2;
                end = labelPos + ascent;
            }
            // Touching counts as overlapping: a free pixel must stay between.
            if (!first && lastEnd >= labelPos)
                return false;
            lastEnd = end;
            ticks.append(TickMark {p, labelPos, w, text});
        }
        return true;
    };

    // The interval grows by one, not by doubling, so the result is the
    // smallest interval that fits. It ends: once i exceeds the number of
    // ticks, a pass holds a single label, which is always taken.
    for (int i = 1; !pass(i); ++i) { }
}
