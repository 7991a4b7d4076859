// The per-report hot paths and the axis layout, as figures. The window's
// steps are private, so they are timed through the real path: datagrams are
// queued on loopback for the window's own socket and its slot newUdpData is
// invoked by name, as the socket's notifier would.
//
//   newUdpData with 1 datagram pending     = read + decode + updateCharts + updatePanels
//   newUdpData with N datagrams pending    = N * (read + decode + updateCharts) + updatePanels
//
// and the read and decode costs come from the same loop on a socket and a
// record of the bench's own, timed in the same rounds. Every report moves the uptime, the counters and the rates on,
// as a router's do, so that updatePanels really changes its labels' texts.
// Needs port 26585 free on loopback, like the monitor.
//
// Usage: bench_hotpaths [-rounds N]

#include "benchstats.h"
#include "plotscale.h"
#include "plotter.h"
#include "routerstatus.h"
#include "statusencoder.h"
#include "tobxmainwin.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

namespace {

constexpr int Batch =
    60; // datagrams per timed call: fewer than one call of the window takes, and the socket holds them

// Median over rounds of the time of one call, in µs, timing `calls` calls
// per round.
double perCall(int rounds, int calls, const std::function<void()> &call)
{
    std::vector<double> us;
    QElapsedTimer timer;
    for (int r = 0; r <= rounds; ++r) {
        timer.start();
        for (int i = 0; i < calls; ++i)
            call();
        if (r > 0)
            us.push_back(timer.nsecsElapsed() / 1e3 / calls);
    }
    return median(us);
}

// Report number n of a router that moves a few MiB a second; its receive
// rate marks it.
QByteArray report(quint32 n)
{
    const quint32 rxRate = n * 997;
    const quint64 moved = quint64(n) << 22;
    RouterStatus s;
    s.buildNo = 1234;
    s.hwRev = '2';
    s.username = QStringLiteral("tobrix");
    s.state = QStringLiteral("verbunden");
    s.uptime = 123456 + n;
    s.totalTxBytes = (5ULL << 30) + moved / 3;
    s.totalRxBytes = (9ULL << 30) + moved;
    s.unbilledTxBytes = (3ULL << 30) + moved / 3;
    s.unbilledRxBytes = (4ULL << 30) + moved;
    s.openTxBytes = (7ULL << 20) + moved / 3;
    s.openRxBytes = (8ULL << 20) + moved;
    s.currentTxRate = rxRate / 3;
    s.currentRxRate = rxRate;
    s.ssid = QStringLiteral("tobrix-wlan");
    s.bssid = QStringLiteral("00:11:22:33:44:55");
    s.channel = 6;
    s.rssi = -60 + int(rxRate % 20);
    s.noise = -92;
    s.rate = 54000;
    s.publicIP = QStringLiteral("192.0.2.17");
    return encodeStatus(s);
}

void row(const char *what, double us)
{
    std::printf("| %s | %.2f |\n", what, us);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int rounds = 30;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("-rounds"))
        rounds = qMax(1, args[2].toInt());

    std::printf("| Hot path | µs per call |\n|---|---|\n");

    const QByteArray datagram = report(100);
    RouterStatus record;
    const double decode = perCall(rounds, 20000, [&] { record.decode(datagram); });
    row("decode, one well-formed datagram", decode);

    QUdpSocket sender;
    TOBXMainWin window;
    window.resize(800, 600);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window could not be shown");
    auto *socket = window.findChild<QUdpSocket *>();
    auto *plotRX = window.findChild<Plotter *>(QStringLiteral("plotRX"));
    if (!socket || !plotRX || socket->localPort() != TOBXMainWin::StatusPort)
        qFatal("the window did not bind port %d (another monitor running?)", TOBXMainWin::StatusPort);

    quint32 nextReport = 1;
    // Queues n reports and runs the slot; returns µs, after checking that the
    // window took exactly these reports.
    auto feed = [&](int n) {
        const quint32 first = nextReport;
        for (int i = 0; i < n; ++i)
            sender.writeDatagram(report(nextReport++), QHostAddress::LocalHost, TOBXMainWin::StatusPort);
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&window, "newUdpData", Qt::DirectConnection);
        const double us = timer.nsecsElapsed() / 1e3;
        const PointSeries &rx = plotRX->series();
        for (int i = 0; i < n; ++i) {
            if (rx.at(rx.size() - n + i).y() != double((first + i) * 997))
                qFatal("the window did not take the queued reports (another socket on port %d?)",
                       TOBXMainWin::StatusPort);
        }
        if (socket->hasPendingDatagrams())
            qFatal("reports were left in the socket");
        // Lets the charts repaint, untimed, as the event loop would.
        QCoreApplication::processEvents();
        return us;
    };

    // The window's loop less updateCharts: the same reads and decodes on a
    // socket of the bench's own. Returns µs per datagram.
    QUdpSocket reader;
    if (!reader.bind(QHostAddress::AnyIPv4, 0))
        qFatal("no socket");
    QByteArray buffer;
    QHostAddress from;
    quint16 fromPort = 0;
    auto readAndDecode = [&](int n) {
        for (int i = 0; i < n; ++i)
            sender.writeDatagram(report(nextReport + i), QHostAddress::LocalHost, reader.localPort());
        int read = 0;
        QElapsedTimer timer;
        timer.start();
        while (reader.hasPendingDatagrams()) {
            const qint64 size = reader.pendingDatagramSize();
            buffer.resize(size > 0 ? size : 0);
            reader.readDatagram(buffer.data(), buffer.size(), &from, &fromPort);
            record.decode(buffer);
            ++read;
        }
        const double us = timer.nsecsElapsed() / 1e3 / n;
        if (read != n)
            qFatal("%d of %d datagrams arrived on loopback", read, n);
        return us;
    };

    for (int i = 0; i < 4; ++i)
        feed(Batch); // every history full: 4 * 60 reports

    // Per round, side by side: the bench's own reads and decodes, the window
    // with one datagram and with a batch. Per datagram in the window is the
    // difference of the two calls over Batch - 1; what the one-datagram call
    // spends beyond that is updatePanels; the window's per-datagram cost less
    // the bench's own reading and decoding is updateCharts.
    for (const bool autoScale : {false, true}) {
        if (autoScale)
            QMetaObject::invokeMethod(&window, "changeAutoScale", Qt::DirectConnection);
        std::vector<double> readUs, perDatagramUs, panelsUs, chartsUs;
        for (int r = 0; r <= rounds; ++r) {
            const double own = readAndDecode(Batch);
            const double one = feed(1);
            const double full = feed(Batch);
            const double perDatagram = (full - one) / (Batch - 1);
            if (r > 0) {
                readUs.push_back(own);
                perDatagramUs.push_back(perDatagram);
                panelsUs.push_back(one - perDatagram);
                chartsUs.push_back(perDatagram - own);
            }
        }
        if (!autoScale) {
            row("read and decode one datagram (the window's loop without updateCharts)", median(readUs));
            row("updatePanels, every label's text changed", median(panelsUs));
            row("newUdpData per datagram (read, decode, updateCharts), full histories, auto scaling off",
                median(perDatagramUs));
            row("updateCharts, full histories, auto scaling off", median(chartsUs));
        } else {
            row("newUdpData per datagram, full histories, auto scaling on", median(perDatagramUs));
            row("updateCharts, full histories, auto scaling on (three axis layouts)", median(chartsUs));
        }
    }

    // The axis layout as the charts run it on every resize and, with auto
    // scaling, on every report: tick counts from the chart's size as the
    // chart derives them (one interval per 50 px across, 15 px up).
    struct Layout
    {
        const char *what;
        int horizontal;
        double min;
        double max;
        ScaleUnit unit;
        int length;
        int widgetSize;
    };
    const Layout layouts[] = {
        {"setLength, x axis -60..0 s, 300 px", 1, -60, 0, UnitSecond, 300, 330},
        {"setLength, x axis -60..0 s, 1900 px", 1, -60, 0, UnitSecond, 1900, 1930},
        {"setLength, y axis 0..409600 Byte/s, 300 px", 0, 0, 409600, UnitBytePerSecond, 300, 325},
        {"setLength, y axis 0..409600 Byte/s, 1900 px", 0, 0, 409600, UnitBytePerSecond, 1900, 1925},
    };
    for (const Layout &l : layouts) {
        const int majorCount = l.widgetSize / (l.horizontal ? 50 : 15);
        const int c = (l.widgetSize / majorCount) / 10;
        const int minorCount = c >= 8 ? 10 : c >= 4 ? 5 : 2;
        PlotScale scale(l.min, l.max, majorCount, minorCount);
        scale.horizontal = l.horizontal;
        scale.unit = l.unit;
        row(l.what, perCall(rounds, 200, [&] { scale.setLength(l.length); }));
        if (scale.ticks.isEmpty())
            qFatal("%s laid out no ticks", l.what);
    }
    return 0;
}
