#include "plotscale.h"
#include "plotter.h"

#include <cmath>

#include <QImage>
#include <QTest>

// setLength runs the complete tick and label layout of one axis on every
// resize and range change; render is one complete paint of a chart as the
// main window shows it.
class BenchPlot : public QObject
{
    Q_OBJECT

private slots:
    void setLength_data();
    void setLength();
    void paint_data();
    void paint();
};

void BenchPlot::setLength_data()
{
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("majorCount");
    QTest::addColumn<int>("minorCount");
    QTest::addColumn<int>("length");

    // Counts as a chart of that size derives them: W / 50 and H / 15.
    QTest::newRow("x, -60 to 0 s, 300 px (330 wide)") << 1 << -60.0 << 0.0 << int(UnitSecond) << 6 << 5 << 300;
    QTest::newRow("y, 0 to 409600 Byte/s, 175 px (200 high)")
        << 0 << 0.0 << 409600.0 << int(UnitBytePerSecond) << 13 << 2 << 175;
    QTest::newRow("y, 0 to 30 dBm, 175 px (200 high)") << 0 << 0.0 << 30.0 << int(UnitDBm) << 13 << 2 << 175;
    QTest::newRow("x, -120 to 0 s, 1890 px (1920 wide)") << 1 << -120.0 << 0.0 << int(UnitSecond) << 38 << 5 << 1890;
    QTest::newRow("y, 0 to 409600 Byte/s, 1055 px (1080 high)")
        << 0 << 0.0 << 409600.0 << int(UnitBytePerSecond) << 72 << 2 << 1055;
    // Labels too wide for every tick: several thinning passes.
    QTest::newRow("x, 0 to 1e6 Byte/s, 100 px, thinned") << 1 << 0.0 << 1e6 << int(UnitBytePerSecond) << 20 << 5 << 100;
    // The most work the scale's limits on the counts let through: 1000
    // intervals with 100 subdivisions whose labels all fall on 2 pixels, so
    // the thinning runs a pass for every label interval up to 1001.
    QTest::newRow("x, 1000 intervals on 2 px, worst case") << 1 << 0.0 << 1000.0 << int(UnitNone) << 1000 << 100 << 2;
}

void BenchPlot::setLength()
{
    QFETCH(int, horizontal);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, unit);
    QFETCH(int, majorCount);
    QFETCH(int, minorCount);
    QFETCH(int, length);

    PlotScale scale(min, max, majorCount, minorCount);
    scale.horizontal = horizontal;
    scale.unit = ScaleUnit(unit);
    QBENCHMARK {
        scale.setLength(length);
    }
    QVERIFY(!scale.ticks.isEmpty());
}

void BenchPlot::paint_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("noisy");

    // A slowly varying curve like the SNR history, and the worst case of a
    // noisy one whose every segment crosses most of the plot height.
    QTest::newRow("330 x 200, 121 points, smooth") << 121 << false;
    QTest::newRow("330 x 200, 61 points, smooth") << 61 << false;
    QTest::newRow("330 x 200, 121 points, noisy") << 121 << true;
}

void BenchPlot::paint()
{
    QFETCH(int, points);
    QFETCH(bool, noisy);

    Plotter plot;
    plot.resize(330, 200);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.setTitle(QStringLiteral("Signal-Rausch-Verhältnis"));
    plot.setXRange(1 - points, 0, UnitNone);
    plot.setYRange(0, 40, UnitDecibel);
    PointSeries series;
    for (int i = 0; i < points; ++i)
        series.append(
            QPointF(i + 1 - points, noisy ? 20 + 15 * ((i * 7) % 11 - 5) / 5.0 : 20 + 10 * std::sin(i / 10.0)));
    plot.setData(series);
    QImage image(plot.size(), QImage::Format_RGB32);
    QBENCHMARK {
        plot.render(&image);
    }
}

QTEST_MAIN(BenchPlot)
#include "bench_plot.moc"
