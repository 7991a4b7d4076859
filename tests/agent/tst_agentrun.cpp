#include "faketree.h"
#include "routerstatus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The next datagram on the socket, or an empty one after the time.
QByteArray nextDatagram(QUdpSocket &socket, int milliseconds = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!socket.hasPendingDatagrams() && clock.elapsed() < milliseconds)
        socket.waitForReadyRead(int(milliseconds - clock.elapsed()));
    return socket.hasPendingDatagrams() ? socket.receiveDatagram().data() : QByteArray();
}

// Waits until the text has appeared on the process's standard error.
bool waitForError(QProcess &process, QByteArray &seen, const QByteArray &text)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(text) && clock.elapsed() < 5000) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardError();
    }
    return seen.contains(text);
}

// The next datagram that satisfies the test, or an empty status after five
// seconds.
template<typename Test> RouterStatus awaitStatus(QUdpSocket &socket, Test test)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        const QByteArray datagram = nextDatagram(socket, 500);
        if (datagram.isEmpty())
            continue;
        RouterStatus status(datagram);
        if (test(status))
            return status;
    }
    return RouterStatus();
}

// A network namespace of the test's own, left when it ends, with a tun
// interface whose flags and address the test may change: where the host's
// own interfaces must not be touched.
class PrivateNetwork
{
public:
    PrivateNetwork()
    {
        original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original < 0 || ::unshare(CLONE_NEWNET) != 0)
            return;
        entered = true;
        control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq request {};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strcpy(request.ifr_name, "tbx0");
        ready = control >= 0 && tun >= 0 && ::ioctl(tun, TUNSETIFF, &request) == 0 && setUp("lo", true) &&
            setUp("tbx0", true);
    }
    ~PrivateNetwork()
    {
        for (int fd : {tun, control})
            if (fd >= 0)
                ::close(fd);
        if (entered)
            ::setns(original, CLONE_NEWNET);
        if (original >= 0)
            ::close(original);
    }
    bool isReady() const { return ready; }

    bool setUp(const char *interface, bool up) const
    {
        ifreq request {};
        std::strcpy(request.ifr_name, interface);
        if (::ioctl(control, SIOCGIFFLAGS, &request) != 0)
            return false;
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        return ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    bool setAddress(const char *interface, const char *address) const
    {
        ifreq request {};
        std::strcpy(request.ifr_name, interface);
        sockaddr_in ipv4 {};
        ipv4.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &ipv4.sin_addr);
        std::memcpy(&request.ifr_addr, &ipv4, sizeof ipv4);
        return ::ioctl(control, SIOCSIFADDR, &request) == 0;
    }

private:
    int original = -1; // the namespace to return to
    int control = -1;  // for the interface ioctls
    int tun = -1;      // keeps tbx0 in being, with carrier
    bool entered = false;
    bool ready = false;
};

// The interface's send counter, as ip reads it; -1 if it cannot.
qint64 sentBytes(const QString &interface)
{
    QProcess ip;
    ip.start("ip", {"-j", "-s", "link", "show", "dev", interface});
    if (!ip.waitForFinished(5000) || ip.exitCode() != 0)
        return -1;
    const QJsonValue bytes = QJsonDocument::fromJson(ip.readAllStandardOutput())[0]["stats64"]["tx"]["bytes"];
    return bytes.isDouble() ? qint64(bytes.toDouble()) : -1;
}

// Sends the bytes out of the interface as broadcasts, 1000 bytes a frame on
// its Ethernet wire, until its send counter has grown by exactly that much:
// on a busy machine the peer can drop a frame, which is then not counted.
bool sendThrough(const QString &interface, qint64 bytes)
{
    const QByteArray name = interface.toUtf8();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size())) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const QByteArray payload(1000 - 14 - 20 - 8, 'x'); // Ethernet, IPv4 and UDP headers
    const qint64 before = sentBytes(interface);
    qint64 missing = bytes;
    for (int round = 0; ok && before >= 0 && missing > 0 && round < 20; ++round) {
        for (qint64 sent = 0; ok && sent < missing; sent += 1000)
            ok = ::sendto(fd, payload.constData(), std::size_t(payload.size()), 0, reinterpret_cast<sockaddr *>(&to),
                          sizeof to) == payload.size();
        missing = before + bytes - sentBytes(interface);
    }
    if (fd >= 0)
        ::close(fd);
    return ok && before >= 0 && missing == 0;
}

// The month's sent bytes in the state file, -1 while there is none.
qint64 savedTxMonth(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    const int at = text.indexOf("\ntx-month ");
    return at < 0 ? -1 : text.mid(at + 10, text.indexOf('\n', at + 1) - at - 10).toLongLong();
}

} // namespace

class TestAgentRun : public QObject
{
    Q_OBJECT

private slots:
    void loopbackReportsDecodeInTheMonitor();
    void saveAtExitReadsTheCountersAfresh();
    void vanishingInterfaceIsReportedOnceAndRecovers();
    void failingDestinationIsReportedOnceAndSparesTheOthers();
    void linkAndAddressChangesReachTheReports();
    void theNameIsTheInterface_data();
    void theNameIsTheInterface();
    void anInterfaceNameOfAnyBytesKeepsItsMonth();
    void aStateFileOfAnotherInterfaceIsRefusedAndKept();
    void aSecondAgentOnTheStateFileIsRefused();
};

// The real program on this machine's loopback: what it sends is decoded by
// the monitor's own decoder. Loopback counts its own traffic, so the
// datagrams themselves move the counters.
void TestAgentRun::loopbackReportsDecodeInTheMonitor()
{
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString state = dir.path() + "/lo.state";

    QProcess agent;
    agent.start(AGENT_PATH,
                {"--interface", "lo", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()), "--interval", "0.1",
                 "--state", state, "--user", "tester"});
    QVERIFY(agent.waitForStarted());

    QList<RouterStatus> reports;
    for (int i = 0; i < 4; ++i) {
        const QByteArray datagram = nextDatagram(monitor);
        QCOMPARE(datagram.size(), 149);
        RouterStatus status;
        status.hwRev = '#';
        status.decode(datagram);
        QCOMPARE(status.hwRev, 'u'); // accepted: the decoder overwrote it
        reports.append(status);
    }
    const RouterStatus &last = reports.last();
    QCOMPARE(last.username, QStringLiteral("tester"));
    QCOMPARE(last.state, QStringLiteral("Verbunden"));
    QCOMPARE(last.publicIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(last.buildNo, 10000u);
    QVERIFY(last.uptime > 0);
    QCOMPARE(last.ssid, QString());
    QCOMPARE(last.bssid, QStringLiteral("00:00:00:00:00:00"));
    QCOMPARE(last.channel, 0);
    QCOMPARE(last.rate, 0u);

    // Each datagram crossed loopback between two reports: counters, session
    // and month grow by at least its 149 bytes, and the rate is not zero.
    for (int i = 1; i < reports.size(); ++i) {
        const RouterStatus &a = reports[i - 1];
        const RouterStatus &b = reports[i];
        QVERIFY(b.totalRxBytes >= a.totalRxBytes + 149);
        QVERIFY(b.totalTxBytes >= a.totalTxBytes + 149);
        QVERIFY(b.openRxBytes >= a.openRxBytes + 149);
        QVERIFY(b.unbilledRxBytes >= a.unbilledRxBytes + 149);
        QVERIFY(b.openRxBytes <= b.totalRxBytes);
        QVERIFY(b.currentRxRate > 0 && b.currentTxRate > 0);
    }

    // A polite stop writes the state file for the interface.
    QCOMPARE(::kill(pid_t(agent.processId()), SIGTERM), 0);
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QVERIFY2(agent.readAllStandardError().isEmpty(), "a clean run writes nothing on stderr");
    QFile file(state);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY2(saved.startsWith("tobrix-agent state 3\ninterface lo\n"), saved.constData());
}

// The interface goes away and comes back, re-created with fresh counters:
// one line when it goes, one when it is back, reports all along.
// With one report every 30 s, the last report before a stop can be half a
// minute old: the save at exit reads the counters again.
void TestAgentRun::saveAtExitReadsTheCountersAfresh()
{
    FakeTree tree;
    tree.interface("eth9", 1000, 2000);
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));

    QProcess agent;
    const QString state = tree.root() + "/eth9.state";
    agent.start(AGENT_PATH,
                {"--root", tree.root(), "--interface", "eth9", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()),
                 "--interval", "30", "--state", state});
    QVERIFY(agent.waitForStarted());
    QCOMPARE(RouterStatus(nextDatagram(monitor)).totalRxBytes, quint64(1000));
    tree.interface("eth9", 301000, 2500);
    agent.terminate();
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitCode(), 0);

    QFile file(state);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY2(saved.contains("\nrx-counter 301000\n") && saved.contains("\ntx-counter 2500\n"), saved.constData());
}

void TestAgentRun::vanishingInterfaceIsReportedOnceAndRecovers()
{
    FakeTree tree;
    tree.interface("eth9", 1000000, 2000000);
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));

    QProcess agent;
    agent.start(AGENT_PATH,
                {"--root", tree.root(), "--interface", "eth9", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()),
                 "--interval", "0.1", "--state", tree.root() + "/eth9.state"});
    QVERIFY(agent.waitForStarted());
    const RouterStatus first(nextDatagram(monitor));
    QCOMPARE(first.state, QStringLiteral("Verbunden"));
    // Without a state file the month starts with the counters' million bytes
    // or at zero, as the fake host started this month or before.
    QVERIFY(first.unbilledRxBytes == 1000000 || first.unbilledRxBytes == 0);

    tree.remove("sys/class/net/eth9");
    QByteArray errors;
    QVERIFY(waitForError(agent, errors, "interface eth9 cannot be read"));
    // Several reports while it is gone, and still only the one line.
    while (monitor.hasPendingDatagrams())
        monitor.receiveDatagram();
    for (int i = 0; i < 5; ++i) {
        const RouterStatus gone(nextDatagram(monitor));
        QCOMPARE(gone.state, QStringLiteral("Getrennt"));
        QCOMPARE(gone.totalRxBytes, quint64(1000000));
    }
    errors += agent.readAllStandardError();
    QCOMPARE(errors.count('\n'), 1);

    tree.interface("eth9", 300, 400);
    QVERIFY(waitForError(agent, errors, "interface eth9 works again"));
    QCOMPARE(errors.count('\n'), 2);
    while (monitor.hasPendingDatagrams())
        monitor.receiveDatagram();
    const RouterStatus back(nextDatagram(monitor));
    QCOMPARE(back.state, QStringLiteral("Verbunden"));
    QCOMPARE(back.totalRxBytes, quint64(300));
    QCOMPARE(back.unbilledRxBytes, first.unbilledRxBytes + 300);
    QCOMPARE(back.currentRxRate, 0u);

    agent.terminate();
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitCode(), 0);
}

// Broadcast needs SO_BROADCAST, which the agent never sets: the kernel
// refuses every datagram to it, and the monitor beside it still gets all.
void TestAgentRun::failingDestinationIsReportedOnceAndSparesTheOthers()
{
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    QProcess agent;
    agent.start(AGENT_PATH,
                {"--interface", "lo", "--to", "255.255.255.255:26585", "--to",
                 QString("127.0.0.1:%1").arg(monitor.localPort()), "--interval", "0.1", "--state",
                 dir.path() + "/lo.state"});
    QVERIFY(agent.waitForStarted());
    for (int i = 0; i < 6; ++i)
        QCOMPARE(nextDatagram(monitor).size(), 149);
    QByteArray errors;
    QVERIFY(waitForError(agent, errors, "sending to 255.255.255.255:26585 failed"));
    QCOMPARE(errors.count('\n'), 1);
    agent.terminate();
    QVERIFY(agent.waitForFinished(5000));
    errors += agent.readAllStandardError();
    QCOMPARE(errors.count('\n'), 1);
    QCOMPARE(agent.exitCode(), 0);
}

// The link flags and the address are asked again only when the kernel
// announces a change: each change made here must still show in the reports
// that follow it, the address also after it was first seen as none.
void TestAgentRun::linkAndAddressChangesReachTheReports()
{
    PrivateNetwork network;
    if (!network.isReady())
        QSKIP("needs the right to make a network namespace and a tun interface (root)");
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    QProcess agent;
    agent.start(AGENT_PATH,
                {"--interface", "tbx0", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()), "--interval", "0.1",
                 "--state", dir.path() + "/tbx0.state"});
    QVERIFY(agent.waitForStarted());

    const RouterStatus first = awaitStatus(monitor, [](const RouterStatus &) { return true; });
    QCOMPARE(first.state, QStringLiteral("Verbunden"));
    QCOMPARE(first.publicIP, QStringLiteral("0.0.0.0"));

    QVERIFY(network.setAddress("tbx0", "10.9.8.7"));
    QCOMPARE(awaitStatus(monitor, [](const RouterStatus &s) { return s.publicIP != "0.0.0.0"; }).publicIP,
             QStringLiteral("10.9.8.7"));
    QVERIFY(network.setAddress("tbx0", "10.9.8.9"));
    QCOMPARE(awaitStatus(monitor, [](const RouterStatus &s) { return s.publicIP != "10.9.8.7"; }).publicIP,
             QStringLiteral("10.9.8.9"));

    QVERIFY(network.setUp("tbx0", false));
    QCOMPARE(awaitStatus(monitor, [](const RouterStatus &s) { return s.state != "Verbunden"; }).state,
             QStringLiteral("Getrennt"));
    QVERIFY(network.setUp("tbx0", true));
    const RouterStatus back = awaitStatus(monitor, [](const RouterStatus &s) { return s.state != "Getrennt"; });
    QCOMPARE(back.state, QStringLiteral("Verbunden"));
    QCOMPARE(back.publicIP, QStringLiteral("10.9.8.9"));

    agent.terminate();
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitCode(), 0);
    QVERIFY2(agent.readAllStandardError().isEmpty(), "changes of link and address are no faults");
}

// The interface is the name: its counters come from the device that has the
// name now, and a device new under the name counts whole, also where it got
// the old one's index back. Each row is a script: "start" and "stop" (SIGTERM)
// the agent, which reads only then and at "hup N" (SIGHUP, which must save
// the month as N and leave it running), "send IF BYTES", and ip commands.
// The month's sent bytes at the end are every byte sent by a device while
// it had the name.
void TestAgentRun::theNameIsTheInterface_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<qint64>("month");

    const QString pair = "link add t0 type veth peer name t0p;link set t0 up;link set t0p up";
    const QString pair77 = "link add t0 index 77 type veth peer name t0p;link set t0 up;link set t0p up";
    QTest::newRow("renamed away, another device takes the name")
        << (pair +
            ";start;send t0 100000;hup 100000;link set t0 down;link set t0 name old0;link set old0 up;"
            "send old0 50000;link add t0 type veth peer name t0q;link set t0 up;link set t0q up;"
            "send t0 300000;stop")
               .split(';')
        << qint64(400000);
    QTest::newRow("removed and created again with its index, the agent running")
        << (pair77 + ";start;send t0 100000;hup 100000;link del t0;" + pair77 + ";send t0 300000;stop").split(';')
        << qint64(400000);
    QTest::newRow("removed and created again with its index, the agent stopped")
        << (pair77 + ";start;send t0 300000;stop;link del t0;" + pair77 + ";send t0 100000;start;stop").split(';')
        << qint64(400000);
    QTest::newRow("removed and created again with its index, the agent stopped, more bytes since")
        << (pair77 + ";start;send t0 100000;stop;link del t0;" + pair77 + ";send t0 300000;start;stop").split(';')
        << qint64(400000);
}

void TestAgentRun::theNameIsTheInterface()
{
    QFETCH(QStringList, script);
    QFETCH(qint64, month);

    PrivateNetwork network;
    if (!network.isReady())
        QSKIP("needs the right to make a network namespace and a tun interface (root)");
    // IPv6 would send its own frames on each new link and move the counters.
    for (const char *knob : {"all", "default"}) {
        QFile file(QString("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(knob));
        if (file.open(QIODevice::WriteOnly))
            file.write("1\n");
    }
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString state = dir.path() + "/t0.state";
    QProcess agent;
    QByteArray errors;
    for (const QString &step : script) {
        const QStringList words = step.split(' ');
        if (step == "start") {
            // Once an hour: the agent reads only at the start, at SIGHUP and
            // at the end, so that no reading falls between the steps. It
            // sees /sys as a service does, for its own network namespace:
            // mounted anew in a mount namespace of its own, then exec'd.
            // Only /sys is made private there: in a chroot, / is no mount
            // point and unshare's default (all of / private) fails.
            agent.start("unshare",
                        {"--mount", "--propagation", "unchanged", "sh", "-c",
                         R"(mount --make-rprivate /sys && mount -t sysfs sysfs /sys && exec "$0" "$@")", AGENT_PATH,
                         "--interface", "t0", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()), "--interval",
                         "3600", "--state", state});
            QVERIFY(agent.waitForStarted());
            QVERIFY(nextDatagram(monitor).size() == 149); // it has read
        } else if (step == "stop") {
            agent.terminate();
            QVERIFY(agent.waitForFinished(5000));
            QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
            QCOMPARE(agent.exitCode(), 0);
            errors += agent.readAllStandardError();
        } else if (words.first() == "hup") {
            QCOMPARE(::kill(pid_t(agent.processId()), SIGHUP), 0);
            QElapsedTimer clock;
            clock.start();
            while (savedTxMonth(state) != words.last().toLongLong() && clock.elapsed() < 5000)
                QTest::qWait(20);
            QCOMPARE(savedTxMonth(state), words.last().toLongLong());
            QVERIFY2(!agent.waitForFinished(200), "SIGHUP saves and goes on");
        } else if (words.first() == "send") {
            QVERIFY2(sendThrough(words[1], words[2].toLongLong()), qPrintable(step));
        } else {
            QVERIFY2(QProcess::execute("ip", words) == 0, qPrintable(step));
        }
    }
    QCOMPARE(savedTxMonth(state), month);
    QVERIFY2(!errors.contains("discard"), errors.constData());
}

// The kernel takes a name like "t\x01x": the month saved under it must load
// at the next start, not be thrown away as damaged.
void TestAgentRun::anInterfaceNameOfAnyBytesKeepsItsMonth()
{
    const QString name = QString::fromLatin1("t\x01x =%");
    FakeTree tree;
    tree.put("proc/sys/kernel/random/boot_id", "boot-1\n");
    tree.interface(name, 1000, 0);
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    const QString state = tree.root() + "/odd.state";
    const QStringList arguments {
        "--root",     tree.root(), "--interface", name, "--to", QString("127.0.0.1:%1").arg(monitor.localPort()),
        "--interval", "0.1",       "--state",     state};
    quint64 month = 0;
    for (const quint64 counter : {1000, 1500}) {
        tree.interface(name, counter, 0);
        QProcess agent;
        agent.start(AGENT_PATH, arguments);
        QVERIFY(agent.waitForStarted());
        const RouterStatus status =
            awaitStatus(monitor, [counter](const RouterStatus &s) { return s.totalRxBytes == counter; });
        QCOMPARE(status.totalRxBytes, counter);
        if (month == 0)
            month = status.unbilledRxBytes; // 1000 or 0, as the fake host started this month or not
        else
            QCOMPARE(status.unbilledRxBytes, month + 500);
        agent.terminate();
        QVERIFY(agent.waitForFinished(5000));
        QCOMPARE(agent.exitCode(), 0);
        QVERIFY2(agent.readAllStandardError().isEmpty(), "the saved month loads without a word");
        while (monitor.hasPendingDatagrams())
            monitor.receiveDatagram();
    }
}

// A state file that holds another interface's month is neither counted on
// nor saved over: the agent does not start, and says whose it is.
void TestAgentRun::aStateFileOfAnotherInterfaceIsRefusedAndKept()
{
    FakeTree tree;
    tree.interface("eth9", 1000, 2000);
    const QByteArray other = "tobrix-agent state 1\ninterface eth8\nboot b\nmonth 24323\nrx-month 123456789\n"
                             "tx-month 2\nrx-counter 3\ntx-counter 4\n";
    tree.put("eth8.state", other);
    QProcess agent;
    agent.start(AGENT_PATH,
                {"--root", tree.root(), "--interface", "eth9", "--to", "127.0.0.1:9", "--interval", "0.1", "--state",
                 tree.root() + "/eth8.state"});
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitCode(), 2);
    const QByteArray error = agent.readAllStandardError();
    QCOMPARE(error,
             "tobrix-agent: the state file " + tree.root().toUtf8() +
                 "/eth8.state holds the month of eth8, not of eth9; name another file with --state, or "
                 "move " +
                 tree.root().toUtf8() + "/eth8.state away to start counting anew\n");
    QFile file(tree.root() + "/eth8.state");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), other);
    QVERIFY(!QFile::exists(tree.root() + "/eth8.state.prev"));
    QVERIFY(!QFile::exists(tree.root() + "/eth8.state.tmp"));
}

// Two agents saving one file would each overwrite the other's month with
// their own: the second does not start, and names the first.
void TestAgentRun::aSecondAgentOnTheStateFileIsRefused()
{
    FakeTree tree;
    tree.interface("eth9", 1000, 2000);
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));
    const QStringList arguments {"--root",      tree.root(),
                                 "--interface", "eth9",
                                 "--to",        QString("127.0.0.1:%1").arg(monitor.localPort()),
                                 "--interval",  "0.1",
                                 "--state",     tree.root() + "/eth9.state"};
    QProcess first;
    first.start(AGENT_PATH, arguments);
    QVERIFY(first.waitForStarted());
    QCOMPARE(nextDatagram(monitor).size(), 149);

    QProcess second;
    second.start(AGENT_PATH, arguments);
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 2);
    QCOMPARE(second.readAllStandardError(),
             QString("tobrix-agent: the state file %1/eth9.state is in use by another agent (pid %2); stop that one, "
                     "or give this one a file of its own with --state\n")
                 .arg(tree.root())
                 .arg(first.processId())
                 .toUtf8());
    QCOMPARE(first.state(), QProcess::Running);
    // --once writes no state and is never in the way.
    second.start(AGENT_PATH, arguments + QStringList {"--once"});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);

    // Killed, the first leaves the lock behind it: the next one starts.
    QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
    QVERIFY(first.waitForFinished(5000));
    second.start(AGENT_PATH, arguments);
    QVERIFY(second.waitForStarted());
    QVERIFY(!second.waitForFinished(1000));
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestAgentRun)
#include "tst_agentrun.moc"
