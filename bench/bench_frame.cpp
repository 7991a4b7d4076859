// One complete chart frame, drawn offscreen into the same QImage after the
// data changed, by our Plotter, by the floor (the same primitives straight
// into the image), by QCustomPlot and by Qt Charts. The contenders take turns
// within each round, in an order shuffled anew each round, so that whatever
// else the machine does at a moment falls on all of them alike; the figures are medians over the rounds and the
// ratios medians of the per-round ratios. The table runs every size against
// every curve shape at every device pixel ratio: the image has the logical
// size times the ratio in pixels and carries the ratio, as a window's backing
// store does on a scaled screen, so every contender draws through a scaled
// painter.
//
// Under callgrind, -count N counts instructions instead of timing: our chart
// and the floor draw N frames each per cell, and the counts of those frames
// alone go to one dump per contender and cell (CALLGRIND_DUMP_STATS_AT),
// named after it; bench/run-all.sh reads the dumps.

#include "benchseries.h"
#include "benchstats.h"
#include "floorpaint.h"
#include "plotter.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QTest>
#include <QValueAxis>

#include <qcustomplot.h>
#include <valgrind/callgrind.h>

namespace {

constexpr int PointCount = 121; // the SNR chart's full history
constexpr int SeriesCount = 64; // distinct frames before the data repeats
// Built once when the program starts, before any frame is timed.
const QString Title = QStringLiteral("Signal-Rausch-Verh\u00e4ltnis"); // clazy:exclude=non-pod-global-static
const QColor CurveColor(0, 0, 128);
const QColor LabelBox(255, 255, 255, 160);

// QCustomPlot picks its own number of sub ticks; ours is fixed by the size.
class FixedSubTicker : public QCPAxisTicker
{
public:
    explicit FixedSubTicker(int subTicks)
        : subTicks(subTicks)
    { }

protected:
    int getSubTickCount(double) override { return subTicks; }

private:
    int subTicks;
};

QCPItemText *customPlotText(QCustomPlot &plot, double ratioX, double ratioY, Qt::Alignment alignment,
                            const QString &text)
{
    auto *item = new QCPItemText(&plot);
    item->position->setType(QCPItemPosition::ptAxisRectRatio);
    item->position->setCoords(ratioX, ratioY);
    item->setPositionAlignment(alignment);
    item->setText(text);
    item->setBrush(LabelBox);
    item->setPen(Qt::NoPen);
    return item;
}

// The same chart in QCustomPlot: its plot area set to ours (axis rect
// margins 30 left, 5 top, 20 bottom), title and unit labels inside it on
// translucent boxes, minor and major grid, line and antialiased fill down to
// zero, tick counts and label decimals as our scales chose them.
void setUpCustomPlot(QCustomPlot &plot, const Plotter &ours)
{
    const PlotScale &xs = ours.horizontalScale();
    const PlotScale &ys = ours.verticalScale();
    plot.resize(ours.size());
    plot.axisRect()->setAutoMargins(QCP::msNone);
    plot.axisRect()->setMargins(QMargins(ours.leftMarginWidth(), 5, 0, 20));

    const auto setUpAxis = [](QCPAxis *axis, const PlotScale &scale) {
        auto ticker = QSharedPointer<FixedSubTicker>::create(qMax(0, scale.minorCount - 1));
        ticker->setTickStepStrategy(QCPAxisTicker::tssMeetTickCount);
        ticker->setTickCount(scale.intervals);
        axis->setTicker(ticker);
        axis->setRange(scale.min, scale.max);
        axis->setNumberFormat(QStringLiteral("f"));
        axis->setNumberPrecision(scale.decimals);
        axis->grid()->setPen(QPen(Qt::lightGray, 0));
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setSubGridPen(QPen(Qt::lightGray, 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    };
    setUpAxis(plot.xAxis, xs);
    setUpAxis(plot.yAxis, ys);

    QCPGraph *graph = plot.addGraph();
    graph->setPen(QPen(CurveColor, 0));
    QColor fill = CurveColor;
    fill.setAlpha(CurveColor.alpha() / 4);
    graph->setBrush(fill);
    graph->setAntialiased(true);
    graph->setAntialiasedFill(true);

    QFont bold;
    bold.setWeight(QFont::Bold);
    customPlotText(plot, 0.5, 0.0, Qt::AlignTop | Qt::AlignHCenter, Title)->setFont(bold);
    customPlotText(plot, 1.0, 1.0, Qt::AlignBottom | Qt::AlignRight, xs.unitLabel);
    customPlotText(plot, 0.0, 0.0, Qt::AlignTop | Qt::AlignLeft, ys.unitLabel);
}

// The same chart in Qt Charts: plot area fixed to ours, one area series whose
// pen is the line, value axes with our tick counts, minor ticks and grids.
// Qt Charts takes antialiasing for the whole scene only, so its grid and
// texts are antialiased as well.
QChart *newChart(const Plotter &ours, QLineSeries **upper)
{
    const PlotScale &xs = ours.horizontalScale();
    const PlotScale &ys = ours.verticalScale();
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->setMargins(QMargins());
    chart->setTitle(Title);

    *upper = new QLineSeries;
    auto *area = new QAreaSeries(*upper);
    area->setPen(QPen(CurveColor, 0));
    QColor fill = CurveColor;
    fill.setAlpha(CurveColor.alpha() / 4);
    area->setBrush(fill);
    chart->addSeries(area);

    const auto newAxis = [](const PlotScale &scale) {
        auto *axis = new QValueAxis;
        axis->setRange(scale.min, scale.max);
        axis->setTickCount(scale.intervals + 1);
        axis->setMinorTickCount(qMax(0, scale.minorCount - 1));
        axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
        axis->setGridLinePen(QPen(Qt::lightGray, 0));
        axis->setMinorGridLinePen(QPen(Qt::lightGray, 0, Qt::DotLine));
        axis->setTitleText(scale.unitLabel);
        return axis;
    };
    QValueAxis *x = newAxis(xs);
    QValueAxis *y = newAxis(ys);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(x);
    area->attachAxis(y);
    return chart;
}

struct Contender
{
    const char *name;
    std::function<void(const PointSeries &)> frame; // data change and complete render
};

struct CellResult
{
    std::vector<double> medianMs; // per contender
    double toFloor;               // ours / floor, median of the rounds
    double toFasterPeer;          // ours / the faster of the two peers
    double toFasterPeerLow;       // lower and upper quartile of that ratio
    double toFasterPeerHigh;
    double toFloorLow;
    double toFloorHigh;
    int rounds; // timed, after one to warm up
};

// The device pixel ratios of the table: a plain screen and the scales
// desktops offer for HiDPI screens.
const qreal TableRatios[] = {1, 1.25, 1.5, 2};

QString ratioText(qreal ratio)
{
    return QString::number(ratio);
}

struct CellOptions
{
    int rounds = 30;
    int frames = 4;
    int only = -1;           // >= 0: that contender alone, for a profiler
    int count = 0;           // > 0: frames per contender counted under callgrind
    qint64 cellBudgetMs = 0; // > 0: fewer rounds where a cell would take longer
    QString saveDir;
};

// One cell of the table: every contender draws the frames of one shape at
// one size and device pixel ratio.
CellResult runCell(int width, int height, qreal ratio, CurveShape shape, const CellOptions &options)
{
    int rounds = options.rounds;
    const int frames = options.frames;
    const int only = options.only;
    const QString &saveDir = options.saveDir;
    const std::vector<PointSeries> series = shapeSeries(shape, PointCount, SeriesCount);
    // Two windows that differ whatever the shape (a flat line is the same
    // in every window), to see that each contender draws its newest data.
    const std::vector<PointSeries> probe = shapeSeries(CurveShape::Noisy, PointCount, 2);
    // What a backing store of a window this size has at this ratio.
    QImage image(QSize(width, height) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);

    // Our chart, configured as the monitor configures its SNR chart.
    Plotter plot;
    plot.resize(width, height);
    plot.show();
    if (!QTest::qWaitForWindowExposed(&plot) || plot.size() != QSize(width, height))
        qFatal("the chart could not be shown at %dx%d", width, height);
    plot.setTitle(Title);
    plot.setXRange(-(PointCount - 1), 0, UnitSecond);
    plot.setYRange(0, 30, UnitDBm);
    plot.setColor(CurveColor);
    plot.setData(series[0]);

    const FloorChart floor = floorChartOf(plot);
    // Counting runs under callgrind, some fifty times slower; the timed run
    // of the same build compares the pictures.
    const std::vector<PointSeries> checked =
        options.count > 0 ? std::vector<PointSeries> {} : std::vector<PointSeries> {series[0], series[1], probe[0]};
    for (const PointSeries &s : checked) {
        // The floor must draw exactly what the chart draws, or it is no floor.
        QImage ours(image.size(), image.format());
        QImage floorImage(image.size(), image.format());
        ours.setDevicePixelRatio(ratio);
        floorImage.setDevicePixelRatio(ratio);
        // The chart paints only what it covers, as an opaque widget does;
        // the same colour beneath both shows any pixel either leaves out.
        ours.fill(Qt::magenta);
        floorImage.fill(Qt::magenta);
        plot.setData(s);
        plot.render(&ours);
        paintFloor(floorImage, floor, s);
        if (ours != floorImage) {
            if (!saveDir.isEmpty()) {
                ours.save(saveDir + QStringLiteral("/mismatch-tobrix.png"));
                floorImage.save(saveDir + QStringLiteral("/mismatch-floor.png"));
            }
            qFatal("the floor draws other pixels than the chart at %dx%d, ratio %g, %s", width, height, ratio,
                   shapeName(shape));
        }
    }

    if (options.count > 0) {
        // Instructions of our chart's and the floor's frames alone; a first
        // frame of each warms the font and glyph caches, as in the timed
        // rounds. Both draw the very same data: how much a noisy curve's
        // fill costs changes from one window of it to the next.
        for (const bool ours : {true, false}) {
            int next = 0;
            const QByteArray label =
                QStringLiteral("frame %1x%2 ratio %3 %4 %5")
                    .arg(width)
                    .arg(height)
                    .arg(ratioText(ratio), QLatin1String(shapeName(shape)), QLatin1String(ours ? "tobrix" : "floor"))
                    .toLatin1();
            for (int f = 0; f <= options.count; ++f) {
                if (f == 1)
                    CALLGRIND_ZERO_STATS;
                const PointSeries &s = series[next++ % SeriesCount];
                if (ours) {
                    plot.setData(s);
                    plot.render(&image);
                } else {
                    paintFloor(image, floor, s);
                }
            }
            CALLGRIND_DUMP_STATS_AT(label.constData());
        }
        return {};
    }

    QCustomPlot customPlot;
    // Its own buffers at the screen's ratio, as a QCustomPlot widget on that
    // screen has them; toPainter then draws through the image's scaled painter.
    customPlot.setBufferDevicePixelRatio(ratio);
    setUpCustomPlot(customPlot, plot);
    QCPGraph *graph = customPlot.graph(0);
    QList<double> keys;
    for (const QPointF &p : series[0])
        keys.append(p.x());

    QGraphicsScene scene;
    scene.setBackgroundBrush(Qt::white); // what a chart view's scene shows around the chart
    QLineSeries *upper = nullptr;
    QChart *chart = newChart(plot, &upper);
    scene.addItem(chart);
    chart->resize(plot.size());
    QCoreApplication::processEvents(); // lets the chart lay itself out once
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setPlotArea(QRectF(plot.leftMarginWidth(), 5, width - plot.leftMarginWidth(), height - 25));
    chart->layout()->invalidate();
    QCoreApplication::processEvents();

    const std::vector<Contender> contenders {
        {"tobrix Plotter",
         [&](const PointSeries &s) {
             plot.setData(s);
             plot.render(&image);
         }},
        {"floor",
         [&](const PointSeries &s) {
             paintFloor(image, floor, s);
         }},
        {"QCustomPlot",
         [&](const PointSeries &s) {
             QList<double> values;
             values.reserve(s.size());
             for (const QPointF &p : s)
                 values.append(p.y());
             graph->setData(keys, values, true);
             QCPPainter painter(&image);
             customPlot.toPainter(&painter, width, height);
         }},
        {"Qt Charts",
         [&](const PointSeries &s) {
             upper->replace(s);
             QPainter painter(&image);
             painter.setRenderHint(QPainter::Antialiasing);
             scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
         }},
    };
    const int count = int(contenders.size());

    // Each contender must show the data it was given last, not an earlier frame.
    for (int c = 0; c < count; ++c) {
        image.fill(Qt::magenta);
        contenders[c].frame(probe[0]);
        const QImage first = image.copy();
        contenders[c].frame(probe[1]);
        if (first == image)
            qFatal("%s did not redraw its new data", contenders[c].name);
        if (!saveDir.isEmpty()) {
            contenders[c].frame(series[0]);
            image.save(QStringLiteral("%1/frame-%2x%3-ratio%4-%5-%6.png")
                           .arg(saveDir)
                           .arg(width)
                           .arg(height)
                           .arg(ratioText(ratio), QLatin1String(shapeName(shape)))
                           .arg(QString::fromLatin1(contenders[c].name).replace(' ', '-')));
        }
    }

    // times[c][r]: ms per frame of contender c in round r. Round 0 warms up.
    std::vector<std::vector<double>> times(count);
    int next = 0;
    QElapsedTimer timer;
    // A new order in every round: with a fixed rotation the floor followed
    // our chart in three rounds of four and found its caches warm, while our
    // chart always followed a peer.
    std::mt19937 shuffler(26585);
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // The large cells at the high ratios take a minute; say how far they are.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QElapsedTimer warmUp;
    warmUp.start();
    for (int r = 0; r <= rounds; ++r) {
        // A round of the largest cells at ratio 2 takes a second or more (the
        // peers' noisy frames most of it): with a budget, such cells get
        // fewer rounds, so that none takes much longer, but never fewer
        // than 5.
        if (r == 1 && options.cellBudgetMs > 0)
            rounds = qBound(qMin(5, rounds), int(options.cellBudgetMs / qMax<qint64>(1, warmUp.elapsed())), rounds);
        if (sinceProgress.elapsed() > 5000) {
            std::fprintf(stderr, "  %d x %d, ratio %g, %s: round %d of %d\n", width, height, ratio, shapeName(shape), r,
                         rounds);
            sinceProgress.restart();
        }
        std::shuffle(order.begin(), order.end(), shuffler);
        for (int c : order) {
            if (only >= 0 && c != only)
                continue;
            timer.start();
            for (int f = 0; f < frames; ++f)
                contenders[c].frame(series[next++ % SeriesCount]);
            const double ms = timer.nsecsElapsed() / 1e6 / frames;
            if (r > 0)
                times[c].push_back(ms);
        }
    }
    delete chart;

    CellResult result {};
    result.rounds = rounds;
    if (only >= 0) {
        result.medianMs.assign(count, 0);
        result.medianMs[only] = median(times[only]);
        return result;
    }
    std::vector<double> toFloor;
    std::vector<double> toPeer;
    for (int r = 0; r < rounds; ++r) {
        toFloor.push_back(times[0][r] / times[1][r]);
        toPeer.push_back(times[0][r] / std::min(times[2][r], times[3][r]));
    }
    for (int c = 0; c < count; ++c)
        result.medianMs.push_back(median(times[c]));
    result.toFloor = median(toFloor);
    result.toFloorLow = quantile(toFloor, 0.25);
    result.toFloorHigh = quantile(toFloor, 0.75);
    result.toFasterPeer = median(toPeer);
    result.toFasterPeerLow = quantile(toPeer, 0.25);
    result.toFasterPeerHigh = quantile(toPeer, 0.75);
    return result;
}

const char *const ContenderNames[] = {"tobrix", "floor", "qcustomplot", "qtcharts"};

} // namespace

// Usage: bench_frame [-rounds N] [-frames N] [-save DIR] [-size WxH] [-ratio R] [-shape NAME]
//                    [-only CONTENDER] [-count N] [-budget SECONDS]
// -size, -ratio and -shape pick one cell of the table; -only runs one
// contender (tobrix, floor, qcustomplot, qtcharts) and prints its time alone,
// for a profiler; -count N, under callgrind, counts N frames of our chart and
// of the floor per cell instead of timing anything; -budget gives a cell
// fewer rounds (at least 5) where its warm-up round says that all of them
// would take longer than that.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    CellOptions options;
    int &rounds = options.rounds;
    int &frames = options.frames;
    int &only = options.only;
    QString &saveDir = options.saveDir;
    QList<qreal> ratios(std::begin(TableRatios), std::end(TableRatios));
    QList<QSize> sizes {QSize(330, 200), QSize(1600, 500), QSize(3840, 1000)};
    QList<CurveShape> shapes {CurveShape::Smooth, CurveShape::Moderate, CurveShape::Noisy, CurveShape::Flat};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &value = args[i + 1];
        if (args[i] == QLatin1String("-rounds")) {
            rounds = qMax(1, value.toInt());
        } else if (args[i] == QLatin1String("-budget")) {
            options.cellBudgetMs = qint64(value.toDouble() * 1000);
        } else if (args[i] == QLatin1String("-frames")) {
            frames = qMax(1, value.toInt());
        } else if (args[i] == QLatin1String("-save")) {
            saveDir = value;
        } else if (args[i] == QLatin1String("-size")) {
            const QStringList wh = value.split(QLatin1Char('x'));
            if (wh.size() != 2)
                qFatal("-size takes WIDTHxHEIGHT");
            sizes = {QSize(wh[0].toInt(), wh[1].toInt())};
        } else if (args[i] == QLatin1String("-ratio")) {
            bool ok = false;
            const qreal ratio = value.toDouble(&ok);
            if (!ok || ratio < 1)
                qFatal("-ratio takes a device pixel ratio of at least 1");
            ratios = {ratio};
        } else if (args[i] == QLatin1String("-count")) {
            options.count = qMax(1, value.toInt());
        } else if (args[i] == QLatin1String("-shape")) {
            shapes.clear();
            for (CurveShape s : {CurveShape::Smooth, CurveShape::Moderate, CurveShape::Noisy, CurveShape::Flat})
                if (value == QLatin1String(shapeName(s)))
                    shapes = {s};
            if (shapes.isEmpty())
                qFatal("-shape takes smooth, moderate, noisy or flat");
        } else if (args[i] == QLatin1String("-only")) {
            for (int c = 0; c < 4; ++c)
                if (value == QLatin1String(ContenderNames[c]))
                    only = c;
            if (only < 0)
                qFatal("-only takes tobrix, floor, qcustomplot or qtcharts");
        }
    }
    if (!saveDir.isEmpty())
        QDir().mkpath(saveDir);

    if (options.count > 0) {
        if (!RUNNING_ON_VALGRIND)
            qFatal("-count counts instructions under callgrind: valgrind --tool=callgrind bench_frame -count N");
        for (const qreal ratio : std::as_const(ratios))
            for (const QSize size : std::as_const(sizes))
                for (CurveShape shape : std::as_const(shapes)) {
                    runCell(size.width(), size.height(), ratio, shape, options);
                    std::printf("counted %d x %d, ratio %g, %s\n", size.width(), size.height(), ratio,
                                shapeName(shape));
                    std::fflush(stdout);
                }
        return 0;
    }

    if (only >= 0) {
        for (const qreal ratio : std::as_const(ratios))
            for (const QSize size : std::as_const(sizes))
                for (CurveShape shape : std::as_const(shapes)) {
                    const CellResult r = runCell(size.width(), size.height(), ratio, shape, options);
                    std::printf("%d x %d, ratio %g, %s, %s: %.3f ms\n", size.width(), size.height(), ratio,
                                shapeName(shape), ContenderNames[only], r.medianMs[only]);
                }
        return 0;
    }

    std::printf(
        "| Chart frame, %d points | ratio | shape | tobrix Plotter ms | floor ms | QCustomPlot ms | Qt Charts ms"
        " | tobrix / floor, time | tobrix / faster peer (target <= 0.5) | its middle half | rounds |\n",
        PointCount);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool met = true;
    // Ratio by ratio, so that a partial run still holds whole tables.
    for (const qreal ratio : std::as_const(ratios)) {
        for (const QSize size : std::as_const(sizes)) {
            for (CurveShape shape : std::as_const(shapes)) {
                const CellResult r = runCell(size.width(), size.height(), ratio, shape, options);
                const bool peerMet = r.toFasterPeer <= 0.5;
                met = met && peerMet;
                std::printf("| %d × %d | %g | %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f %s | %.2f–%.2f | %d |\n",
                            size.width(), size.height(), ratio, shapeName(shape), r.medianMs[0], r.medianMs[1],
                            r.medianMs[2], r.medianMs[3], r.toFloor, r.toFasterPeer, peerMet ? "met" : "MISSED",
                            r.toFasterPeerLow, r.toFasterPeerHigh, r.rounds);
                std::fflush(stdout);
            }
        }
    }
    return met ? 0 : 1;
}
