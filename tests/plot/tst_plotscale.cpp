/*
 * Checks how PlotScale turns a value range and a length in pixels into ticks, labels and a unit.
 * The tests set the range, tick counts, unit, font and direction first and then call setLength,
 * which works out the layout they read back. Some rows compare with figures worked out by hand;
 * for the others verifyLayout derives the expected ticks and label spacing anew from the scale's
 * own step and first tick. Further tests cover step rounding and pixel mapping, inputs that allow
 * no ticks, and what a scale keeps until the next setLength.
 */
#include "plotscale.h"

#include <cmath>
#include <limits>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QTest>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int maxInt = std::numeric_limits<int>::max();
constexpr int minInt = std::numeric_limits<int>::min();

// A size in pixels keeps the metrics independent of the screen's resolution, which a size in
// points would not.
QFont pixelFont(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    return font;
}

// The first DejaVu pixel size whose metrics satisfy the predicate, or 0.
template<typename Predicate> int findPixelSize(Predicate predicate)
{
    for (int pixels = 6; pixels <= 60; ++pixels) {
        if (predicate(QFontMetrics(pixelFont(pixels))))
            return pixels;
    }
    // No size from 6 to 60 matched. thinningAtMeasuredFontSizes checks for this 0 before it builds
    // a font from the result.
    return 0;
}

// What a layout must hold, worked out here from the scale's own step,
// firstTick, divisor and decimals: the ticks are exactly the multiples of the
// step inside the range at their truncated pixels, every label reads and
// measures as its value demands, the labelled ticks are 0, i, 2i, ..., no two
// consecutive label extents touch, and no smaller interval would have worked.
void verifyLayout(const PlotScale &s)
{
    // Ticks are counted in the labelled unit, so the range is divided first: 409600 with divisor
    // 1024 ends at 400.
    const double a = s.min / s.divisor;
    const double b = s.max / s.divisor;
    const QFontMetrics fm(s.font);

    QList<double> values;
    // The loop runs past intervals because firstTick may lie below the range. For -55 to 0 in
    // steps of 10, firstTick is -60 and intervals is 5, yet the tick at 0 is k = 6. The surplus
    // also exposes a layout that stopped too early.
    for (int k = 0; k <= s.intervals + 4; ++k) {
        const double h = k * s.step + s.firstTick;
        if (h >= a && h <= b)
            values.append(h);
    }
    // Must come before the loop below, which indexes ticks by the number of values. A failing
    // check returns from this helper alone; the calling test goes on.
    QCOMPARE(s.ticks.size(), values.size());
    QVERIFY(!values.isEmpty());

    const int count = values.size();
    QList<int> start(count);
    QList<int> end(count);
    for (int j = 0; j < count; ++j) {
        const TickMark &t = s.ticks.at(j);
        // Offsets saturate at 2^30 pixels either way.
        const double exact = (values.at(j) * s.divisor - s.min) / s.span * (s.length - 1.0);
        // The conversion truncates towards zero, and the bound keeps it within int. For -50 on -60
        // to 0 over 270 pixels, 10 / 60 * 269 is 44.8, so pixel 44.
        const int pos = int(qBound(-double(1 << 30), exact, double(1 << 30)));
        QCOMPARE(t.pos, pos);
        const QString text = QString::number(values.at(j), 'f', s.decimals);
        const int width = fm.boundingRect(text).width();
        // Labels lie side by side on a horizontal axis, where their width counts, and above one
        // another on a vertical one, where the ascent does.
        const int extent = s.horizontal ? width : fm.ascent();
        // The half is an integer division, so an odd extent reaches one pixel further after the
        // tick than before it: a width of 21 at pixel 50 starts at 40 and ends at 61.
        start[j] = pos - (s.horizontal ? width / 2 : fm.ascent() / 2);
        end[j] = start.at(j) + extent;
        // A negative labelSize marks a tick without a label, whose text and position are left
        // unchecked.
        if (t.labelSize >= 0) {
            QCOMPARE(t.label, text);
            QCOMPARE(t.labelSize, width);
            QCOMPARE(t.labelPos, start.at(j));
        }
    }

    QVERIFY2(s.ticks.first().labelSize >= 0, "the first tick always carries a label");
    // Stays at count when the first tick alone has a label. The spacing loop then has no pair to
    // look at, and the last loop has to show that every smaller interval fails.
    int interval = count;
    for (int j = 1; j < count; ++j) {
        if (s.ticks.at(j).labelSize >= 0) {
            interval = j;
            break;
        }
    }
    for (int j = 0; j < count; ++j)
        QCOMPARE(s.ticks.at(j).labelSize >= 0, j % interval == 0);
    // The end is the first pixel after a label, so a strict comparison demands at least one free
    // pixel. Extents of 9 on ticks 10 apart end at 5 and start again at 6; extents of 10 end and
    // start at 5.
    for (int j = interval; j < count; j += interval)
        QVERIFY2(end.at(j - interval) < start.at(j),
                 qPrintable(QStringLiteral("labels %1 and %2 touch").arg(j - interval).arg(j)));

    // One touching pair is enough to rule an interval out. Without this check a layout with far
    // too few labels would pass, since sparse labels do not touch either.
    for (int smaller = 1; smaller < interval; ++smaller) {
        bool touches = false;
        for (int j = smaller; j < count && !touches; j += smaller)
            touches = end.at(j - smaller) >= start.at(j);
        QVERIFY2(touches,
                 qPrintable(QStringLiteral("interval %1 would have fitted, %2 was taken").arg(smaller).arg(interval)));
    }

    // Neighbours may be equal, as several minor ticks can fall on one pixel of a short axis. With
    // a length of 0 or less no position can pass, so the list has to be empty.
    for (int j = 0; j < s.minorTicks.size(); ++j) {
        QVERIFY(s.minorTicks.at(j) >= 0 && s.minorTicks.at(j) < s.length);
        if (j > 0)
            QVERIFY(s.minorTicks.at(j - 1) <= s.minorTicks.at(j));
    }
}

} // namespace

// QTest runs a slot once for each row that the slot of the same name with _data adds. Several
// slots share their name with what they test.
class TestPlotScale : public QObject
{
    Q_OBJECT

private slots:
    void niceStep_data();
    void niceStep();
    void defaults();
    void unitLabel_data();
    void unitLabel();
    void formatLabel_data();
    void formatLabel();
    void toPixel_data();
    void toPixel();
    void workedLayouts_data();
    void workedLayouts();
    void thinningProperties_data();
    void thinningProperties();
    void thinningAtMeasuredFontSizes_data();
    void thinningAtMeasuredFontSizes();
    void degenerateInputsEnd_data();
    void degenerateInputsEnd();
    void equalEndsKeepPreviousLayout();
    void changesWaitForSetLength();
};

// Expected steps are 1, 2, 2.5, 5 or 10 times a power of ten, the first that is not below x in
// size: 30.8 is 3.08 * 10 and becomes 50. Decimals follow the power found before rounding, plus
// one for the factor 2.5. So 0.07, which is 7 * 0.01, gives 0.1 with 2 decimals, while 0.1 itself
// gives 1.
void TestPlotScale::niceStep_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");

    // -7 stands for "left untouched".
    QTest::newRow("0.07") << 0.07 << 0.1 << 2;
    QTest::newRow("0.23") << 0.23 << 0.25 << 2;
    QTest::newRow("2.3") << 2.3 << 2.5 << 1;
    QTest::newRow("7") << 7.0 << 10.0 << 0;
    QTest::newRow("10") << 10.0 << 10.0 << 0;
    QTest::newRow("12") << 12.0 << 20.0 << 0;
    QTest::newRow("23") << 23.0 << 25.0 << 0;
    QTest::newRow("30.8") << 30.8 << 50.0 << 0;
    // The size is rounded and the sign put back, so negative steps move away from zero.
    QTest::newRow("-3") << -3.0 << -5.0 << 0;
    QTest::newRow("-0.07") << -0.07 << -0.1 << 2;
    // Zero has no power of ten to start from; it is returned as it is and the decimals are not
    // written.
    QTest::newRow("0 leaves decimals") << 0.0 << 0.0 << -7;
    QTest::newRow("1 exactly") << 1.0 << 1.0 << 0;
    QTest::newRow("just above 1") << 1.0001 << 2.0 << 0;
    QTest::newRow("2 exactly") << 2.0 << 2.0 << 0;
    QTest::newRow("just above 2") << 2.0001 << 2.5 << 1;
    QTest::newRow("2.5 exactly") << 2.5 << 2.5 << 1;
    QTest::newRow("just above 2.5") << 2.5001 << 5.0 << 0;
    // The mantissa is 10^(c - p) in doubles, and at some boundaries it lands
    // just above them: 5 gives 5.000000000000001 and 20 gives
    // 2.0000000000000004, so both round up one factor further.
    QTest::newRow("5 exactly, mantissa just above 5") << 5.0 << 10.0 << 0;
    QTest::newRow("50, mantissa just below 5") << 50.0 << 50.0 << 0;
    QTest::newRow("20, mantissa just above 2") << 20.0 << 25.0 << 0;
    QTest::newRow("25, mantissa just above 2.5") << 25.0 << 50.0 << 0;
    QTest::newRow("250, mantissa just below 2.5") << 250.0 << 250.0 << 0;
    QTest::newRow("just above 5") << 5.0001 << 10.0 << 0;
    QTest::newRow("just below 10") << 9.999 << 10.0 << 0;
    QTest::newRow("0.1") << 0.1 << 0.1 << 1;
    // Three decimals for the power 0.001 and one more for the factor 2.5.
    QTest::newRow("0.0025") << 0.0025 << 0.0025 << 4;
    QTest::newRow("123456") << 123456.0 << 200000.0 << 0;
    QTest::newRow("3e-7") << 3e-7 << 5e-7 << 7;
    QTest::newRow("+inf") << inf << inf << 0;
    QTest::newRow("-inf") << -inf << -inf << 0;
    // QCOMPARE takes two NaNs as equal, which the == operator would not.
    QTest::newRow("NaN") << notANumber << notANumber << 0;
}

void TestPlotScale::niceStep()
{
    QFETCH(double, x);
    QFETCH(double, step);
    QFETCH(int, decimals);

    // No row expects -7 as a real count, so finding it afterwards proves that nothing was written.
    int outDecimals = -7;
    // The leading :: is needed, as the slot of the same name hides the free function here.
    QCOMPARE(::niceStep(x, &outDecimals), step);
    QCOMPARE(outDecimals, decimals);
    // The decimals are optional: a null pointer must be accepted and leave the step the same.
    QCOMPARE(::niceStep(x, nullptr), step);
}

void TestPlotScale::defaults()
{
    const PlotScale s;
    // A scale takes the application's font until it is given another.
    QCOMPARE(s.font, QGuiApplication::font());
    QCOMPARE(s.horizontal, 0);
    QCOMPARE(s.unit, UnitNone);
    QCOMPARE(s.min, -60.0);
    QCOMPARE(s.max, 0.0);
    QCOMPARE(s.majorCount, 20);
    QCOMPARE(s.minorCount, 10);
    QVERIFY(s.unitLabel.isEmpty());
    QVERIFY(s.ticks.isEmpty());
    QVERIFY(s.minorTicks.isEmpty());
    // Before the first setLength the pixel mapping already has a finite,
    // positive span to divide by.
    QVERIFY(std::isfinite(s.span) && s.span > 0);
    QCOMPARE(s.toPixel(s.min), 0);

    // The four arguments are min, max, majorCount and minorCount. Constructing lays nothing out,
    // so the ticks are still empty.
    const PlotScale four(1.0, 2.0, 3, 4);
    QCOMPARE(four.min, 1.0);
    QCOMPARE(four.max, 2.0);
    QCOMPARE(four.majorCount, 3);
    QCOMPARE(four.minorCount, 4);
    QVERIFY(four.ticks.isEmpty());
    QVERIFY(std::isfinite(four.span) && four.span > 0);
}

// The prefix is chosen by half the span, and a limit belongs to the larger unit: 0 to 1999 has d =
// 999.5 and stays in Hz, 0 to 2000 reaches 1000 and becomes kHz. Hertz goes by powers of 1000,
// bytes by powers of 1024.
void TestPlotScale::unitLabel_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("divisor");

    // Powers of two are exact in a double, and so is 2 * pebi - 1, so the rows half a unit below a
    // limit really lie below it.
    const double kibi = 1024.0;
    const double mebi = kibi * kibi;
    const double gibi = mebi * kibi;
    const double tebi = gibi * kibi;
    const double pebi = tebi * kibi;

    // Rows name the half span d = (max - min) / 2.
    QTest::newRow("Hz, d 999.5") << int(UnitHertz) << 0.0 << 1999.0 << "Hz" << 1.0;
    QTest::newRow("Hz, d 1000") << int(UnitHertz) << 0.0 << 2000.0 << "kHz" << 1e3;
    QTest::newRow("Hz, d 1000 around 0") << int(UnitHertz) << -1000.0 << 1000.0 << "kHz" << 1e3;
    // Just the span counts: values around five million still read in kHz, because they differ by
    // 2000 at most.
    QTest::newRow("Hz, d 1000 far from 0") << int(UnitHertz) << 5e6 << 5e6 + 2000.0 << "kHz" << 1e3;
    QTest::newRow("Hz, d 1e6 - 0.5") << int(UnitHertz) << 0.0 << 2e6 - 1.0 << "kHz" << 1e3;
    QTest::newRow("Hz, d 1e6") << int(UnitHertz) << 0.0 << 2e6 << "MHz" << 1e6;
    QTest::newRow("Hz, d 1e9 - 0.5") << int(UnitHertz) << 0.0 << 2e9 - 1.0 << "MHz" << 1e6;
    QTest::newRow("Hz, d 1e9") << int(UnitHertz) << 0.0 << 2e9 << "GHz" << 1e9;
    // Past the largest prefix the unit stays, and the numbers grow instead.
    QTest::newRow("Hz, d 1e15") << int(UnitHertz) << 0.0 << 2e15 << "GHz" << 1e9;
    QTest::newRow("Byte, d 1023.5") << int(UnitByte) << 0.0 << 2047.0 << "Byte" << 1.0;
    QTest::newRow("Byte, d 1024") << int(UnitByte) << 0.0 << 2 * kibi << "KiByte" << kibi;
    QTest::newRow("Byte, d 2^20 - 0.5") << int(UnitByte) << 0.0 << 2 * mebi - 1 << "KiByte" << kibi;
    QTest::newRow("Byte, d 2^20") << int(UnitByte) << 0.0 << 2 * mebi << "MiByte" << mebi;
    QTest::newRow("Byte, d 2^30 - 0.5") << int(UnitByte) << 0.0 << 2 * gibi - 1 << "MiByte" << mebi;
    QTest::newRow("Byte, d 2^30") << int(UnitByte) << 0.0 << 2 * gibi << "GiByte" << gibi;
    QTest::newRow("Byte, d 2^40 - 0.5") << int(UnitByte) << 0.0 << 2 * tebi - 1 << "GiByte" << gibi;
    QTest::newRow("Byte, d 2^40") << int(UnitByte) << 0.0 << 2 * tebi << "TiByte" << tebi;
    QTest::newRow("Byte, d 2^50 - 0.5") << int(UnitByte) << 0.0 << 2 * pebi - 1 << "TiByte" << tebi;
    QTest::newRow("Byte, d 2^50") << int(UnitByte) << 0.0 << 2 * pebi << "PiByte" << pebi;
    QTest::newRow("Byte, d 2^60") << int(UnitByte) << 0.0 << 2 * pebi * kibi * kibi << "PiByte" << pebi;
    QTest::newRow("Byte/s, d 1023.5") << int(UnitBytePerSecond) << 0.0 << 2047.0 << "Byte/s" << 1.0;
    QTest::newRow("Byte/s, d 204800") << int(UnitBytePerSecond) << 0.0 << 409600.0 << "KiByte/s" << kibi;
    QTest::newRow("Byte/s, d 2^20") << int(UnitBytePerSecond) << 0.0 << 2 * mebi << "MiByte/s" << mebi;
    QTest::newRow("Byte/s, d 2^40") << int(UnitBytePerSecond) << 0.0 << 2 * tebi << "TiByte/s" << tebi;
    QTest::newRow("Byte/s, d 2^50") << int(UnitBytePerSecond) << 0.0 << 2 * pebi << "PiByte/s" << pebi;
    // Fixed labels keep divisor 1 whatever the span.
    QTest::newRow("none") << int(UnitNone) << 0.0 << 1e12 << "" << 1.0;
    QTest::newRow("dB") << int(UnitDecibel) << 0.0 << 1e12 << "dB" << 1.0;
    QTest::newRow("dBm") << int(UnitDBm) << -1e12 << 0.0 << "dBm" << 1.0;
    QTest::newRow("dBµV") << int(UnitDBMicroVolt) << 0.0 << 1e12 << QStringLiteral("dB\u00B5V") << 1.0;
    QTest::newRow("degree") << int(UnitDegree) << 0.0 << 1e12 << QStringLiteral("\u00B0") << 1.0;
    QTest::newRow("second") << int(UnitSecond) << 0.0 << 1e12 << "s" << 1.0;
    // Numbers outside the known units, reached by a cast, give a question mark and leave the
    // values unscaled.
    QTest::newRow("unknown 9") << 9 << 0.0 << 1e12 << "?" << 1.0;
    QTest::newRow("unknown -1") << -1 << 0.0 << 1e12 << "?" << 1.0;
}

void TestPlotScale::unitLabel()
{
    QFETCH(int, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, label);
    QFETCH(double, divisor);

    PlotScale s;
    s.unit = ScaleUnit(unit);
    s.setRange(min, max);
    // Unit and range take effect here; the label and the divisor are results of the layout.
    s.setLength(200);
    QCOMPARE(s.unitLabel, label);
    QCOMPARE(s.divisor, divisor);
    QCOMPARE(s.scaledSpan, max / divisor - min / divisor);
}

void TestPlotScale::formatLabel_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");

    QTest::newRow("-60, 0 decimals") << -60.0 << 0 << "-60";
    QTest::newRow("2.5, 1 decimal") << 2.5 << 1 << "2.5";
    QTest::newRow("0.1, 2 decimals") << 0.1 << 2 << "0.10";
    // Trailing zeros stay, so the labels along an axis have the same number of decimals.
    QTest::newRow("30, 1 decimal") << 30.0 << 1 << "30.0";
    QTest::newRow("-0.25, 2 decimals") << -0.25 << 2 << "-0.25";
    QTest::newRow("no digit grouping") << 1234567.0 << 0 << "1234567";
}

void TestPlotScale::formatLabel()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);

    PlotScale s;
    // formatLabel needs no layout, just the number of decimals, which setLength would otherwise
    // work out.
    s.decimals = decimals;
    QCOMPARE(s.formatLabel(value), text);
}

// The pixel is (value - min) / span * (length - 1), truncated towards zero. Values outside the
// range are not clamped to the axis, so 150 on 0 to 100 over 101 pixels gives 150.
void TestPlotScale::toPixel_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("pixel");

    QTest::newRow("min") << -60.0 << 0.0 << 270 << -60.0 << 0;
    QTest::newRow("max") << -60.0 << 0.0 << 270 << 0.0 << 269;
    QTest::newRow("truncated") << -60.0 << 0.0 << 270 << -50.0 << 44;
    // Truncation towards zero makes pixel 0 wider: -0.99 still lands on it, and -1 is the first
    // value to reach pixel -1.
    QTest::newRow("less than a pixel below min") << 0.0 << 100.0 << 101 << -0.99 << 0;
    QTest::newRow("a pixel below min") << 0.0 << 100.0 << 101 << -1.0 << -1;
    QTest::newRow("above max") << 0.0 << 100.0 << 101 << 150.0 << 150;
    // With one pixel the factor length - 1 is 0, which puts even max on pixel 0.
    QTest::newRow("length 1") << 0.0 << 100.0 << 1 << 100.0 << 0;
    // Stopping at 2^30 leaves room in an int, so a label's half width can still be added or
    // subtracted without overflow.
    QTest::newRow("huge value saturates") << 0.0 << 1.0 << 300 << 1e300 << (1 << 30);
    QTest::newRow("+inf saturates") << 0.0 << 1.0 << 300 << inf << (1 << 30);
    QTest::newRow("-inf saturates") << 0.0 << 1.0 << 300 << -inf << -(1 << 30);
    QTest::newRow("NaN maps to 0") << 0.0 << 1.0 << 300 << notANumber << 0;
}

void TestPlotScale::toPixel()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, length);
    QFETCH(double, value);
    QFETCH(int, pixel);

    PlotScale s;
    s.setRange(min, max);
    s.setLength(length);
    QCOMPARE(s.toPixel(value), pixel);
}

void TestPlotScale::workedLayouts_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("majorCount");
    QTest::addColumn<int>("minorCount");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<QString>("unitLabel");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<double>("firstTick");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QList<int>>("minorTicks");

    // 60 / 6 asks for a step of 10. Five minor parts make minor steps of 2, the first at -58: 2 /
    // 60 * 269 is 8.97, so pixel 8. Minor ticks that would coincide with a major one, such as 44,
    // are left out.
    QTest::newRow("-60 to 0 s") << int(UnitSecond) << -60.0 << 0.0 << 6 << 5 << 270 << 1 << "s" << 10.0 << 0 << 6
                                << -60.0 << QList<double> {-60, -50, -40, -30, -20, -10, 0}
                                << QList<int> {0, 44, 89, 134, 179, 224, 269}
                                << QList<int> {8,   17,  26,  35,  53,  62,  71,  80,  98,  107, 116, 125,
                                               143, 152, 161, 170, 188, 197, 206, 215, 233, 242, 251, 260};
    // In KiByte/s the range is 0 to 400, and 400 / 13 = 30.8 rounds up to 50. That leaves 8
    // intervals where 13 were asked for: majorCount is a wish, not a promise.
    QTest::newRow("0 to 409600 Byte/s") << int(UnitBytePerSecond) << 0.0 << 409600.0 << 13 << 2 << 175 << 0
                                        << "KiByte/s" << 50.0 << 0 << 8 << 0.0
                                        << QList<double> {0, 50, 100, 150, 200, 250, 300, 350, 400}
                                        << QList<int> {0, 21, 43, 65, 87, 108, 130, 152, 174}
                                        << QList<int> {10, 32, 54, 76, 97, 119, 141, 163};
    // 30 / 13 = 2.31 rounds up to 2.5, so whole numbers get one decimal as well.
    QTest::newRow("0 to 30 dBm") << int(UnitDBm) << 0.0 << 30.0 << 13 << 2 << 175 << 0 << "dBm" << 2.5 << 1 << 12 << 0.0
                                 << QList<double> {0, 2.5, 5, 7.5, 10, 12.5, 15, 17.5, 20, 22.5, 25, 27.5, 30}
                                 << QList<int> {0, 14, 29, 43, 58, 72, 87, 101, 116, 130, 145, 159, 174}
                                 << QList<int> {7, 21, 36, 50, 65, 79, 94, 108, 123, 137, 152, 166};
    // The minor ticks between min and the first major tick come from the step
    // that starts below min: with min -55 the first step starts at -60.
    QTest::newRow("-55 to 0 s, minor ticks before the first major tick")
        << int(UnitSecond) << -55.0 << 0.0 << 6 << 5 << 270 << 1 << "s" << 10.0 << 0 << 5 << -60.0
        << QList<double> {-50, -40, -30, -20, -10, 0} << QList<int> {24, 73, 122, 171, 220, 269}
        << QList<int> {4,   14,  34,  44,  53,  63,  83,  92,  102, 112, 132,
                       141, 151, 161, 180, 190, 200, 210, 229, 239, 249, 259};
    // One part per major step means no division, so there are no minor ticks; a count of 0 gives
    // the same.
    QTest::newRow("minorCount 1") << int(UnitNone) << 0.0 << 100.0 << 10 << 1 << 101 << 1 << "" << 10.0 << 0 << 10
                                  << 0.0 << QList<double> {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}
                                  << QList<int> {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100} << QList<int> {};
    QTest::newRow("minorCount 0") << int(UnitNone) << 0.0 << 100.0 << 10 << 0 << 101 << 0 << "" << 10.0 << 0 << 10
                                  << 0.0 << QList<double> {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}
                                  << QList<int> {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100} << QList<int> {};
}

void TestPlotScale::workedLayouts()
{
    QFETCH(int, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, majorCount);
    QFETCH(int, minorCount);
    QFETCH(int, length);
    QFETCH(int, horizontal);
    QFETCH(QString, unitLabel);
    QFETCH(double, step);
    QFETCH(int, decimals);
    QFETCH(int, intervals);
    QFETCH(double, firstTick);
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, positions);
    QFETCH(QList<int>, minorTicks);

    PlotScale s(min, max, majorCount, minorCount);
    s.unit = ScaleUnit(unit);
    s.horizontal = horizontal;
    // Comes last, since it reads the fields set above.
    s.setLength(length);

    QCOMPARE(s.length, length);
    QCOMPARE(s.unitLabel, unitLabel);
    QCOMPARE(s.step, step);
    QCOMPARE(s.decimals, decimals);
    QCOMPARE(s.intervals, intervals);
    QCOMPARE(s.firstTick, firstTick);
    QCOMPARE(s.span, max - min);
    QCOMPARE(s.ticks.size(), positions.size());
    // tickValue counts from firstTick, while ticks holds just the marks inside the range. With min
    // -55 the tick value 0 is -60 and lies outside, so ticks.at(0) belongs to tickValue(1), which
    // is -50.
    const int firstInside = s.firstTick * s.divisor < min ? 1 : 0;
    for (int j = 0; j < positions.size(); ++j) {
        QCOMPARE(s.ticks.at(j).pos, positions.at(j));
        QCOMPARE(s.tickValue(j + firstInside), values.at(j));
        if (s.ticks.at(j).labelSize >= 0)
            QCOMPARE(s.ticks.at(j).label, s.formatLabel(values.at(j)));
    }
    QCOMPARE(s.minorTicks, minorTicks);
    QCOMPARE(s.toPixel(min), 0);
    QCOMPARE(s.toPixel(max), length - 1);
    verifyLayout(s);
}

// Crosses ten ranges with the counts, lengths, directions and fonts, 900 rows in all. No expected
// layout is listed, as verifyLayout works it out for each row. Ranges such as -3.3 to 7.9 do not
// begin on a multiple of the step, and a length of 2 makes many ticks share a pixel.
void TestPlotScale::thinningProperties_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("majorCount");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("fontPixels");

    struct Range
    {
        double min;
        double max;
    };
    const Range ranges[] = {
        {-60, 0},  {0, 100},    {0, 30},      {-120, 0},      {-3.3, 7.9},
        {0, 0.07}, {-1e6, 1e6}, {1e9, 1.5e9}, {0.001, 0.002}, {-99999, -12},
    };
    // 0 stands for the application font.
    for (const Range &r : ranges) {
        for (int majorCount : {4, 13, 40}) {
            for (int length : {2, 30, 101, 270, 1000}) {
                for (int horizontal : {0, 1}) {
                    for (int fontPixels : {0, 8, 24}) {
                        QTest::addRow("%g to %g, %d intervals, %d px, %s, font %d", r.min, r.max, majorCount, length,
                                      horizontal ? "horizontal" : "vertical", fontPixels)
                            << r.min << r.max << majorCount << length << horizontal << fontPixels;
                    }
                }
            }
        }
    }
}

void TestPlotScale::thinningProperties()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, majorCount);
    QFETCH(int, length);
    QFETCH(int, horizontal);
    QFETCH(int, fontPixels);

    PlotScale s(min, max, majorCount, 5);
    // With 0 the scale keeps the font it was constructed with.
    if (fontPixels > 0)
        s.font = pixelFont(fontPixels);
    s.horizontal = horizontal;
    s.setLength(length);
    verifyLayout(s);
}

void TestPlotScale::thinningAtMeasuredFontSizes_data()
{
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<QList<double>>("labelled");

    // The worked example, 0 to 100 over 101 pixels in steps of 10: labels
    // about 20 pixels wide need every third tick (the label of 20 would start
    // exactly where the one of 0 ends); on a vertical axis an ascent of 13
    // overlaps and one of 10 touches the next tick, so both need every second
    // tick, while an ascent of 9 leaves a free pixel.
    const int width20 = findPixelSize([](const QFontMetrics &fm) { return fm.boundingRect("10").width() == 20; });
    const int ascent13 = findPixelSize([](const QFontMetrics &fm) { return fm.ascent() == 13; });
    const int ascent10 = findPixelSize([](const QFontMetrics &fm) { return fm.ascent() == 10; });
    const int ascent9 = findPixelSize([](const QFontMetrics &fm) { return fm.ascent() == 9; });
    const QList<double> everySecond {0, 20, 40, 60, 80, 100};
    QTest::newRow("horizontal, labels 20 wide") << 1 << width20 << QList<double> {0, 30, 60, 90};
    QTest::newRow("vertical, ascent 13") << 0 << ascent13 << everySecond;
    QTest::newRow("vertical, ascent 10 touches") << 0 << ascent10 << everySecond;
    QTest::newRow("vertical, ascent 9 fits")
        << 0 << ascent9 << QList<double> {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
}

void TestPlotScale::thinningAtMeasuredFontSizes()
{
    QFETCH(int, horizontal);
    QFETCH(int, fontPixels);
    QFETCH(QList<double>, labelled);
    // Fails with a clear message when no size fits, before a font of 0 pixels is asked for.
    QVERIFY2(fontPixels > 0, "no DejaVu Sans size has the metrics this row needs");

    PlotScale s(0.0, 100.0, 10, 1);
    s.font = pixelFont(fontPixels);
    s.horizontal = horizontal;
    // 101 pixels for 0 to 100 give one pixel per unit, so a tick's position equals its value and
    // the spacing can be checked by hand.
    s.setLength(101);

    QList<double> actual;
    for (int j = 0; j < s.ticks.size(); ++j) {
        // No index shift is needed here, as min is 0 and the first tick lies on it.
        if (s.ticks.at(j).labelSize >= 0)
            actual.append(s.tickValue(j));
    }
    QCOMPARE(actual, labelled);
    verifyLayout(s);
}

// Ranges, counts and lengths at or beyond their limits. hasTicks tells whether a layout can still
// be made: a range or count that allows no usable step gives no ticks, while an odd length does
// not prevent them.
void TestPlotScale::degenerateInputsEnd_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("majorCount");
    QTest::addColumn<int>("minorCount");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("hasTicks");

    QTest::newRow("equal ends") << 5.0 << 5.0 << 20 << 10 << 300 << false;
    QTest::newRow("reversed ends") << 10.0 << 0.0 << 20 << 10 << 300 << false;
    QTest::newRow("NaN min") << notANumber << 10.0 << 20 << 10 << 300 << false;
    QTest::newRow("NaN max") << 0.0 << notANumber << 20 << 10 << 300 << false;
    QTest::newRow("infinite max") << 0.0 << inf << 20 << 10 << 300 << false;
    QTest::newRow("infinite min") << -inf << 0.0 << 20 << 10 << 300 << false;
    QTest::newRow("both infinite") << -inf << inf << 20 << 10 << 300 << false;
    QTest::newRow("reversed infinities") << inf << -inf << 20 << 10 << 300 << false;
    // Both ends are finite, but their difference of 2e308 exceeds the largest double and becomes
    // infinite.
    QTest::newRow("span overflows") << -1e308 << 1e308 << 20 << 10 << 300 << false;
    // The ends are neighbouring doubles, so a fraction of their distance added to 1e300 changes
    // nothing and the tick values could not advance.
    QTest::newRow("step lost at 1e300") << 1e300 << std::nextafter(1e300, inf) << 20 << 10 << 300 << false;
    // ulp(1e20) is 16384: a step of 5000 cannot move a tick value of 1e20.
    QTest::newRow("step lost at -1e20") << -1e20 << -1e20 + 65536.0 << 20 << 10 << 300 << false;
    // The span is the smallest positive double; divided by 20 it rounds to 0 and leaves no step.
    QTest::newRow("span below the smallest step") << 0.0 << 5e-324 << 20 << 10 << 300 << false;
    QTest::newRow("majorCount 0") << 0.0 << 10.0 << 0 << 10 << 300 << false;
    QTest::newRow("negative majorCount") << 0.0 << 10.0 << -3 << 10 << 300 << false;
    QTest::newRow("majorCount beyond the limit") << 0.0 << 10.0 << maxInt << 10 << 300 << false;
    // Too large a minorCount drops the major ticks too, while the negative one in the next row
    // costs the minor ticks alone.
    QTest::newRow("minorCount beyond the limit") << 0.0 << 10.0 << 20 << maxInt << 300 << false;
    QTest::newRow("negative minorCount") << 0.0 << 10.0 << 20 << -4 << 300 << true;
    // Of the 1001 ticks, those below 1000 are cut to pixel 0 and the last falls on pixel 1, so
    // crowding must not stop the layout.
    QTest::newRow("1000 intervals, all on 2 pixels") << 0.0 << 1000.0 << 1000 << 100 << 2 << true;
    QTest::newRow("length 0") << 0.0 << 10.0 << 20 << 10 << 0 << true;
    QTest::newRow("length 1") << 0.0 << 10.0 << 20 << 10 << 1 << true;
    QTest::newRow("negative length") << -0.5 << 10.0 << 20 << 10 << -100000 << true;
    // Taking 1 from this length in int would overflow; in double it does not, and positions stop
    // at -2^30.
    QTest::newRow("smallest length") << 0.0 << 10.0 << 20 << 10 << minInt << true;
    // Ticks above 5 would lie beyond 2^30 and so share that offset.
    QTest::newRow("largest length") << 0.0 << 10.0 << 20 << 10 << maxInt << true;
    // Labels of 300 digits are over 2000 pixels wide: the first one starts
    // left of -1000 and would never be placed under a plain overlap test.
    QTest::newRow("first label far left, 300 decimals") << 0.0 << 1e-300 << 20 << 10 << 300 << true;
    QTest::newRow("first label far left, 300 digits") << -1e300 << -5e299 << 20 << 10 << 300 << true;
}

void TestPlotScale::degenerateInputsEnd()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, majorCount);
    QFETCH(int, minorCount);
    QFETCH(int, length);
    QFETCH(bool, hasTicks);

    for (int horizontal : {0, 1}) {
        PlotScale s(min, max, majorCount, minorCount);
        s.horizontal = horizontal;
        s.setLength(length); // returning at all is the first check

        // Holds for refused ranges as well, because toPixel divides by the span whatever the
        // layout came to.
        QVERIFY(std::isfinite(s.span) && s.span > 0);
        QCOMPARE(!s.ticks.isEmpty(), hasTicks);
        if (hasTicks) {
            verifyLayout(s);
        } else {
            // No minor ticks may be left over without major ones.
            QVERIFY(s.minorTicks.isEmpty());
        }
        // Dividing the span by a count of 0 gives an infinite step, which is kept with no decimals
        // and no intervals.
        if (majorCount == 0) {
            QCOMPARE(s.step, inf);
            QCOMPARE(s.decimals, 0);
            QCOMPARE(s.intervals, 0);
        }
        // Reversed ends are folded into one value. The test is false when either end is NaN, so
        // those rows skip it.
        if (max < min)
            QCOMPARE(s.min, s.max);
        if (minorCount <= 1)
            QVERIFY(s.minorTicks.isEmpty());
    }
}

void TestPlotScale::equalEndsKeepPreviousLayout()
{
    // The first layout supplies the values that must outlast the flat ranges set afterwards.
    PlotScale s(0.0, 409600.0, 13, 2);
    s.unit = UnitBytePerSecond;
    s.setLength(175);
    QVERIFY(!s.ticks.isEmpty());

    s.setRange(1000.0, 1000.0);
    s.setLength(175);
    // The marks go, since a range of no width has no step to place them by, while unit, divisor,
    // span and step stay from the layout before.
    QVERIFY(s.ticks.isEmpty());
    QVERIFY(s.minorTicks.isEmpty());
    QCOMPARE(s.unitLabel, QStringLiteral("KiByte/s"));
    QCOMPARE(s.divisor, 1024.0);
    // Keeping the old span avoids a division by zero in toPixel. Half of it above the new min
    // gives 204800 / 409600 * 174 = 87.
    QCOMPARE(s.span, 409600.0);
    QCOMPARE(s.step, 50.0);
    // The new min with the previous span.
    QCOMPARE(s.toPixel(1000.0 + 204800.0), 87);

    s.setRange(2000.0, 1500.0);
    s.setLength(175);
    // Of two reversed ends the second wins: min is lowered to max, and the range then counts as
    // flat.
    QCOMPARE(s.min, 1500.0);
    QCOMPARE(s.max, 1500.0);
    QVERIFY(s.ticks.isEmpty());
    QCOMPARE(s.unitLabel, QStringLiteral("KiByte/s"));
}

void TestPlotScale::changesWaitForSetLength()
{
    PlotScale s(-60.0, 0.0, 6, 5);
    s.unit = UnitSecond;
    s.horizontal = 1;
    s.setLength(270);
    // These copies keep the old marks, whatever the scale does to its own lists later.
    const QList<TickMark> ticks = s.ticks;
    const QList<int> minorTicks = s.minorTicks;

    // Replaces the range and both counts in one call, but like the plain assignments below it
    // leaves the finished layout alone. A scale can thus be drawn between a change and the next
    // setLength with ticks, labels and unit that still belong together.
    s.setRangeAndTicks(0.0, 409600.0, 13, 2);
    s.unit = UnitBytePerSecond;
    s.horizontal = 0;
    QCOMPARE(s.ticks.size(), ticks.size());
    for (int j = 0; j < ticks.size(); ++j) {
        QCOMPARE(s.ticks.at(j).pos, ticks.at(j).pos);
        QCOMPARE(s.ticks.at(j).label, ticks.at(j).label);
    }
    QCOMPARE(s.minorTicks, minorTicks);
    QCOMPARE(s.unitLabel, QStringLiteral("s"));
    QCOMPARE(s.step, 10.0);

    s.setLength(175);
    QCOMPARE(s.unitLabel, QStringLiteral("KiByte/s"));
    QCOMPARE(s.step, 50.0);
    // The steps of 50 from 0 to 400 make nine ticks, the last on pixel length - 1.
    QCOMPARE(s.ticks.size(), 9);
    QCOMPARE(s.ticks.last().pos, 174);
}

// Creates the application object that QFontMetrics and QGuiApplication::font need.
QTEST_MAIN(TestPlotScale)
#include "tst_plotscale.moc"
