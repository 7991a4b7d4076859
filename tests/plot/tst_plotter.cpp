#include "plotter.h"

#include <cmath>
#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <QPolygonF>
#include <QSet>
#include <QTest>
#include <QToolTip>

namespace {

// Counts its paint events, to tell which setters schedule a repaint.
class CountingPlotter : public Plotter
{
public:
    using Plotter::Plotter;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        Plotter::paintEvent(event);
    }
};

class CountingWidget : public QWidget
{
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// Shows the chart at the given size; a visible widget gets its resize event
// at once, so the scales are fitted when this returns.
bool showAt(Plotter &plot, int width, int height)
{
    plot.resize(width, height);
    plot.show();
    return QTest::qWaitForWindowExposed(&plot) && plot.size() == QSize(width, height);
}

QImage grab(Plotter &plot, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(plot.size(), format);
    image.fill(Qt::magenta);
    plot.render(&image);
    return image;
}

QRgb inkOf(const QWidget &w)
{
    return w.palette().color(QPalette::WindowText).rgb();
}
QRgb backgroundOf(const QWidget &w)
{
    return w.palette().color(QPalette::Window).rgb();
}
const QRgb white = qRgb(255, 255, 255);
const QRgb lightGray = qRgb(192, 192, 192);

// Where an image differs from the reference, for failure messages.
QString firstDifference(const QImage &actual, const QImage &expected, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                return QStringLiteral("first difference at (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// The colour SourceOver gives for color over under, channel by channel.
int blend(int under, int over, int alpha)
{
    return int(std::lround(under + (over - under) * alpha / 255.0));
}

bool near(QRgb actual, QRgb under, const QColor &over, int alpha)
{
    return qAbs(qRed(actual) - blend(qRed(under), over.red(), alpha)) <= 2 &&
        qAbs(qGreen(actual) - blend(qGreen(under), over.green(), alpha)) <= 2 &&
        qAbs(qBlue(actual) - blend(qBlue(under), over.blue(), alpha)) <= 2;
}

double distanceToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    const double t = lengthSquared > 0 ? qBound(0.0, QPointF::dotProduct(p - a, ab) / lengthSquared, 1.0) : 0.0;
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

// Sets the application font for the lifetime of the guard.
class ApplicationFont
{
public:
    explicit ApplicationFont(const QFont &font)
        : previous(QApplication::font())
    {
        QApplication::setFont(font);
    }
    ~ApplicationFont() { QApplication::setFont(previous); }

private:
    QFont previous;
};

QFont pixelFont(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    return font;
}

// WCAG 2 relative luminance and contrast ratio, written out here so that the
// tests do not lean on the chart's own arithmetic.
double wcagLuminance(QRgb c)
{
    auto linear = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double wcagContrast(QRgb a, QRgb b)
{
    const double la = wcagLuminance(a);
    const double lb = wcagLuminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// A colour scheme as a desktop hands it to Qt: the window and its text, the
// content area (Base) and its text.
QPalette scheme(QRgb window, QRgb windowText, QRgb base, QRgb text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(window));
    palette.setColor(QPalette::WindowText, QColor(windowText));
    palette.setColor(QPalette::Base, QColor(base));
    palette.setColor(QPalette::Text, QColor(text));
    return palette;
}

// The most common colour of an area (what lies behind its text) and the
// colour that stands out most from it (the text's ink, where a glyph covers
// whole pixels).
struct AreaColours
{
    QRgb background = 0;
    QRgb ink = 0;
};

AreaColours coloursIn(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    AreaColours colours;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            colours.background = it.key();
        }
    }
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = wcagContrast(it.key(), colours.background);
        if (c > best) {
            best = c;
            colours.ink = it.key();
        }
    }
    return colours;
}

// Restores the application palette when the test ends, passed or not.
class ApplicationPalette
{
public:
    explicit ApplicationPalette(const QPalette &palette)
        : previous(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ApplicationPalette() { QApplication::setPalette(previous); }

private:
    QPalette previous;
};

// The six curve colours the monitor uses: Download, Upload, the SNR start
// colour and its three levels.
const QColor monitorCurves[] = {QColor(0, 128, 0), QColor(128, 0, 0),   QColor(0, 0, 128),
                                QColor(0, 160, 0), QColor(128, 128, 0), QColor(160, 0, 0)};

// A chart at a device pixel ratio: the image is ratio times the widget in
// device pixels, and the chart is rendered at a logical offset into it, as a
// widget inside a window paints.
QImage grabAtRatio(Plotter &plot, double ratio, const QPoint &offset, QImage::Format format = QImage::Format_RGB32)
{
    const QSize logical = plot.size() + QSize(offset.x(), offset.y()) + QSize(2, 2);
    QImage image(QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))), format);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    plot.render(&image, offset);
    return image;
}

// The rule for the chart's solid lines at a device pixel ratio, written out
// for the reference: pixel p of the widget at logical offset o starts on
// device pixel floor(ratio * (p + o)); ticks and axes are the ratio rounded
// thick, grid lines one device pixel.
struct DeviceRule
{
    double ratio;
    QPoint offset;
    int x(int p) const { return int(std::floor(ratio * (p + offset.x()))); }
    int y(int p) const { return int(std::floor(ratio * (p + offset.y()))); }
    int thick() const { return qMax(1, int(std::lround(ratio))); }
};

// Runs code with a painter that draws in the image's device pixels.
void inDevicePixels(QImage &image, const std::function<void(QPainter &)> &draw)
{
    const qreal ratio = image.devicePixelRatio();
    image.setDevicePixelRatio(1);
    {
        QPainter painter(&image);
        draw(painter);
    }
    image.setDevicePixelRatio(ratio);
}

// Runs code with a painter in the widget's pixels, scaled by the image's
// ratio, as a widget paints.
void inWidgetPixels(QImage &image, const QPoint &offset, const std::function<void(QPainter &)> &draw)
{
    QPainter painter(&image);
    painter.translate(offset);
    draw(painter);
}

} // namespace

class TestPlotter : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void tickCounts_data();
    void tickCounts();
    void rangeSetters();
    void rangesBeforeFirstResize();
    void setLeftMargin();
    void setDataSharesTheList();
    void setDataFromArrays();
    void repaintScheduling_data();
    void repaintScheduling();

    void plotAreaAndAxes();
    void tickMarks();
    void tickLabels_data();
    void tickLabels();
    void unitLabelsAndTitle_data();
    void unitLabelsAndTitle();
    void curveColour();
    void fill_data();
    void fill();
    void fillIsOnePolygonPixelForPixel_data();
    void fillIsOnePolygonPixelForPixel();
    void emptySeriesDrawsNoCurve();

    // High-density screens.
    void deviceRatioPicture_data();
    void deviceRatioPicture();
    void deviceRatioLineRules_data();
    void deviceRatioLineRules();

    // Colour schemes.
    void schemes_data();
    void textsAndAxesReadableUnderScheme_data() { schemes_data(); }
    void textsAndAxesReadableUnderScheme();
    void curvesStandOutUnderScheme_data() { schemes_data(); }
    void curvesStandOutUnderScheme();
    void schemeChangeRepaintsAtOnce();
    void marginsAsTheWindowPaintsThem_data();
    void marginsAsTheWindowPaintsThem();

    // Hover and assistive technology.
    void tooltipShowsNearestPoint_data();
    void tooltipShowsNearestPoint();
    void noTooltipAwayFromPoints();
    void accessibleNameAndDescription();
};

void TestPlotter::construction()
{
    QWidget parent;
    Plotter plot(&parent);
    QCOMPARE(plot.parentWidget(), &parent);
    QCOMPARE(plot.windowType(), Qt::Widget);
    QCOMPARE(QString::fromLatin1(plot.metaObject()->className()), QStringLiteral("Plotter"));
    QCOMPARE(plot.leftMarginWidth(), 30);
    QCOMPARE(plot.curveColor(), QColor(0, 0, 255));
    QCOMPARE(plot.curveColor().alpha(), 255);
    QVERIFY(plot.chartTitle().isEmpty());
    QVERIFY(plot.series().isEmpty());

    // Fitted to the toolkit's initial geometry, before any resize event.
    const PlotScale &x = plot.horizontalScale();
    const PlotScale &y = plot.verticalScale();
    QCOMPARE(x.horizontal, 1);
    QCOMPARE(y.horizontal, 0);
    QCOMPARE(x.unit, UnitNone);
    QCOMPARE(y.unit, UnitNone);
    QCOMPARE(x.min, 0.0);
    QCOMPARE(x.max, 10.0);
    QCOMPARE(y.min, 0.0);
    QCOMPARE(y.max, 10.0);
    QCOMPARE(x.length, plot.width() - 30);
    QCOMPARE(y.length, plot.height() - 25);
    QCOMPARE(x.majorCount, plot.width() / 50);
    QCOMPARE(y.majorCount, plot.height() / 15);
}

void TestPlotter::tickCounts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("xLength");
    QTest::addColumn<int>("xMajor");
    QTest::addColumn<int>("xMinor");
    QTest::addColumn<int>("yLength");
    QTest::addColumn<int>("yMajor");
    QTest::addColumn<int>("yMinor");

    QTest::newRow("330 x 200") << QSize(330, 200) << 300 << 6 << 5 << 175 << 13 << 2;
    QTest::newRow("width 49") << QSize(49, 200) << 19 << 0 << 0 << 175 << 13 << 2;
    QTest::newRow("width 50") << QSize(50, 200) << 20 << 1 << 5 << 175 << 13 << 2;
    QTest::newRow("width 79") << QSize(79, 200) << 49 << 1 << 5 << 175 << 13 << 2;
    QTest::newRow("width 80") << QSize(80, 200) << 50 << 1 << 10 << 175 << 13 << 2;
    QTest::newRow("width 90") << QSize(90, 200) << 60 << 1 << 10 << 175 << 13 << 2;
    QTest::newRow("width 99") << QSize(99, 200) << 69 << 1 << 10 << 175 << 13 << 2;
    QTest::newRow("width 100") << QSize(100, 200) << 70 << 2 << 5 << 175 << 13 << 2;
    QTest::newRow("height 14") << QSize(330, 14) << 300 << 6 << 5 << -11 << 0 << 0;
    QTest::newRow("height 15") << QSize(330, 15) << 300 << 6 << 5 << -10 << 1 << 2;
    QTest::newRow("height 45") << QSize(330, 45) << 300 << 6 << 5 << 20 << 3 << 2;
    QTest::newRow("height 700") << QSize(330, 700) << 300 << 6 << 5 << 675 << 46 << 2;
}

void TestPlotter::tickCounts()
{
    QFETCH(QSize, size);
    QFETCH(int, xLength);
    QFETCH(int, xMajor);
    QFETCH(int, xMinor);
    QFETCH(int, yLength);
    QFETCH(int, yMajor);
    QFETCH(int, yMinor);

    Plotter plot;
    QVERIFY(showAt(plot, size.width(), size.height()));
    const PlotScale &x = plot.horizontalScale();
    const PlotScale &y = plot.verticalScale();
    QCOMPARE(x.length, xLength);
    QCOMPARE(x.majorCount, xMajor);
    QCOMPARE(x.minorCount, xMinor);
    QCOMPARE(y.length, yLength);
    QCOMPARE(y.majorCount, yMajor);
    QCOMPARE(y.minorCount, yMinor);
    // A count of 0 leaves the axis without ticks; otherwise the resize laid
    // the ticks out for the new length.
    QCOMPARE(x.ticks.isEmpty(), xMajor == 0);
    QCOMPARE(y.ticks.isEmpty(), yMajor == 0);
    if (xMajor > 0)
        QCOMPARE(x.ticks.last().pos, xLength - 1);
    if (yMajor > 0)
        QCOMPARE(y.ticks.last().pos, yLength - 1);
}

void TestPlotter::rangeSetters()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));

    plot.setXRange(-60.0, 0.0, UnitSecond);
    const PlotScale &x = plot.horizontalScale();
    QCOMPARE(x.unitLabel, QStringLiteral("s"));
    QCOMPARE(x.step, 10.0);
    QCOMPARE(x.ticks.size(), 7);
    QCOMPARE(x.tickValue(0), -60.0);
    QCOMPARE(x.ticks.first().pos, 0);
    QCOMPARE(x.ticks.last().pos, 299);
    QCOMPARE(x.majorCount, 6);
    QCOMPARE(x.minorCount, 5);

    plot.setYRange(0.0, 409600.0, UnitBytePerSecond);
    const PlotScale &y = plot.verticalScale();
    QCOMPARE(y.unitLabel, QStringLiteral("KiByte/s"));
    QCOMPARE(y.divisor, 1024.0);
    QCOMPARE(y.scaledSpan, 400.0);
    QCOMPARE(y.step, 50.0);
    QCOMPARE(y.ticks.size(), 9);
    QCOMPARE(y.ticks.last().pos, 174);
    QCOMPARE(y.majorCount, 13);
}

void TestPlotter::rangesBeforeFirstResize()
{
    Plotter plot;
    plot.setXRange(-60.0, 0.0, UnitSecond);
    plot.setYRange(0.0, 409600.0, UnitBytePerSecond);
    QVERIFY(showAt(plot, 330, 200));

    const PlotScale &x = plot.horizontalScale();
    QCOMPARE(x.min, -60.0);
    QCOMPARE(x.max, 0.0);
    QCOMPARE(x.unitLabel, QStringLiteral("s"));
    QCOMPARE(x.length, 300);
    QCOMPARE(x.majorCount, 6);
    QCOMPARE(x.step, 10.0);
    QCOMPARE(x.ticks.last().pos, 299);

    const PlotScale &y = plot.verticalScale();
    QCOMPARE(y.unitLabel, QStringLiteral("KiByte/s"));
    QCOMPARE(y.length, 175);
    QCOMPARE(y.majorCount, 13);
    QCOMPARE(y.step, 50.0);
    QCOMPARE(y.ticks.last().pos, 174);
}

void TestPlotter::setLeftMargin()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setLeftMargin(40);

    QCOMPARE(plot.leftMarginWidth(), 40);
    const PlotScale &x = plot.horizontalScale();
    QCOMPARE(x.length, 290);
    QCOMPARE(x.majorCount, 6);
    QCOMPARE(x.minorCount, 5);
    QCOMPARE(x.ticks.last().pos, 289);
    QCOMPARE(plot.verticalScale().length, 175);

    // A later resize keeps the margin.
    plot.resize(400, 200);
    QCOMPARE(x.length, 360);
}

void TestPlotter::setDataSharesTheList()
{
    Plotter plot;
    PointSeries series {{-2, 1}, {-1, 4}, {0, 9}};
    plot.setData(series);
    QCOMPARE(plot.series(), series);
    QVERIFY2(plot.series().constData() == series.constData(), "nothing is copied while neither side changes");

    plot.setData(series);
    QVERIFY(plot.series().constData() == series.constData());

    // Painting only reads the series: it must not take a copy of its own.
    plot.resize(330, 200);
    QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
    plot.render(&image);
    QVERIFY2(plot.series().constData() == series.constData(), "a paint copied the series");

    series[0] = QPointF(7, 7);
    series.append(QPointF(1, 16));
    const PointSeries original {{-2, 1}, {-1, 4}, {0, 9}};
    QCOMPARE(plot.series(), original);
}

void TestPlotter::setDataFromArrays()
{
    Plotter plot;
    const double x[] = {-2, -1, 0};
    const double y[] = {1, 4, 9};
    plot.setData(x, y, 3);
    QCOMPARE(plot.series(), (PointSeries {{-2, 1}, {-1, 4}, {0, 9}}));

    plot.setData(x, y, 2);
    QCOMPARE(plot.series(), (PointSeries {{-2, 1}, {-1, 4}}));

    plot.setData(nullptr, nullptr, 0);
    QVERIFY(plot.series().isEmpty());

    plot.setData(x, y, 3);
    plot.setData(nullptr, nullptr, -1);
    QVERIFY(plot.series().isEmpty());
}

void TestPlotter::repaintScheduling_data()
{
    QTest::addColumn<std::function<void(Plotter &)>>("change");
    QTest::addColumn<bool>("repaints");

    QTest::newRow("setTitle") << std::function<void(Plotter &)>([](Plotter &p) { p.setTitle("Upload"); }) << true;
    QTest::newRow("setColor") << std::function<void(Plotter &)>([](Plotter &p) { p.setColor(Qt::red); }) << true;
    QTest::newRow("setLeftMargin") << std::function<void(Plotter &)>([](Plotter &p) { p.setLeftMargin(40); }) << true;
    QTest::newRow("setData, list") << std::function<void(Plotter &)>([](Plotter &p) {
        p.setData(PointSeries {{0, 1}});
    }) << true;
    QTest::newRow("setData, the list already shared")
        << std::function<void(Plotter &)>([](Plotter &p) { p.setData(p.series()); }) << true;
    QTest::newRow("setData, count 0") << std::function<void(Plotter &)>([](Plotter &p) {
        p.setData(nullptr, nullptr, 0);
    }) << true;
    QTest::newRow("setXRange") << std::function<void(Plotter &)>([](Plotter &p) { p.setXRange(-60, 0, UnitSecond); })
                               << false;
    QTest::newRow("setYRange") << std::function<void(Plotter &)>([](Plotter &p) {
        p.setYRange(0, 409600, UnitBytePerSecond);
    }) << false;
}

void TestPlotter::repaintScheduling()
{
    QFETCH(std::function<void(Plotter &)>, change);
    QFETCH(bool, repaints);

    // The chart shares its window with a sentinel: once an update of the
    // sentinel has been painted, any update the change scheduled has been
    // painted in the same pass.
    QWidget window;
    window.resize(400, 440);
    CountingPlotter plot(&window);
    plot.setGeometry(0, 0, 330, 200);
    CountingWidget sentinel(&window);
    sentinel.setGeometry(0, 220, 50, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(plot.paints > 0 && sentinel.paints > 0);

    plot.paints = 0;
    sentinel.paints = 0;
    change(plot);
    sentinel.update();
    QTRY_VERIFY(sentinel.paints > 0);
    QCOMPARE(plot.paints > 0, repaints);
}

void TestPlotter::plotAreaAndAxes()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(0.0, 10.5, UnitNone); // no grid line on the last column
    const QImage image = grab(plot);
    const int w = 330;
    const int h = 200;
    const int m = 30;
    const QRgb ink = inkOf(plot);

    // Inside the plot only white and the light grey of the grids; the white
    // reaches the last column.
    int whiteInLastColumn = 0;
    for (int y = 5; y <= h - 22; ++y) {
        for (int x = m + 1; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            QVERIFY2(p == white || p == lightGray, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
        whiteInLastColumn += image.pixel(w - 1, y) == white;
    }
    QVERIFY(whiteInLastColumn > 100);
    // The top band above the plot stays the window's background.
    for (int y = 0; y < 5; ++y) {
        for (int x = m; x < w; ++x)
            QCOMPARE(image.pixel(x, y), backgroundOf(plot));
    }

    for (int x = m; x < w; ++x)
        QCOMPARE(image.pixel(x, h - 21), ink);
    for (int y = 5; y <= h - 21; ++y)
        QCOMPARE(image.pixel(m, y), ink);
    QVERIFY(image.pixel(m, 4) != ink);
}

void TestPlotter::tickMarks()
{
    // A large scale font makes the y labels need every second or third tick;
    // a small widget font keeps the drawn labels clear of the tick marks.
    const ApplicationFont scaleFont(pixelFont(30));
    Plotter plot;
    plot.setFont(pixelFont(7));
    QVERIFY(showAt(plot, 330, 200));
    const QImage image = grab(plot);
    const int h = 200;
    const int m = 30;
    const QRgb ink = inkOf(plot);
    const PlotScale &xs = plot.horizontalScale();
    const PlotScale &ys = plot.verticalScale();
    QVERIFY(!xs.minorTicks.isEmpty());
    QVERIFY(!ys.minorTicks.isEmpty());

    for (int q : xs.minorTicks) {
        const int x = m + q;
        for (int y = h - 21; y <= h - 18; ++y)
            QCOMPARE(image.pixel(x, y), ink);
        QVERIFY(image.pixel(x, h - 17) != ink);
    }
    for (const TickMark &t : xs.ticks) {
        const int x = m + t.pos;
        if (t.pos > 0)
            QCOMPARE(image.pixel(x, h - 22), lightGray);
        for (int y = h - 21; y <= h - 15; ++y)
            QCOMPARE(image.pixel(x, y), ink);
        QVERIFY(image.pixel(x, h - 14) != ink);
    }
    for (int q : ys.minorTicks) {
        const int y = h - 21 - q;
        for (int x = m - 3; x <= m; ++x)
            QCOMPARE(image.pixel(x, y), ink);
        QVERIFY(image.pixel(m - 4, y) != ink);
    }
    int unlabelled = 0;
    for (const TickMark &t : ys.ticks) {
        const int y = h - 21 - t.pos;
        const int reach = t.labelSize < 0 ? 2 : 5;
        unlabelled += t.labelSize < 0;
        for (int x = m - reach; x <= m; ++x)
            QCOMPARE(image.pixel(x, y), ink);
        QVERIFY(image.pixel(m - reach - 1, y) != ink);
        if (t.pos > 0)
            QCOMPARE(image.pixel(m + 1, y), lightGray);
    }
    QVERIFY2(unlabelled > 0, "the fixture needs y ticks without label");
}

void TestPlotter::tickLabels_data()
{
    QTest::addColumn<double>("xMax");
    QTest::addColumn<int>("leftMargin");
    QTest::addColumn<bool>("lastLabelMoved");

    QTest::newRow("right-most label moved inside") << 10.0 << 30 << true;
    QTest::newRow("right-most label fits") << 10.5 << 30 << false;
    QTest::newRow("y labels wider than the margin") << 10.0 << 12 << true;
}

void TestPlotter::tickLabels()
{
    QFETCH(double, xMax);
    QFETCH(int, leftMargin);
    QFETCH(bool, lastLabelMoved);

    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(0.0, xMax, UnitNone);
    plot.setYRange(-20.0, 120.0, UnitNone);
    plot.setLeftMargin(leftMargin);
    const QImage image = grab(plot);
    const int w = 330;
    const int h = 200;
    const int m = leftMargin;

    // Below the tick marks (rows h - 14 on) only x labels are drawn, left of
    // column m - 5 only y labels: both bands must look exactly like the
    // labels drawn on the plain background where the chart places them by rule.
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(backgroundOf(plot));
    QPainter painter(&expected);
    painter.setFont(plot.font());
    painter.setPen(plot.palette().color(QPalette::WindowText));
    const TickMark *last = nullptr;
    for (const TickMark &t : plot.horizontalScale().ticks) {
        if (t.labelSize < 0)
            continue;
        const int lx = m + t.labelPos + t.labelSize - 1 > w - 1 ? w - t.labelSize + 1 : m + t.labelPos;
        painter.drawText(lx, h - 5, t.label);
        last = &t;
    }
    for (const TickMark &t : plot.verticalScale().ticks) {
        if (t.labelSize >= 0)
            painter.drawText(qMax(0, m - t.labelSize - 7), h - 21 - t.labelPos, t.label);
    }
    painter.end();

    QVERIFY(last);
    QCOMPARE(m + last->labelPos + last->labelSize - 1 > w - 1, lastLabelMoved);
    const QRect xBand(0, h - 14, w, 14);
    const QRect yBand(0, 0, m - 5, h - 21);
    for (const QRect &band : {xBand, yBand}) {
        const QString difference = firstDifference(image, expected, band);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TestPlotter::unitLabelsAndTitle_data()
{
    QTest::addColumn<double>("xMin");
    QTest::addColumn<double>("xMax");
    QTest::addColumn<int>("xUnit");
    QTest::addColumn<int>("yUnit");
    QTest::addColumn<QString>("title");

    // The y range puts grid lines on rows 17 and 175, through the title, the
    // y and the x unit label boxes; each x range puts a vertical grid line
    // through one of the unit label boxes (column 314 or 57). The
    // translucent white shows where it crosses them.
    QTest::newRow("both unit labels") << 0.0 << 105.0 << int(UnitSecond) << int(UnitDBm) << QString();
    QTest::newRow("wide x unit label") << 0.0 << 105.0 << int(UnitBytePerSecond) << int(UnitNone) << QString();
    QTest::newRow("wide y unit label") << -10.0 << 100.0 << int(UnitNone) << int(UnitBytePerSecond) << QString();
    QTest::newRow("y unit label and title")
        << -10.0 << 100.0 << int(UnitNone) << int(UnitDBMicroVolt) << QStringLiteral("Download");
    QTest::newRow("x unit label and title")
        << 0.0 << 100.0 << int(UnitDegree) << int(UnitNone) << QStringLiteral("Signal-Rausch-Verhältnis");
    QTest::newRow("title wider than the plot")
        << 0.0 << 100.0 << int(UnitSecond) << int(UnitNone)
        << QStringLiteral("A title far wider than the plot, so it starts left of the y axis and past the widget");
}

void TestPlotter::unitLabelsAndTitle()
{
    QFETCH(double, xMin);
    QFETCH(double, xMax);
    QFETCH(int, xUnit);
    QFETCH(int, yUnit);
    QFETCH(QString, title);

    // With divisor 1 the units change nothing but the labels, so the chart
    // without them plus the boxes and texts placed by the layout rules must be the
    // chart with them, pixel for pixel.
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(xMin, xMax, UnitNone);
    plot.setYRange(-12.0, 65.0, UnitNone);
    QImage expected = grab(plot);
    const QImage without = expected;
    plot.setXRange(xMin, xMax, ScaleUnit(xUnit));
    plot.setYRange(-12.0, 65.0, ScaleUnit(yUnit));
    plot.setTitle(title);
    QCOMPARE(plot.horizontalScale().divisor, 1.0);
    QCOMPARE(plot.verticalScale().divisor, 1.0);
    const QImage image = grab(plot);

    const int w = 330;
    const int h = 200;
    const int m = 30;
    const QFontMetrics fm = plot.fontMetrics();
    const QString xLabel = plot.horizontalScale().unitLabel;
    const QString yLabel = plot.verticalScale().unitLabel;
    const QColor box(255, 255, 255, 160);
    QPainter painter(&expected);
    painter.setFont(plot.font());
    painter.setPen(plot.palette().color(QPalette::WindowText));
    const int xw = fm.horizontalAdvance(xLabel);
    const int yw = fm.horizontalAdvance(yLabel);
    if (!xLabel.isEmpty())
        painter.fillRect(QRect(w - xw - 6, h - fm.ascent() - 25, xw + 2, fm.height()), box);
    if (!yLabel.isEmpty())
        painter.fillRect(QRect(m + 5, 8, yw + 1, fm.height()), box);
    if (!xLabel.isEmpty())
        painter.drawText(w - xw - 5, h - 25, xLabel);
    if (!yLabel.isEmpty())
        painter.drawText(m + 6, fm.ascent() + 8, yLabel);
    if (!title.isEmpty()) {
        const int wt = fm.horizontalAdvance(title);
        const int l = (w - m - wt) / 2;
        painter.fillRect(QRect(m + l - 1, 7, wt + 2, fm.height()), box);
        QFont bold;
        bold.setWeight(QFont::Bold);
        painter.setFont(bold);
        painter.drawText(m + l, fm.ascent() + 8, title);
    }
    painter.end();

    QVERIFY(image != without);
    const QString difference = firstDifference(image, expected, image.rect());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestPlotter::curveColour()
{
    // A horizontal line on a pixel boundary covers half of the row above it,
    // where the fill does not reach: there the colour shows unmixed with the
    // fill, at the same coverage in every channel.
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    const QImage empty = grab(plot);
    const QColor color(200, 100, 0);
    plot.setColor(color);
    plot.setData(PointSeries {{0, 5}, {10, 5}});
    const QImage image = grab(plot);
    const int row = 200 - 21 - plot.verticalScale().toPixel(5) - 1;

    int checked = 0;
    for (int x = 40; x < 320; ++x) {
        if (empty.pixel(x, row) != white)
            continue;
        const QRgb p = image.pixel(x, row);
        const double coverage = (255 - qBlue(p)) / 255.0;
        QVERIFY2(coverage > 0.3 && coverage < 0.7, qPrintable(QString::number(coverage)));
        QVERIFY(qAbs(qRed(p) - (255 - 55 * coverage)) <= 2);
        QVERIFY(qAbs(qGreen(p) - (255 - 155 * coverage)) <= 2);
        ++checked;
    }
    QVERIFY(checked > 100);
}

void TestPlotter::fill_data()
{
    QTest::addColumn<PointSeries>("series");
    QTest::addColumn<QColor>("color");

    const QColor blue(0, 0, 255);
    QTest::newRow("single point, fill triangle") << PointSeries {{5, 5}} << blue;
    QTest::newRow("line ending left of the axis end") << PointSeries {{0, 5}, {5, 5}} << blue;
    QTest::newRow("rising line") << PointSeries {{0, 2}, {10, 8}} << blue;
    QTest::newRow("self-crossing, odd-even") << PointSeries {{0, 8}, {10, 2}, {0, 2}, {10, 8}} << blue;
    QTest::newRow("beyond the ranges, clipped") << PointSeries {{-3, 20}, {5, -20}, {13, 20}} << blue;
    QTest::newRow("alpha 128 fills at 32") << PointSeries {{0, 6}, {10, 3}} << QColor(200, 100, 0, 128);
    QTest::newRow("alpha 3 fills at 0") << PointSeries {{0, 6}, {10, 3}} << QColor(200, 100, 0, 3);
}

void TestPlotter::fill()
{
    QFETCH(PointSeries, series);
    QFETCH(QColor, color);

    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    const QImage empty = grab(plot);
    plot.setColor(color);
    plot.setData(series);
    const QImage image = grab(plot);
    const int w = 330;
    const int h = 200;
    const int m = 30;
    const int fillAlpha = color.alpha() / 4;

    // The fill polygon: the curve, then the right end of the x
    // axis, then the foot of the first point.
    const PlotScale &xs = plot.horizontalScale();
    const PlotScale &ys = plot.verticalScale();
    QPolygonF polygon;
    for (const QPointF &p : series)
        polygon << QPointF(m + xs.toPixel(p.x()), h - 21 - ys.toPixel(p.y()));
    polygon << QPointF(w - 1, h - 21) << QPointF(m + xs.toPixel(series.first().x()), h - 21);

    // Rows 5 to h - 17 from column m on; nothing of the curve outside.
    const QRect clip(m, 5, w - m, h - 21);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb before = empty.pixel(x, y);
            const QRgb after = image.pixel(x, y);
            if (!clip.contains(x, y)) {
                QVERIFY2(after == before, qPrintable(QStringLiteral("(%1, %2) outside the clip").arg(x).arg(y)));
                continue;
            }
            // Antialiasing blurs the edges; look only at pixels clear of them.
            const QPointF centre(x + 0.5, y + 0.5);
            bool nearEdge = false;
            for (int i = 0; i < polygon.size() && !nearEdge; ++i)
                nearEdge = distanceToSegment(centre, polygon.at(i), polygon.at((i + 1) % polygon.size())) < 1.5;
            if (nearEdge)
                continue;
            if (polygon.containsPoint(centre, Qt::OddEvenFill)) {
                QVERIFY2(near(after, before, color, fillAlpha),
                         qPrintable(QStringLiteral("(%1, %2) inside: %3").arg(x).arg(y).arg(after, 8, 16)));
                ++inside;
            } else {
                QVERIFY2(after == before, qPrintable(QStringLiteral("(%1, %2) outside").arg(x).arg(y)));
                ++outside;
            }
        }
    }
    QVERIFY(inside > 1000);
    QVERIFY(outside > 1000);
}

void TestPlotter::fillIsOnePolygonPixelForPixel_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<PointSeries>("series");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<int>("alpha"); // of the curve colour

    // x -120..0 and y 0..30 as on the SNR chart; values from a fixed
    // pseudo-random sequence, so a failure can be replayed.
    quint32 state = 26585;
    auto next = [&state](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * (state >> 8) / double(1 << 24);
    };
    auto series = [&](int count, double first, double step, double low, double high) {
        PointSeries s;
        for (int i = 0; i < count; ++i)
            s.append(QPointF(first + i * step, next(low, high)));
        return s;
    };

    QTest::newRow("121 jagged points") << QSize(330, 200) << series(121, -120, 1, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("121 jagged points, wide")
        << QSize(1600, 500) << series(121, -120, 1, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("61 jagged points, narrow")
        << QSize(120, 90) << series(61, -120, 2, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("smooth curve") << QSize(330, 200) << [] {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(i - 120, 15 + 12 * std::sin(i / 9.0)));
        return s;
    }() << QImage::Format_RGB32 << 255;
    QTest::newRow("beyond both ends of the y range")
        << QSize(330, 200) << series(121, -120, 1, -40, 70) << QImage::Format_RGB32 << 255;
    QTest::newRow("far beyond the y range")
        << QSize(330, 200) << series(121, -120, 1, -1e12, 1e12) << QImage::Format_RGB32 << 255;
    QTest::newRow("starting left of the x range")
        << QSize(330, 200) << series(121, -150, 1.25, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("ending left of the axis end")
        << QSize(330, 200) << series(100, -120, 1, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("ending right of the axis end")
        << QSize(330, 200) << series(121, -120, 1.2, 0, 30) << QImage::Format_RGB32 << 255;
    QTest::newRow("steps: pairs of points on one x") << QSize(330, 200) << [&] {
        PointSeries s;
        for (int i = 0; i <= 120; i += 2)
            s << QPointF(i - 120, next(0, 30)) << QPointF(i - 120, next(0, 30));
        return s;
    }() << QImage::Format_RGB32 << 255;
    QTest::newRow("x running backwards") << QSize(330, 200) << [&] {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(-i, next(0, 30)));
        return s;
    }() << QImage::Format_RGB32 << 255;
    QTest::newRow("single point") << QSize(330, 200) << PointSeries {{-60, 12}} << QImage::Format_RGB32 << 255;
    // A slow swing over most of the height with a ripple every second point,
    // as a download rate moves: many runs of segments under a curve whose
    // rows below each run are covered wholly.
    const auto moderate = [] {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(i - 120, 15 + 11 * std::sin(i * 2 * M_PI / 121) + ((i / 2) % 2 ? 1.5 : -1.5)));
        return s;
    };
    QTest::newRow("moderate swing with ripple, wide") << QSize(1600, 500) << moderate() << QImage::Format_RGB32 << 255;
    QTest::newRow("moderate swing with ripple, premultiplied")
        << QSize(1600, 500) << moderate() << QImage::Format_ARGB32_Premultiplied << 255;
    QTest::newRow("noisy, premultiplied")
        << QSize(330, 200) << series(121, -120, 1, 0, 30) << QImage::Format_ARGB32_Premultiplied << 255;
    QTest::newRow("noisy, very wide") << QSize(3840, 1000) << series(121, -120, 1, 0, 30) << QImage::Format_RGB32
                                      << 255;
    const auto flat = [](double y) {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(i - 120, y));
        return s;
    };
    // Only wholly covered rows, far more than one batch of them.
    QTest::newRow("flat line, very wide") << QSize(3840, 1000) << flat(15) << QImage::Format_RGB32 << 255;
    QTest::newRow("flat line on the axis") << QSize(330, 200) << flat(0) << QImage::Format_RGB32 << 255;
    // A translucent curve: the fill's colour carries an alpha of its own.
    QTest::newRow("moderate, curve alpha 128") << QSize(1600, 500) << moderate() << QImage::Format_RGB32 << 128;
    QTest::newRow("moderate, curve alpha 128, premultiplied")
        << QSize(1600, 500) << moderate() << QImage::Format_ARGB32_Premultiplied << 128;
    // Levels that close in every order: a staircase up, then down.
    QTest::newRow("stairs up and down") << QSize(1600, 500) << [] {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(i - 120, i < 60 ? i / 10 * 4 : (120 - i) / 10 * 4));
        return s;
    }() << QImage::Format_RGB32 << 255;
}

// However the chart fills below its curve, the picture must be the one that
// a single antialiased odd-even polygon through the curve, the right end of
// the x axis and the first point's foot gives: the chart with no curve, then
// that line and that polygon with the chart's pens and clip.
void TestPlotter::fillIsOnePolygonPixelForPixel()
{
    QFETCH(QSize, size);
    QFETCH(PointSeries, series);
    QFETCH(QImage::Format, format);
    QFETCH(int, alpha);

    Plotter plot;
    QVERIFY(showAt(plot, size.width(), size.height()));
    plot.setXRange(-120, 0, UnitSecond);
    plot.setYRange(0, 30, UnitDBm);
    const QColor color(0, 0, 128, alpha);
    plot.setColor(color);
    QImage expected = grab(plot, format);
    plot.setData(series);
    const QImage actual = grab(plot, format);

    const int w = size.width();
    const int h = size.height();
    const int m = plot.leftMarginWidth();
    const PlotScale &xs = plot.horizontalScale();
    const PlotScale &ys = plot.verticalScale();
    QPolygon polygon;
    for (const QPointF &p : series)
        polygon << QPoint(m + xs.toPixel(p.x()), h - 21 - ys.toPixel(p.y()));
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 0));
        painter.setClipRect(m, 5, w - 1, h - 21, Qt::ReplaceClip);
        painter.drawPolyline(polygon);
        polygon << QPoint(w - 1, h - 21) << QPoint(polygon.first().x(), h - 21);
        QColor fill = color;
        fill.setAlpha(color.alpha() / 4);
        painter.setPen(QColor(Qt::transparent));
        painter.setBrush(fill);
        painter.drawPolygon(polygon, Qt::OddEvenFill);
    }
    QVERIFY2(actual == expected, qPrintable(firstDifference(actual, expected, actual.rect())));
}

void TestPlotter::emptySeriesDrawsNoCurve()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setColor(QColor(0, 0, 255));
    plot.setData(PointSeries {{0, 4}, {10, 6}});
    plot.setData(PointSeries());
    QImage image = grab(plot);

    auto bluish = [](const QImage &img) {
        int count = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x)
                count += qBlue(img.pixel(x, y)) > qRed(img.pixel(x, y)) + 8;
        }
        return count;
    };
    QCOMPARE(bluish(image), 0);

    // The same chart with a series does show it, so the count can tell.
    plot.setData(PointSeries {{0, 4}, {10, 6}});
    image = grab(plot);
    QVERIFY(bluish(image) > 1000);
}

void TestPlotter::deviceRatioPicture_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<PointSeries>("series");
    QTest::addColumn<int>("alpha"); // of the curve colour
    QTest::addColumn<QImage::Format>("format");

    quint32 state = 8191;
    auto next = [&state](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * (state >> 8) / double(1 << 24);
    };
    auto jagged = [&](int count, double first, double step, double low, double high) {
        PointSeries s;
        for (int i = 0; i < count; ++i)
            s.append(QPointF(first + i * step, next(low, high)));
        return s;
    };
    const auto moderate = [] {
        PointSeries s;
        for (int i = 0; i <= 120; ++i)
            s.append(QPointF(i - 120, 15 + 11 * std::sin(i * 2 * M_PI / 121) + ((i / 2) % 2 ? 1.5 : -1.5)));
        return s;
    };
    for (double ratio : {1.25, 1.5, 2.0}) {
        const QByteArray r = QByteArray::number(ratio);
        QTest::addRow("%s, moderate", r.constData())
            << ratio << QSize(330, 200) << QPoint(0, 0) << moderate() << 255 << QImage::Format_RGB32;
        // An odd offset puts the widget's pixels half or a quarter of a
        // device pixel off the device's grid.
        QTest::addRow("%s, moderate, wide, odd offset", r.constData())
            << ratio << QSize(1600, 500) << QPoint(9, 3) << moderate() << 255 << QImage::Format_RGB32;
        QTest::addRow("%s, jagged, odd offset", r.constData())
            << ratio << QSize(331, 201) << QPoint(1, 7) << jagged(121, -120, 1, 0, 30) << 255 << QImage::Format_RGB32;
        QTest::addRow("%s, jagged, premultiplied, curve alpha 128", r.constData())
            << ratio << QSize(330, 200) << QPoint(0, 0) << jagged(121, -120, 1, 0, 30) << 128
            << QImage::Format_ARGB32_Premultiplied;
        // Below and above the range the fill crosses the x axis and the
        // clip's edges; left of the range it is cut at the y axis.
        QTest::addRow("%s, beyond the ranges, odd offset", r.constData())
            << ratio << QSize(330, 200) << QPoint(3, 1) << jagged(121, -150, 1.25, -40, 70) << 255
            << QImage::Format_RGB32;
        QTest::addRow("%s, flat, odd offset", r.constData()) << ratio << QSize(330, 200) << QPoint(1, 1) << [] {
            PointSeries s;
            for (int i = 0; i <= 120; ++i)
                s.append(QPointF(i - 120, 12.3));
            return s;
        }() << 255 << QImage::Format_RGB32;
        QTest::addRow("%s, single point", r.constData())
            << ratio << QSize(330, 200) << QPoint(0, 0) << PointSeries {{-60, 12}} << 255 << QImage::Format_RGB32;
        QTest::addRow("%s, ending left of the axis end, odd offset", r.constData())
            << ratio << QSize(330, 200) << QPoint(5, 5) << jagged(100, -120, 1, 0, 30) << 255 << QImage::Format_RGB32;
        QTest::addRow("%s, x running backwards", r.constData()) << ratio << QSize(330, 200) << QPoint(1, 1) << [&] {
            PointSeries s;
            for (int i = 0; i <= 120; ++i)
                s.append(QPointF(-i, next(0, 30)));
            return s;
        }() << 255 << QImage::Format_RGB32;
    }
}

// At a device pixel ratio the chart must be the picture that plain painter
// calls give: its texts, label boxes, dotted minor grid, curve and fill as
// the scaled painter draws them, and its plot area, margins, solid grid
// lines, tick marks and axes as device rectangles laid by the rule, with
// the fill kept off the axes.
void TestPlotter::deviceRatioPicture()
{
    QFETCH(double, ratio);
    QFETCH(QSize, size);
    QFETCH(QPoint, offset);
    QFETCH(PointSeries, series);
    QFETCH(int, alpha);
    QFETCH(QImage::Format, format);

    Plotter plot;
    QVERIFY(showAt(plot, size.width(), size.height()));
    plot.setTitle(QStringLiteral("Signal-Rausch-Verhältnis"));
    plot.setXRange(-120, 0, UnitSecond);
    plot.setYRange(0, 30, UnitDBm);
    const QColor color(0, 0, 128, alpha);
    plot.setColor(color);
    plot.setData(series);
    const QImage actual = grabAtRatio(plot, ratio, offset, format);

    const int w = size.width();
    const int h = size.height();
    const int m = plot.leftMarginWidth();
    const int axis = h - 21;
    const PlotScale &xs = plot.horizontalScale();
    const PlotScale &ys = plot.verticalScale();
    const DeviceRule rule {ratio, offset};
    const int t = rule.thick();
    const QColor ink = plot.palette().color(QPalette::WindowText);
    const QColor grey(192, 192, 192);
    // The device pixels that Qt lets the widget paint: each edge at its
    // device position rounded.
    const QRect widget(QPoint(qRound(offset.x() * ratio), qRound(offset.y() * ratio)),
                       QPoint(qRound((offset.x() + w) * ratio) - 1, qRound((offset.y() + h) * ratio) - 1));
    const int right = widget.right() + 1;
    const QRect xAxis(QPoint(rule.x(m), rule.y(axis)), QPoint(right - 1, rule.y(axis) + t - 1));
    const QRect yAxis(QPoint(rule.x(m), rule.y(5)), QPoint(rule.x(m) + t - 1, rule.y(axis) + t - 1));

    QImage expected(actual.size(), format);
    expected.setDevicePixelRatio(ratio);
    expected.fill(Qt::magenta);
    inDevicePixels(expected, [&](QPainter &p) {
        const QRect plotArea(QPoint(rule.x(m), rule.y(5)), QPoint(right - 1, rule.y(axis) + t - 1));
        for (const QRect &band : QRegion(widget).subtracted(plotArea))
            p.fillRect(band, plot.palette().color(QPalette::Window));
        p.fillRect(plotArea, Qt::white);
    });
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        p.setPen(QPen(grey, 0, Qt::DotLine));
        for (int q : xs.minorTicks)
            p.drawLine(m + q, 5, m + q, axis - 1);
        for (int q : ys.minorTicks)
            p.drawLine(m + 1, axis - q, w - 1, axis - q);
    });
    inDevicePixels(expected, [&](QPainter &p) {
        for (int q : xs.minorTicks)
            p.fillRect(
                QRect(QPoint(rule.x(m + q), rule.y(axis) + t), QPoint(rule.x(m + q) + t - 1, rule.y(h - 17) - 1)), ink);
        for (const TickMark &tick : xs.ticks) {
            const int x = rule.x(m + tick.pos);
            p.fillRect(QRect(QPoint(x, rule.y(5)), QPoint(x, rule.y(axis) - 1)), grey);
            p.fillRect(QRect(QPoint(x, rule.y(axis)), QPoint(x + t - 1, rule.y(h - 14) - 1)), ink);
        }
    });
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        p.setFont(plot.font());
        p.setPen(ink);
        for (const TickMark &tick : xs.ticks) {
            if (tick.labelSize >= 0)
                p.drawText(qMin(m + tick.labelPos, w - tick.labelSize + 1), h - 5, tick.label);
        }
    });
    inDevicePixels(expected, [&](QPainter &p) {
        for (int q : ys.minorTicks)
            p.fillRect(QRect(QPoint(rule.x(m - 3), rule.y(axis - q)), QPoint(rule.x(m) - 1, rule.y(axis - q) + t - 1)),
                       ink);
        for (const TickMark &tick : ys.ticks) {
            const int y = rule.y(axis - tick.pos);
            p.fillRect(QRect(QPoint(rule.x(m) + t, y), QPoint(right - 1, y)), grey);
            const int reach = tick.labelSize < 0 ? 2 : 5;
            p.fillRect(QRect(QPoint(rule.x(m - reach), y), QPoint(rule.x(m) - 1, y + t - 1)), ink);
        }
    });
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        p.setFont(plot.font());
        p.setPen(ink);
        for (const TickMark &tick : ys.ticks) {
            if (tick.labelSize >= 0)
                p.drawText(qMax(0, m - tick.labelSize - 7), axis - tick.labelPos, tick.label);
        }
    });
    inDevicePixels(expected, [&](QPainter &p) {
        p.fillRect(xAxis, ink);
        p.fillRect(yAxis, ink);
    });
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        const QFontMetrics fm = plot.fontMetrics();
        const QColor box(255, 255, 255, 160);
        p.setFont(plot.font());
        p.setPen(Qt::NoPen);
        p.setBrush(box);
        const int xw = fm.horizontalAdvance(xs.unitLabel);
        const int yw = fm.horizontalAdvance(ys.unitLabel);
        p.drawRect(w - xw - 6, h - fm.ascent() - 25, xw + 2, fm.height());
        p.drawRect(m + 5, 8, yw + 1, fm.height());
        p.setPen(ink);
        p.drawText(w - xw - 5, h - 25, xs.unitLabel);
        p.drawText(m + 6, fm.ascent() + 8, ys.unitLabel);
        const int wt = fm.horizontalAdvance(plot.chartTitle());
        const int l = (w - m - wt) / 2;
        p.setPen(Qt::NoPen);
        p.drawRect(m + l - 1, 7, wt + 2, fm.height());
        QFont bold;
        bold.setWeight(QFont::Bold);
        p.setFont(bold);
        p.setPen(ink);
        p.drawText(m + l, fm.ascent() + 8, plot.chartTitle());
    });
    QPolygon curve;
    for (const QPointF &pt : series)
        curve << QPoint(m + xs.toPixel(pt.x()), axis - ys.toPixel(pt.y()));
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 0));
        p.setClipRect(m, 5, w - 1, h - 21);
        if (curve.size() >= 2)
            p.drawPolyline(curve);
    });
    QImage beforeFill = expected;
    beforeFill.setDevicePixelRatio(1);
    inWidgetPixels(expected, offset, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(m, 5, w - 1, h - 21);
        curve << QPoint(w - 1, axis) << QPoint(curve.first().x(), axis);
        // The fill leaves the axes' device pixels alone.
        QColor fill = color;
        fill.setAlpha(color.alpha() / 4);
        p.setPen(QColor(Qt::transparent));
        p.setBrush(fill);
        p.drawPolygon(curve, Qt::OddEvenFill);
    });
    // The fill leaves the axes' device pixels, and all left of the y axis,
    // as they were before it.
    inDevicePixels(expected, [&](QPainter &p) {
        const QRect leftOfAxis(QPoint(widget.left(), widget.top()), QPoint(rule.x(m) - 1, widget.bottom()));
        for (const QRect &kept : {xAxis, yAxis, leftOfAxis})
            p.drawImage(kept.topLeft(), beforeFill, kept);
    });
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (!widget.contains(x, y))
                expected.setPixel(x, y, qRgb(255, 0, 255));
        }
    }
    if (actual != expected && qEnvironmentVariableIsSet("SAVE_DIFF")) {
        actual.save(QStringLiteral("/tmp/hx/actual.png"));
        expected.save(QStringLiteral("/tmp/hx/expected.png"));
    }
    QVERIFY2(actual == expected, qPrintable(firstDifference(actual, expected, actual.rect())));
}

void TestPlotter::deviceRatioLineRules_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QPoint>("offset");

    for (double ratio : {1.25, 1.5, 2.0}) {
        QTest::addRow("%g", ratio) << ratio << QPoint(0, 0);
        QTest::addRow("%g, odd offset", ratio) << ratio << QPoint(7, 3);
    }
}

// What a high-density screen must show, read off the device pixels alone:
// every tick mark one width and both axes one thickness, all of whole
// device pixels in the ink, the axes untouched by the fill, the grid lines
// reaching the axes, and no device pixel of the chart left unpainted.
void TestPlotter::deviceRatioLineRules()
{
    QFETCH(double, ratio);
    QFETCH(QPoint, offset);

    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(-120, 0, UnitSecond);
    plot.setYRange(0, 30, UnitDBm);
    plot.setColor(QColor(0, 0, 128));
    // A curve along the bottom from the first column: its fill meets both axes.
    PointSeries flat;
    for (int i = -120; i <= 0; ++i)
        flat.append(QPointF(i, 0.4));
    plot.setData(flat);
    const QImage image = grabAtRatio(plot, ratio, offset);
    const QRgb ink = inkOf(plot);
    const QRgb background = backgroundOf(plot);
    const QRect widget(QPoint(qRound(offset.x() * ratio), qRound(offset.y() * ratio)),
                       QPoint(qRound((offset.x() + 330) * ratio) - 1, qRound((offset.y() + 200) * ratio) - 1));
    // The curve's own line crosses the y axis; the fill lies below it.
    const int curveRow = int(std::floor(ratio * (offset.y() + 179 - plot.verticalScale().toPixel(0.4))));

    // Runs of ink along one device row or column: (start, length).
    auto inkRuns = [&](bool alongRow, int fixed, int from, int to) {
        QList<QPair<int, int>> runs;
        for (int i = from; i <= to; ++i) {
            const bool isInk = (alongRow ? image.pixel(i, fixed) : image.pixel(fixed, i)) == ink;
            if (isInk && (runs.isEmpty() || runs.last().first + runs.last().second != i))
                runs.append({i, 0});
            if (isInk)
                ++runs.last().second;
        }
        return runs;
    };

    // The x axis: the lowest ink run down a column between the ticks; the
    // y axis: the last ink run along a row through the plot's middle,
    // left of it the tick marks and labels.
    const int mid = widget.center().x() + 1;
    const QList<QPair<int, int>> xAxisRows = inkRuns(false, mid, widget.top(), widget.bottom());
    QVERIFY(!xAxisRows.isEmpty());
    const QPair<int, int> xAxis = xAxisRows.last().first > widget.center().y() ? xAxisRows.last() : xAxisRows.first();
    const int belowAxis = xAxis.first + xAxis.second;
    const int row = widget.center().y();
    const QList<QPair<int, int>> yRuns = inkRuns(true, row - 1, widget.left(), mid);
    QVERIFY(!yRuns.isEmpty());
    const QPair<int, int> yAxis = yRuns.last();

    // The device row just below the x axis crosses every x tick mark: ink
    // and window only, all runs one width.
    const QList<QPair<int, int>> xTicks = inkRuns(true, belowAxis, yAxis.first, widget.right());
    QSet<int> tickColumns; // and the y axis's
    for (int q : plot.horizontalScale().minorTicks)
        tickColumns.insert(int(std::floor(ratio * (offset.x() + plot.leftMarginWidth() + q))));
    for (const TickMark &t : plot.horizontalScale().ticks)
        tickColumns.insert(int(std::floor(ratio * (offset.x() + plot.leftMarginWidth() + t.pos))));
    QCOMPARE(xTicks.size(), tickColumns.size());
    for (const auto &run : xTicks)
        QVERIFY(tickColumns.contains(run.first));
    for (const auto &run : xTicks)
        QCOMPARE(run.second, xTicks.first().second);
    for (int x = xTicks.first().first; x <= widget.right(); ++x) {
        const QRgb p = image.pixel(x, belowAxis);
        QVERIFY2(p == ink || p == background, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(belowAxis)));
    }

    QCOMPARE(yAxis.second, xAxis.second);
    QCOMPARE(xTicks.first().second, xAxis.second); // ticks as thick as the axes
    QCOMPARE(xAxis.second, qMax(1, int(std::lround(ratio))));

    // The y ticks left of the axis: one height each.
    const QList<QPair<int, int>> yTicks = inkRuns(false, yAxis.first - 1, widget.top(), xAxis.first - 1);
    QVERIFY(yTicks.size() > 10);
    for (const auto &run : yTicks)
        QCOMPARE(run.second, xAxis.second);

    // Neither axis carries any of the fill, and every device pixel of the
    // chart is painted.
    for (int x = yAxis.first; x <= widget.right(); ++x) {
        for (int y = xAxis.first; y < belowAxis; ++y)
            QCOMPARE(image.pixel(x, y), ink);
    }
    for (int y = xAxis.first - 1; y > curveRow + 2; --y) {
        for (int x = yAxis.first; x < yAxis.first + yAxis.second; ++x)
            QCOMPARE(image.pixel(x, y), ink);
    }
    for (int y = widget.top(); y <= widget.bottom(); ++y) {
        for (int x = widget.left(); x <= widget.right(); ++x)
            QVERIFY2(image.pixel(x, y) != qRgb(255, 0, 255), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    }

    // The vertical grid lines reach the axis: above its first row, each
    // major tick's first column shows the grid through the fill.
    int reaching = 0;
    for (const TickMark &t : plot.horizontalScale().ticks) {
        if (t.pos == 0)
            continue;
        const int x = int(std::floor(ratio * (offset.x() + plot.leftMarginWidth() + t.pos)));
        QVERIFY(image.pixel(x, xAxis.first - 1) != image.pixel(x + xAxis.second, xAxis.first - 1));
        ++reaching;
    }
    QVERIFY(reaching >= 4);
}

void TestPlotter::schemes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");

    QTest::newRow("default light") << QApplication::palette() << false;
    QTest::newRow("light grey content") << scheme(0xefefef, 0x000000, 0xf0f0f0, 0x1a1a1a) << false;
    QTest::newRow("Adwaita-Dark-like") << scheme(0x353535, 0xeeeeec, 0x2d2d2d, 0xeeeeec) << true;
    QTest::newRow("Breeze-Dark-like") << scheme(0x31363b, 0xfcfcfc, 0x232629, 0xfcfcfc) << true;
    QTest::newRow("black content") << scheme(0x202020, 0xffffff, 0x000000, 0xffffff) << true;
}

// Every text keeps 4.5:1 against what lies behind it, the axes 3:1 against
// the plot area, and the grid stays quieter than the axes.
void TestPlotter::textsAndAxesReadableUnderScheme()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);

    Plotter plot;
    plot.setPalette(palette);
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(-60, 0, UnitSecond);
    plot.setYRange(0, 409600, UnitBytePerSecond);
    plot.setTitle(QStringLiteral("Download"));
    const QImage image = grab(plot);
    const int w = 330;
    const int h = 200;
    const int m = 30;
    const QFontMetrics fm = plot.fontMetrics();
    const QRgb base = palette.color(QPalette::Base).rgb();

    // Inside the plot, clear of grid lines and boxes: the content colour.
    QCOMPARE(image.pixel(m + 3, h - 24), base);

    const int wt = fm.horizontalAdvance(plot.chartTitle());
    const int xw = fm.horizontalAdvance(plot.horizontalScale().unitLabel);
    const int yw = fm.horizontalAdvance(plot.verticalScale().unitLabel);
    const struct
    {
        const char *what;
        QRect area;
    } texts[] = {
        {"title", QRect(m + (w - m - wt) / 2 - 1, 7, wt + 2, fm.height())},
        {"y unit label", QRect(m + 5, 8, yw + 1, fm.height())},
        {"x unit label", QRect(w - xw - 6, h - fm.ascent() - 25, xw + 2, fm.height())},
        {"x tick labels", QRect(0, h - 14, w, 14)},
        {"y tick labels", QRect(0, 0, m - 6, h - 21)},
    };
    for (const auto &text : texts) {
        const AreaColours colours = coloursIn(image, text.area);
        const double contrast = wcagContrast(colours.ink, colours.background);
        QVERIFY2(contrast >= 4.5,
                 qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                                .arg(QLatin1String(text.what))
                                .arg(colours.ink, 8, 16)
                                .arg(colours.background, 8, 16)
                                .arg(contrast)));
    }

    const QRgb xAxis = image.pixel(w / 2, h - 21);
    const QRgb yAxis = image.pixel(m, h / 2);
    QVERIFY2(wcagContrast(xAxis, base) >= 3.0, qPrintable(QString::number(wcagContrast(xAxis, base))));
    QVERIFY2(wcagContrast(yAxis, base) >= 3.0, qPrintable(QString::number(wcagContrast(yAxis, base))));

    // A major grid line on the row of the y tick at 200 KiByte/s.
    const TickMark &middle = plot.verticalScale().ticks.at(4);
    QCOMPARE(middle.label, QStringLiteral("200"));
    const QRgb grid = image.pixel(w - 40, h - 21 - middle.pos);
    if (dark) {
        const double quiet = wcagContrast(grid, base);
        QVERIFY2(quiet > 1.3 && quiet < 3.0, qPrintable(QString::number(quiet)));
    } else {
        QCOMPARE(grid, lightGray);
    }
}

// Each curve colour of the monitor: unchanged on a light plot area, a variant
// of the same hue with 3:1 on a dark one, and painted as that colour.
void TestPlotter::curvesStandOutUnderScheme()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);

    Plotter plot;
    plot.setPalette(palette);
    QVERIFY(showAt(plot, 330, 200));
    const QImage empty = grab(plot);
    const QRgb base = palette.color(QPalette::Base).rgb();
    plot.setData(PointSeries {{0, 5}, {10, 5}});
    const int row = 200 - 21 - plot.verticalScale().toPixel(5) - 1;

    for (const QColor &color : monitorCurves) {
        plot.setColor(color);
        const QColor shown = plot.shownCurveColor();
        const QString name = color.name();
        if (!dark) {
            QCOMPARE(shown, color);
        } else {
            QVERIFY2(wcagContrast(shown.rgb(), base) >= 3.0, qPrintable(name));
            QVERIFY2(qAbs(shown.hslHue() - color.hslHue()) <= 1, qPrintable(name));
            QCOMPARE(shown.alpha(), 255);
        }

        // The row above a line on a pixel boundary shows the line's colour at
        // one coverage in every channel, unmixed with the fill.
        const QImage image = grab(plot);
        int checked = 0;
        for (int x = 40; x < 320; ++x) {
            if (empty.pixel(x, row) != base)
                continue;
            const QRgb p = image.pixel(x, row);
            int channel = 0;
            const int under[] = {qRed(base), qGreen(base), qBlue(base)};
            const int over[] = {shown.red(), shown.green(), shown.blue()};
            const int got[] = {qRed(p), qGreen(p), qBlue(p)};
            for (int c = 1; c < 3; ++c) {
                if (qAbs(over[c] - under[c]) > qAbs(over[channel] - under[channel]))
                    channel = c;
            }
            const double coverage = double(got[channel] - under[channel]) / (over[channel] - under[channel]);
            QVERIFY2(coverage > 0.3 && coverage < 0.7, qPrintable(name + QLatin1Char(' ') + QString::number(coverage)));
            for (int c = 0; c < 3; ++c)
                QVERIFY2(qAbs(got[c] - (under[c] + (over[c] - under[c]) * coverage)) <= 2, qPrintable(name));
            ++checked;
        }
        QVERIFY(checked > 100);
    }
}

// When the desktop switches its scheme, Qt hands every widget the new
// application palette; the chart must show it without waiting for data.
void TestPlotter::schemeChangeRepaintsAtOnce()
{
    QWidget window;
    window.resize(400, 300);
    CountingPlotter plot(&window);
    plot.setGeometry(0, 0, 330, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(plot.paints > 0);
    QCOMPARE(grab(plot).pixel(33, 176), white);

    const QPalette dark = scheme(0x353535, 0xeeeeec, 0x2d2d2d, 0xeeeeec);
    plot.paints = 0;
    const ApplicationPalette switched(dark);
    QTRY_VERIFY(plot.paints > 0);
    QCOMPARE(grab(plot).pixel(33, 176), qRgb(0x2d, 0x2d, 0x2d));
}

void TestPlotter::marginsAsTheWindowPaintsThem_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<int>("panelFills");     // a QPalette::ColorRole, or -1: nothing
    QTest::addColumn<QColor>("panelWindow"); // invalid: the panel inherits
    QTest::addColumn<QColor>("chartWindow"); // invalid: the chart inherits
    QTest::addColumn<bool>("opaque");

    QPalette gradient = QApplication::palette();
    QLinearGradient ramp(0, 0, 0, 300);
    ramp.setColorAt(0, QColor(0xd0d0ff));
    ramp.setColorAt(1, QColor(0xffd0d0));
    gradient.setBrush(QPalette::Window, ramp);
    QPalette translucent = QApplication::palette();
    translucent.setColor(QPalette::Window, QColor(40, 40, 40, 128));

    const QColor none;
    const QPalette light = QApplication::palette();
    const QPalette dark = scheme(0x353535, 0xeeeeec, 0x2d2d2d, 0xeeeeec);
    const int window = QPalette::Window;
    QTest::newRow("default light") << light << -1 << none << none << true;
    QTest::newRow("Adwaita-Dark-like") << dark << -1 << none << none << true;
    // The chart inherits the panel's colour, so it knows what lies beneath.
    QTest::newRow("panel fills a colour of its own") << dark << window << QColor(0x336699) << none << true;
    QTest::newRow("panel recoloured, filling nothing") << light << -1 << QColor(0x336699) << none << false;
    QTest::newRow("panel fills Base") << light << int(QPalette::Base) << none << none << false;
    QTest::newRow("gradient window") << gradient << -1 << none << none << false;
    QTest::newRow("translucent window colour") << translucent << -1 << none << none << false;
    QTest::newRow("chart with a colour of its own") << light << -1 << none << QColor(0x996633) << false;
}

// A chart in a window, against the same chart with Qt painting the parents
// beneath it: where the chart paints its own margins they must be exactly
// what the parents showed, and where it cannot know that it must leave them
// to Qt.
void TestPlotter::marginsAsTheWindowPaintsThem()
{
    QFETCH(QPalette, palette);
    QFETCH(int, panelFills);
    QFETCH(QColor, panelWindow);
    QFETCH(QColor, chartWindow);
    QFETCH(bool, opaque);

    QWidget window;
    window.setPalette(palette);
    window.resize(420, 300);
    QWidget panel(&window);
    panel.setGeometry(7, 9, 400, 280);
    if (panelWindow.isValid()) {
        QPalette own = panel.palette();
        own.setColor(QPalette::Window, panelWindow);
        panel.setPalette(own);
    }
    if (panelFills >= 0) {
        panel.setBackgroundRole(QPalette::ColorRole(panelFills));
        panel.setAutoFillBackground(true);
    }
    Plotter plot(&panel);
    if (chartWindow.isValid()) {
        QPalette own = plot.palette();
        own.setColor(QPalette::Window, chartWindow);
        plot.setPalette(own);
    }
    plot.setGeometry(11, 13, 330, 200);
    plot.setXRange(-60, 0, UnitSecond);
    plot.setYRange(0, 409600, UnitBytePerSecond);
    plot.setTitle(QStringLiteral("Download"));
    plot.setColor(monitorCurves[0]);
    plot.setData(PointSeries {{-60, 0}, {-30, 300000}, {-10, 100000}, {0, 409600}});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(plot.testAttribute(Qt::WA_OpaquePaintEvent), opaque);

    const QRect where(plot.mapTo(&window, QPoint(0, 0)), plot.size());
    const auto render = [&] {
        QImage image(where.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        window.render(&image, QPoint(), QRegion(where));
        return image;
    };
    const QImage shown = render();
    if (opaque) {
        // On its own, without any parent beneath, it covers every pixel.
        QImage alone(plot.size(), QImage::Format_RGB32);
        alone.fill(Qt::magenta);
        plot.render(&alone, QPoint(), QRegion(), QWidget::RenderFlags());
        QCOMPARE(alone, shown);
    }
    plot.setAttribute(Qt::WA_OpaquePaintEvent, false);
    const QImage beneath = render();
    QCOMPARE(shown, beneath);
}

void TestPlotter::tooltipShowsNearestPoint_data()
{
    QTest::addColumn<double>("xMin");
    QTest::addColumn<double>("yMax");
    QTest::addColumn<int>("yUnit");
    QTest::addColumn<double>("age");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("tip");

    QTest::newRow("KiByte/s, one decimal")
        << -60.0 << 2048.0 << int(UnitBytePerSecond) << -23.0 << 1536.0 << "-23 s: 1.5 KiByte/s";
    QTest::newRow("KiByte/s, whole") << -60.0 << 409600.0 << int(UnitBytePerSecond) << -23.0 << 319488.0
                                     << "-23 s: 312 KiByte/s";
    QTest::newRow("MiByte/s") << -60.0 << 4194304.0 << int(UnitBytePerSecond) << -40.0 << 3145728.0
                              << "-40 s: 3.0 MiByte/s";
    QTest::newRow("dBm, 121 points") << -120.0 << 30.0 << int(UnitDBm) << -7.0 << 12.5 << "-7 s: 12.5 dBm";
    QTest::newRow("newest point") << -120.0 << 30.0 << int(UnitDBm) << 0.0 << 20.0 << "0 s: 20.0 dBm";
    QTest::newRow("value above the range") << -60.0 << 30.0 << int(UnitDBm) << -60.0 << 45.0 << "-60 s: 45.0 dBm";
}

// Resting the pointer one column beside a point (on a chart full of other
// values) names that point in the axes' own prefixes and number style, and
// leaves the picture as it was.
void TestPlotter::tooltipShowsNearestPoint()
{
    QFETCH(double, xMin);
    QFETCH(double, yMax);
    QFETCH(int, yUnit);
    QFETCH(double, age);
    QFETCH(double, value);
    QFETCH(QString, tip);

    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(xMin, 0, UnitSecond);
    plot.setYRange(0, yMax, ScaleUnit(yUnit));
    PointSeries series;
    for (double x = xMin; x <= 0; ++x)
        series.append(QPointF(x, x == age ? value : yMax / 3));
    plot.setData(series);
    const QImage before = grab(plot);

    const int column = plot.leftMarginWidth() + plot.horizontalScale().toPixel(age) + (age < 0 ? 1 : -1);
    const QPoint pos(column, 100);
    QHelpEvent hover(QEvent::ToolTip, pos, plot.mapToGlobal(pos));
    QApplication::sendEvent(&plot, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    QCOMPARE(grab(plot), before);
    QToolTip::hideText();
}

void TestPlotter::noTooltipAwayFromPoints()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setXRange(-60, 0, UnitSecond);
    plot.setYRange(0, 30, UnitDBm);
    plot.setData(PointSeries {{-30, 10}, {0, 20}});
    auto hoverAt = [&plot](const QPoint &pos) {
        QHelpEvent hover(QEvent::ToolTip, pos, plot.mapToGlobal(pos));
        QApplication::sendEvent(&plot, &hover);
    };

    // A tip shown over the plot goes away over the tick labels, the band
    // above the plot and below the x axis.
    for (const QPoint &away : {QPoint(10, 100), QPoint(150, 2), QPoint(150, 190)}) {
        hoverAt(QPoint(150, 100));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("-30 s: 10.0 dBm"));
        hoverAt(away);
        QTRY_VERIFY2(!QToolTip::isVisible(), qPrintable(QStringLiteral("at %1, %2").arg(away.x()).arg(away.y())));
    }

    // A chart without points has nothing to name.
    plot.setData(PointSeries());
    hoverAt(QPoint(150, 100));
    QTest::qWait(20);
    QVERIFY(!QToolTip::isVisible());
}

void TestPlotter::accessibleNameAndDescription()
{
    Plotter plot;
    QVERIFY(showAt(plot, 330, 200));
    plot.setYRange(0, 409600, UnitBytePerSecond);
    plot.setTitle(QStringLiteral("Download"));
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(&plot);
    QVERIFY(chart);
    QCOMPARE(chart->role(), QAccessible::Chart);
    QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Download"));
    QCOMPARE(chart->text(QAccessible::Description), QString());

    // The newest point, in the y axis's prefix and number style, after each
    // new series.
    plot.setData(PointSeries {{-1, 1024}, {0, 10240}});
    QCOMPARE(chart->text(QAccessible::Description), QStringLiteral("10 KiByte/s"));
    plot.setData(PointSeries {{-1, 10240}, {0, 0}});
    QCOMPARE(chart->text(QAccessible::Description), QStringLiteral("0 KiByte/s"));
    plot.setYRange(0, 30, UnitDBm);
    plot.setData(PointSeries {{0, 12.5}});
    QCOMPARE(chart->text(QAccessible::Description), QStringLiteral("12.5 dBm"));

    plot.setTitle(QStringLiteral("Upload"));
    QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Upload"));
}

QTEST_MAIN(TestPlotter)
#include "tst_plotter.moc"
