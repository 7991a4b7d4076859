#include "faketree.h"
#include "routerstatus.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <signal.h>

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

} // namespace

class TestAgentRun : public QObject
{
    Q_OBJECT

private slots:
    void loopbackReportsDecodeInTheMonitor();
    void vanishingInterfaceIsReportedOnceAndRecovers();
    void failingDestinationIsReportedOnceAndSparesTheOthers();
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
    QVERIFY2(saved.startsWith("tobrix-agent state 1\ninterface lo\n"), saved);
}

// The interface goes away and comes back, re-created with fresh counters:
// one line when it goes, one when it is back, reports all along.
void TestAgentRun::vanishingInterfaceIsReportedOnceAndRecovers()
{
    FakeTree tree;
    tree.interface("eth9", 1000000, 2000000);
    QUdpSocket monitor;
    QVERIFY(monitor.bind(QHostAddress::LocalHost, 0));

    QProcess agent;
    agent.start(AGENT_PATH,
                {"--root", tree.root(), "--interface", "eth9", "--to", QString("127.0.0.1:%1").arg(monitor.localPort()),
                 "--interval", "0.05", "--state", tree.root() + "/eth9.state"});
    QVERIFY(agent.waitForStarted());
    QCOMPARE(RouterStatus(nextDatagram(monitor)).state, QStringLiteral("Verbunden"));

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
    QCOMPARE(back.unbilledRxBytes, quint64(1000300));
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
                 QString("127.0.0.1:%1").arg(monitor.localPort()), "--interval", "0.05", "--state",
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

QTEST_GUILESS_MAIN(TestAgentRun)
#include "tst_agentrun.moc"
