// One complete chart frame, drawn offscreen into the same QImage after the
// data changed, by our Plotter, by the floor (the same primitives straight
// into the image), by QCustomPlot and by Qt Charts. The contenders take turns
// within each round, so that whatever else the machine does at a moment
// falls on all of them alike; the figures are medians over the rounds and the
// ratios medians of the per-round ratios.
//
// Usage: bench_frame [-rounds N] [-frames N] [-save DIR]

#include "benchstats.h"
#include "floorpaint.h"
#include "plotter.h"

#include <algorithm>
#include <cstdio>
#include <functional>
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

namespace {

constexpr int PointCount = 121; // the SNR chart's full history
constexpr int SeriesCount = 64; // distinct frames before the data repeats
// Built once when the program starts, before any frame is timed.
const QString Title = QStringLiteral("Signal-Rausch-Verh\u00e4ltnis"); // clazy:exclude=non-pod-global-static
const QColor CurveColor(0, 0, 128);
const QColor LabelBox(255, 255, 255, 160);

// Windows of one long jagged record, advancing by one report per frame like
// a live history: x is the age -120..0, y jumps anywhere in 3..27 dB on a
// 0..30 axis at every point.
std::vector<PointSeries> jaggedSeries()
{
    std::mt19937 random(26585);
    std::uniform_real_distribution<double> value(3.0, 27.0);
    std::vector<double> record(PointCount + SeriesCount);
    for (double &v : record)
        v = value(random);
    std::vector<PointSeries> result;
    for (int s = 0; s < SeriesCount; ++s) {
        PointSeries series;
        for (int i = 0; i < PointCount; ++i)
            series.append(QPointF(i - (PointCount - 1), record[s + i]));
        result.push_back(series);
    }
    return result;
}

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

struct SizeResult
{
    int width;
    int height;
    std::vector<double> medianMs; // per contender
    double toFloor;               // ours / floor, median of the rounds
    double toFasterPeer;          // ours / the faster of the two peers
};

SizeResult runSize(int width, int height, int rounds, int frames, const QString &saveDir)
{
    const std::vector<PointSeries> series = jaggedSeries();
    QImage image(width, height, QImage::Format_RGB32);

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
    {
        // The floor must draw exactly what the chart draws, or it is no floor.
        QImage ours(image.size(), image.format());
        QImage floorImage(image.size(), image.format());
        plot.render(&ours);
        paintFloor(floorImage, floor, series[0]);
        if (ours != floorImage)
            qFatal("the floor draws other pixels than the chart at %dx%d", width, height);
    }

    QCustomPlot customPlot;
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
        contenders[c].frame(series[1]);
        const QImage first = image.copy();
        contenders[c].frame(series[2]);
        if (first == image)
            qFatal("%s did not redraw its new data", contenders[c].name);
        if (!saveDir.isEmpty())
            image.save(QStringLiteral("%1/frame-%2x%3-%4.png")
                           .arg(saveDir)
                           .arg(width)
                           .arg(height)
                           .arg(QString::fromLatin1(contenders[c].name).replace(' ', '-')));
    }

    // times[c][r]: ms per frame of contender c in round r. Round 0 warms up.
    std::vector<std::vector<double>> times(count);
    int next = 0;
    QElapsedTimer timer;
    for (int r = 0; r <= rounds; ++r) {
        for (int k = 0; k < count; ++k) {
            const int c = (r + k) % count; // a different contender goes first each round
            timer.start();
            for (int f = 0; f < frames; ++f)
                contenders[c].frame(series[next++ % SeriesCount]);
            const double ms = timer.nsecsElapsed() / 1e6 / frames;
            if (r > 0)
                times[c].push_back(ms);
        }
    }

    SizeResult result {width, height, {}, 0, 0};
    std::vector<double> toFloor;
    std::vector<double> toPeer;
    for (int r = 0; r < rounds; ++r) {
        toFloor.push_back(times[0][r] / times[1][r]);
        toPeer.push_back(times[0][r] / std::min(times[2][r], times[3][r]));
    }
    for (int c = 0; c < count; ++c)
        result.medianMs.push_back(median(times[c]));
    result.toFloor = median(toFloor);
    result.toFasterPeer = median(toPeer);
    delete chart;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int rounds = 30;
    int frames = 4;
    QString saveDir;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("-rounds"))
            rounds = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("-frames"))
            frames = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("-save"))
            saveDir = args[i + 1];
    }
    if (!saveDir.isEmpty())
        QDir().mkpath(saveDir);

    std::printf("| Chart frame, %d jagged points | tobrix Plotter ms | floor ms | QCustomPlot ms | Qt Charts ms"
                " | tobrix / floor (target <= 1.1) | tobrix / faster peer (target <= 0.9) |\n",
                PointCount);
    std::printf("|---|---|---|---|---|---|---|\n");
    bool met = true;
    for (const QSize size : {QSize(330, 200), QSize(1600, 500)}) {
        const SizeResult r = runSize(size.width(), size.height(), rounds, frames, saveDir);
        const bool floorMet = r.toFloor <= 1.1;
        const bool peerMet = r.toFasterPeer <= 0.9;
        met = met && floorMet && peerMet;
        std::printf("| %d × %d | %.3f | %.3f | %.3f | %.3f | %.2f %s | %.2f %s |\n", r.width, r.height, r.medianMs[0],
                    r.medianMs[1], r.medianMs[2], r.medianMs[3], r.toFloor, floorMet ? "met" : "MISSED", r.toFasterPeer,
                    peerMet ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}
