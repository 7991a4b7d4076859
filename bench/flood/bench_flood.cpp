// Floods the real main window with the router simulator on loopback and
// prints what it handled, how long its event loop was kept from other work,
// what it held in memory, and whether the panels afterwards show the last
// well-formed report. Started by bench/run-flood.sh.

#include "plotter.h"
#include "routerstatus.h"
#include "tobxmainwin.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The window's socket, once known. Other threads (an X connection's reader,
// for one) call recvmsg too, hence atomic.
std::atomic<int> monitorDescriptor {-1};
// Datagrams the window took off its socket. Only the GUI thread reads from
// that socket, so only it counts.
qint64 datagramsRead = 0;

} // namespace

// The window handles every datagram it reads, one by one, but nothing in it
// counts them. Each read is one recvmsg call without MSG_PEEK (the size and
// pending checks peek), so counting those calls on the window's descriptor
// counts its datagrams from outside, without a hook in the window.
extern "C" ssize_t recvmsg(int descriptor, struct msghdr *message, int flags)
{
    using Recvmsg = ssize_t (*)(int, struct msghdr *, int);
    static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
    const ssize_t result = next(descriptor, message, flags);
    if (result >= 0 && !(flags & MSG_PEEK) && descriptor == monitorDescriptor.load(std::memory_order_relaxed))
        ++datagramsRead;
    return result;
}

namespace {

constexpr quint16 StatusPort = TOBXMainWin::StatusPort;
constexpr qint64 TickMilliseconds = 10;
constexpr qint64 LongestAllowedGapMs = 100;

// What the kernel holds for one socket: the bytes waiting in its receive
// queue and the datagrams it dropped because that queue was full. Read from
// /proc/net/udp by the socket's inode; -1 if it cannot be found.
struct KernelQueue
{
    qint64 queuedBytes = -1;
    qint64 drops = -1;
};

KernelQueue kernelQueue(int descriptor)
{
    char link[64] = {};
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
    if (::readlink(path.constData(), link, sizeof link - 1) < 0)
        return {};
    // "socket:[12345]"
    const QByteArray inode = QByteArray(link).mid(8).chopped(1);

    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // sl local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ref pointer drops
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 13 || fields[9] != inode)
            continue;
        return {fields[4].split(':').value(1).toLongLong(nullptr, 16), fields[12].toLongLong()};
    }
    return {};
}

// kB of resident memory, now (VmRSS) or at most so far (VmHWM).
qint64 memoryKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

// kB the program holds on the heap: what it allocated and has not freed,
// whatever the allocator keeps back from the system besides.
qint64 heapKilobytes()
{
    const struct mallinfo2 heap = mallinfo2();
    return qint64((heap.uordblks + heap.hblkhd) / 1024);
}

QString mebibytes(qint64 kilobytes)
{
    return QString::number(kilobytes / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

// Runs the event loop, and with it the window, until done() holds or the
// time is up; tells which.
bool runUntil(const std::function<bool()> &done, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
    return done();
}

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the window's thread does while its event loop stands still. A thread
// beside it looks every 5 ms; once no tick has come for 50 ms it notes, from
// /proc, the thread's state (R: on a CPU or waiting for one; S, D: asleep),
// the system call it sleeps in, the kernel function it waits in, and how its
// time since the stall began split between running and waiting for a CPU
// (schedstat). A stall the thread spent running is its own work; one spent
// waiting for a CPU is the scheduler's; one asleep in a call is the call's.
class StallProbe
{
public:
    struct Stall
    {
        qint64 startNs = 0; // CLOCK_MONOTONIC, the last tick before it
        QStringList samples;
    };

    explicit StallProbe(pid_t thread)
        : task("/proc/self/task/" + QByteArray::number(thread) + "/")
        , watcher([this] { watch(); })
    { }
    ~StallProbe()
    {
        done = true;
        watcher.join();
    }
    void ticked() { lastTick.store(monotonicNs(), std::memory_order_relaxed); }
    void arm(bool on)
    {
        ticked();
        armed.store(on);
    }
    // The stalls seen, once the probe is disarmed.
    std::vector<Stall> stalls() const
    {
        const std::lock_guard<std::mutex> hold(guard);
        return found;
    }

private:
    static constexpr qint64 StallNs = 50000000;

    QByteArray read(const char *name) const
    {
        QFile file(QString::fromLatin1(task + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
    }
    // ns run and waited for a CPU, from schedstat
    std::pair<qint64, qint64> schedstat() const
    {
        const QList<QByteArray> fields = read("schedstat").split(' ');
        return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
    }
    void watch()
    {
        qint64 current = -1; // start of the stall being noted
        std::pair<qint64, qint64> before;
        while (!done) {
            ::usleep(5000);
            const qint64 last = lastTick.load(std::memory_order_relaxed);
            const qint64 now = monotonicNs();
            if (!armed || now - last < StallNs) {
                current = -1;
                continue;
            }
            if (current != last) {
                current = last;
                before = schedstat();
                const std::lock_guard<std::mutex> hold(guard);
                found.push_back({last, {}});
            }
            // "R" or "S" is the third field of stat, after "(name)".
            const QByteArray stat = read("stat");
            const QByteArray state = stat.mid(stat.lastIndexOf(')') + 2, 1);
            const QByteArray call = read("syscall").split(' ').value(0);
            const auto [ran, waited] = schedstat();
            const QString sample =
                QStringLiteral("+%1 ms: state %2, system call %3, waiting in %4; since the stall "
                               "began ran %5 ms, waited for a CPU %6 ms")
                    .arg(QString::number((now - last) / 1000000), QString::fromLatin1(state), QString::fromLatin1(call),
                         QString::fromLatin1(read("wchan")), QString::number((ran - before.first) / 1000000),
                         QString::number((waited - before.second) / 1000000));
            const std::lock_guard<std::mutex> hold(guard);
            found.back().samples.append(sample);
        }
    }

    const QByteArray task;
    std::atomic<bool> done {false};
    std::atomic<bool> armed {false};
    std::atomic<qint64> lastTick {0};
    mutable std::mutex guard;
    std::vector<Stall> found;
    std::thread watcher;
};

// The longest time between two ticks of a 10 ms timer in the window's event
// loop while measuring: how long the window could not answer anything.
class GapMeter
{
public:
    explicit GapMeter(StallProbe *probe)
        : probe(probe)
    {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] { tick(); });
        clock.start();
        ticker.start(TickMilliseconds);
    }

    void start()
    {
        measuring = true;
        lastTick = clock.nsecsElapsed();
        startedAt = monotonicNs();
        probe->arm(true);
    }
    void stop()
    {
        tick();
        measuring = false;
        probe->arm(false);
    }

    double longestMs() const { return longest * 1e-6; }
    // Where the longest gap began on CLOCK_MONOTONIC (perf's clock with
    // -k CLOCK_MONOTONIC, strace's with -ttt nearly), in seconds, and
    // after the start of measuring: a profile or a trace of the run can
    // then be cut to it.
    double longestStartSeconds() const { return longestStart * 1e-9; }
    double longestAfterStartSeconds() const { return (longestStart - startedAt) * 1e-9; }
    qint64 ticks() const { return tickCount; }
    qint64 gapsOverLimit() const { return overLimit; }

private:
    void tick()
    {
        if (!measuring)
            return;
        probe->ticked();
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - lastTick;
        if (gap > longest) {
            longest = gap;
            longestStart = monotonicNs() - gap;
        }
        if (gap > LongestAllowedGapMs * 1000000)
            ++overLimit;
        ++tickCount;
        lastTick = now;
    }

    StallProbe *probe;
    QTimer ticker;
    QElapsedTimer clock;
    bool measuring = false;
    qint64 lastTick = 0;     // ns on clock
    qint64 longest = 0;      // ns
    qint64 longestStart = 0; // ns on CLOCK_MONOTONIC
    qint64 startedAt = 0;    // ns on CLOCK_MONOTONIC
    qint64 tickCount = 0;
    qint64 overLimit = 0;
};

// One run of the simulator, started beside the window's event loop.
struct SimulatorRun
{
    bool finished = false; // it ran, exited with 0 and printed its summary
    qint64 sent = 0;
    qint64 malformed = 0;
    QString summary;       // its own one-line summary
    QByteArray lastReport; // with --print-last: the newest well-formed datagram
    double seconds = 0;    // from its start until the window had read its queue empty
};

// Starts the simulator and runs the window's event loop until the simulator
// has ended and the window has taken every datagram that reached its socket.
SimulatorRun runSimulator(const QString &program, const QStringList &arguments, int descriptor,
                          GapMeter *meter = nullptr)
{
    SimulatorRun run;
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    if (meter)
        meter->start();
    clock.start();
    simulator.start(program, arguments);
    // A flood takes a while; every 5 s a line on stderr says how far it is.
    qint64 nextProgressMs = 5000;
    const qint64 readBefore = datagramsRead;
    const bool drained = runUntil(
        [&] {
            if (clock.elapsed() >= nextProgressMs) {
                std::fprintf(stderr, "  %.0f s: %lld datagrams read by the window so far\n", clock.elapsed() / 1000.0,
                             datagramsRead - readBefore);
                nextProgressMs += 5000;
            }
            return simulator.state() == QProcess::NotRunning && kernelQueue(descriptor).queuedBytes == 0;
        },
        qint64(600) * 1000);
    run.seconds = clock.nsecsElapsed() * 1e-9;
    if (meter)
        meter->stop();
    if (!drained || simulator.exitStatus() != QProcess::NormalExit || simulator.exitCode() != 0) {
        std::fprintf(stderr, "bench_flood: %s did not finish cleanly: %s\n", qPrintable(program),
                     qPrintable(simulator.errorString()));
        return run;
    }

    // "sent 1 datagram (...)" for a single one, as the simulator says it.
    static const QRegularExpression summary(QStringLiteral("^sent (\\d+) datagrams? \\((\\d+) malformed\\)"));
    for (const QByteArray &line : simulator.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch match = summary.match(text);
        if (match.hasMatch()) {
            run.summary = text;
            run.sent = match.captured(1).toLongLong();
            run.malformed = match.captured(2).toLongLong();
            run.finished = true;
        } else if (line.startsWith("last ")) {
            run.lastReport = QByteArray::fromHex(line.mid(5));
        }
    }
    if (!run.finished)
        std::fprintf(stderr, "bench_flood: %s printed no summary line \"sent N datagrams (M malformed) ...\"\n",
                     qPrintable(program));
    return run;
}

// The panel texts a record must show, written out here once more rather than
// taken from the window, so that a wrong label cannot agree with itself.
QList<QPair<QString, QString>> panelTexts(const RouterStatus &s)
{
    const auto mib = [](quint64 bytes) {
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    };
    const auto sum = [](quint64 a, quint64 b) {
        // __extension__: 128-bit integers are a GNU extension, which -Wpedantic flags.
        return QStringLiteral("%1 MiB").arg(quint64((__extension__ static_cast<unsigned __int128>(a) + b) >> 20));
    };
    const auto dbm = [](qint32 value) {
        return QStringLiteral("%1 dBm").arg(value);
    };
    QString hwRev;
    switch (s.hwRev) {
    case '1':
        hwRev = QStringLiteral("WRT54G V1");
        break;
    case '2':
        hwRev = QStringLiteral("WRT54G >=V2");
        break;
    case '?':
        hwRev = QStringLiteral("Störung");
        break;
    case 'u':
        hwRev = QStringLiteral("unbekannt");
        break;
    }
    const quint32 up = s.uptime;
    return {
        {"totalTxBytes", mib(s.totalTxBytes)},
        {"totalRxBytes", mib(s.totalRxBytes)},
        {"totalSumBytes", sum(s.totalTxBytes, s.totalRxBytes)},
        {"unbilledTxBytes", mib(s.unbilledTxBytes)},
        {"unbilledRxBytes", mib(s.unbilledRxBytes)},
        {"unbilledSumBytes", sum(s.unbilledTxBytes, s.unbilledRxBytes)},
        {"openTxBytes", mib(s.openTxBytes)},
        {"openRxBytes", mib(s.openRxBytes)},
        {"openSumBytes", sum(s.openTxBytes, s.openRxBytes)},
        {"username", s.username},
        {"state", s.state},
        {"ssid", s.ssid},
        {"bssid", s.bssid},
        {"channel", QString::number(s.channel)},
        {"rate", QStringLiteral("%1 MBit/s").arg(s.rate / 1000.0, 0, 'g', 6)},
        {"rssi", dbm(s.rssi)},
        {"noise", dbm(s.noise)},
        {"snr", dbm(s.rssi - s.noise)},
        {"publicIP", s.publicIP},
        {"uptime", QString::asprintf("%u Tage, %02u:%02u:%02u", up / 86400, up / 3600 % 24, up / 60 % 60, up % 60)},
        {"buildNo", QString::number(s.buildNo)},
        {"hwRev", hwRev},
    };
}

// The newest `count` points of a history all carry `value`, and the ages run
// from -(size - 1) to 0 over `size` points.
bool historyEndsWith(const PointSeries &series, int size, double value, int count)
{
    if (series.size() != size)
        return false;
    for (int i = 0; i < size; ++i) {
        if (series[i].x() != double(i - (size - 1)))
            return false;
    }
    for (int i = size - count; i < size; ++i) {
        if (series[i].y() != value)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Floods the tobrix Router Monitor's main window with the router simulator."));
    parser.addHelpOption();
    const QCommandLineOption simulatorOption("simulator", "The tobrix-simulator to run.", "path",
                                             QStringLiteral(TOBRIX_SIMULATOR));
    const QCommandLineOption countOption("count", "Datagrams in the flood.", "n", "1000000");
    const QCommandLineOption malformedOption("malformed", "Share of malformed datagrams.", "share", "0.1");
    const QCommandLineOption seedOption("seed", "Seed of the flood's values.", "number", "1");
    const QCommandLineOption plainOption(
        "plain", "Leave the SNR chart hidden and auto scaling off (default: both on, the most work per report).");
    parser.addOptions({simulatorOption, countOption, malformedOption, seedOption, plainOption});
    parser.process(app);
    const QString simulator = parser.value(simulatorOption);

    // A second listener on the port would take some of the datagrams (the
    // window binds so that the port can be shared), and the counts would not
    // add up. Nothing else may hold it.
    {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::AnyIPv4, StatusPort, QAbstractSocket::DontShareAddress)) {
            std::fprintf(stderr, "bench_flood: UDP port %u is in use by another program\n", StatusPort);
            return 2;
        }
    }

    TOBXMainWin window;
    window.show();
    if (!runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000)) {
        std::fprintf(stderr, "bench_flood: the window was never exposed\n");
        return 2;
    }
    if (!parser.isSet(plainOption)) {
        window.findChild<QAction *>("action_SNR")->trigger();
        window.findChild<QAction *>("action_AutoScale")->trigger();
    }
    const auto *socket = window.findChild<QUdpSocket *>();
    if (!socket || socket->state() != QAbstractSocket::BoundState || socket->localPort() != StatusPort) {
        std::fprintf(stderr, "bench_flood: the window is not listening on UDP port %u\n", StatusPort);
        return 2;
    }
    const int descriptor = int(socket->socketDescriptor());
    monitorDescriptor = descriptor;

    // Let the window settle (first paints, fonts) before taking its size.
    runUntil([] { return false; }, 500);
    const qint64 rssBefore = memoryKilobytes("VmRSS:");
    const qint64 heapBefore = heapKilobytes();
    const qint64 dropsBefore = kernelQueue(descriptor).drops;

    const QStringList floodArguments {"--flood",
                                      "--count",
                                      parser.value(countOption),
                                      "--malformed",
                                      parser.value(malformedOption),
                                      "--seed",
                                      parser.value(seedOption)};
    std::printf("flood: tobrix-simulator %s\n", qPrintable(floodArguments.join(' ')));
    std::printf("window: %s\n",
                parser.isSet(plainOption) ? "SNR chart hidden, auto scaling off" : "SNR chart shown, auto scaling on");
    std::fflush(stdout);

    const auto windowThread = pid_t(::gettid());
    StallProbe probe(windowThread);
    GapMeter meter(&probe);
    const SimulatorRun flood = runSimulator(simulator, floodArguments, descriptor, &meter);
    if (!flood.finished)
        return 2;
    const qint64 floodRead = datagramsRead;
    const qint64 floodDrops = kernelQueue(descriptor).drops - dropsBefore;

    // After the flood, once the window has caught up, one well-formed report
    // with values the flood never carries, then one malformed datagram (a
    // wrong tag on a report that names another user): the panels must end on
    // the former.
    const SimulatorRun marker = runSimulator(simulator,
                                             {"--count",
                                              "1",
                                              "--rate",
                                              "1000",
                                              "--seed",
                                              "2",
                                              "--print-last",
                                              "--user",
                                              "Flut-Ende",
                                              "--state",
                                              "nach der Flut",
                                              "--ssid",
                                              "tobrix-flood-marker",
                                              "--bssid",
                                              "02:00:5e:10:00:01",
                                              "--channel",
                                              "11",
                                              "--data-rate",
                                              "5.5",
                                              "--public-ip",
                                              "198.51.100.23",
                                              "--build",
                                              "20250101",
                                              "--hw-rev",
                                              "1"},
                                             descriptor);
    const SimulatorRun tail = runSimulator(simulator,
                                           {"--count", "1", "--rate", "1000", "--seed", "3", "--malformed", "1",
                                            "--user", "falsch", "--build", "1", "--hw-rev", "u"},
                                           descriptor);
    if (!marker.finished || !tail.finished)
        return 2;
    if (marker.lastReport.isEmpty() || tail.malformed != 1) {
        std::fprintf(stderr,
                     "bench_flood: the closing report printed no \"last\" line, or the malformed datagram after it"
                     " was not counted as malformed\n");
        return 2;
    }
    const qint64 rssAfter = memoryKilobytes("VmRSS:");
    const qint64 rssPeak = memoryKilobytes("VmHWM:");
    const qint64 heapAfter = heapKilobytes();
    const qint64 totalDrops = kernelQueue(descriptor).drops - dropsBefore;

    bool passed = true;
    const auto verdict = [&passed](bool ok) {
        passed = passed && ok;
        return ok ? "ok" : "FAILED";
    };

    std::printf("simulator: %s\n", qPrintable(flood.summary));
    const qint64 unaccounted = flood.sent - floodRead - floodDrops;
    std::printf("read by the window: %lld, dropped by the kernel (receive queue full): %lld, "
                "sent - read - dropped: %lld (%s)\n",
                floodRead, floodDrops, unaccounted, verdict(unaccounted == 0));
    std::printf("handled per second: %.0f (%lld datagrams in %.3f s, from the simulator's start "
                "until the window had emptied its queue)\n",
                floodRead / flood.seconds, floodRead, flood.seconds);
    std::printf("longest gap between ticks of a %lld ms timer: %.1f ms, limit %lld ms (%s); "
                "%lld ticks, %lld gaps over the limit\n",
                TickMilliseconds, meter.longestMs(), LongestAllowedGapMs,
                verdict(meter.longestMs() <= LongestAllowedGapMs), meter.ticks(), meter.gapsOverLimit());
    std::printf("longest gap from %.6f s on CLOCK_MONOTONIC, %.3f s after the flood's start\n",
                meter.longestStartSeconds(), meter.longestAfterStartSeconds());
    for (const StallProbe::Stall &stall : probe.stalls()) {
        std::printf("stall of the window's thread from %.6f s on CLOCK_MONOTONIC:\n", stall.startNs * 1e-9);
        for (const QString &sample : stall.samples)
            std::printf("  %s\n", qPrintable(sample));
    }
    std::printf("resident memory: before %s, after %s, peak %s; heap in use: before %s, after %s\n",
                qPrintable(mebibytes(rssBefore)), qPrintable(mebibytes(rssAfter)), qPrintable(mebibytes(rssPeak)),
                qPrintable(mebibytes(heapBefore)), qPrintable(mebibytes(heapAfter)));

    // The marker and the malformed datagram behind it.
    const qint64 totalSent = flood.sent + marker.sent + tail.sent;
    const qint64 allUnaccounted = totalSent - datagramsRead - totalDrops;
    std::printf("after the flood: 1 well-formed report and 1 malformed datagram; "
                "sent - read - dropped over the whole run: %lld (%s)\n",
                allUnaccounted, verdict(allUnaccounted == 0));

    const RouterStatus last(marker.lastReport);
    int matching = 0;
    const auto expected = panelTexts(last);
    for (const auto &[name, text] : expected) {
        const QLabel *label = window.findChild<QLabel *>(name);
        if (label && label->text() == text) {
            ++matching;
        } else {
            std::printf("  %s shows \"%s\", the last report says \"%s\"\n", qPrintable(name),
                        label ? qPrintable(label->text()) : "(no label)", qPrintable(text));
        }
    }
    std::printf("panels: %d of %lld labels show the last well-formed report (%s)\n", matching, qint64(expected.size()),
                verdict(matching == expected.size()));

    // Both final datagrams advanced the charts, the malformed one repeating
    // the report's values; the histories stayed at their limits.
    const bool charts = historyEndsWith(window.findChild<Plotter *>("plotRX")->series(), 61, last.currentRxRate, 2) &&
        historyEndsWith(window.findChild<Plotter *>("plotTX")->series(), 61, last.currentTxRate, 2) &&
        historyEndsWith(window.findChild<Plotter *>("plotSNR")->series(), 121, last.rssi - last.noise, 2);
    std::printf("charts: full histories (61, 61, 121 points) ending in the last report twice (%s)\n", verdict(charts));

    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
