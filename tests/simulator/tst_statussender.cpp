#include "statussender.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// Runs against a receiver on a loopback port: what the summary counts must be
// what arrives.
class TestStatusSender : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void floodDeliversWhatItCounts();
    void pacedRunKeepsItsRate();
    void countsWhatCouldNotBeSent();
    void summaryLineCountsIntervals_data();
    void summaryLineCountsIntervals();

private:
    QList<QByteArray> receive(int expected);
    SimulatorOptions optionsFor(quint16 port);

    QUdpSocket *receiver = nullptr;
};

void TestStatusSender::init()
{
    delete receiver;
    receiver = new QUdpSocket(this);
    QVERIFY(receiver->bind(QHostAddress::LocalHost, 0));
}

SimulatorOptions TestStatusSender::optionsFor(quint16 port)
{
    SimulatorOptions o;
    o.port = port;
    o.seed = 5;
    o.fixed.bssid = QStringLiteral("00:00:00:00:00:01");
    o.fixed.publicIP = QStringLiteral("192.0.2.1");
    return o;
}

QList<QByteArray> TestStatusSender::receive(int expected)
{
    QList<QByteArray> datagrams;
    while (datagrams.size() < expected) {
        if (!receiver->hasPendingDatagrams() && !receiver->waitForReadyRead(5000))
            break;
        while (receiver->hasPendingDatagrams())
            datagrams.append(receiver->receiveDatagram().data());
    }
    return datagrams;
}

void TestStatusSender::floodDeliversWhatItCounts()
{
    SimulatorOptions o = optionsFor(receiver->localPort());
    o.flood = true;
    o.count = 200; // well within a loopback socket's receive buffer
    o.malformedShare = 0.1;
    StatusSender sender(o);
    QString error;
    QVERIFY2(sender.open(&error), qPrintable(error));
    sender.flood();

    QCOMPARE(sender.stats().sent, qint64(200));
    QCOMPARE(sender.stats().sentMalformed, qint64(20));
    QCOMPARE(sender.stats().notSent, qint64(0));

    const QList<QByteArray> datagrams = receive(200);
    QCOMPARE(datagrams.size(), 200);
    int accepted = 0;
    QByteArray lastAccepted;
    for (const QByteArray &datagram : datagrams) {
        RouterStatus s;
        s.bssid = QStringLiteral("untouched");
        s.decode(datagram);
        if (s.bssid != QLatin1String("untouched")) {
            ++accepted;
            lastAccepted = datagram;
        }
    }
    QCOMPARE(accepted, 180);
    QCOMPARE(sender.lastSentReport(), lastAccepted);
    QVERIFY(summaryLine(sender.stats()).startsWith(QLatin1String("sent 200 datagrams (20 malformed) in ")));
}

// Five reports at 50 a second cannot take less than a tenth of a second.
void TestStatusSender::pacedRunKeepsItsRate()
{
    SimulatorOptions o = optionsFor(receiver->localPort());
    o.rate = 50;
    o.count = 5;
    StatusSender sender(o);
    QString error;
    QVERIFY2(sender.open(&error), qPrintable(error));
    QSignalSpy finished(&sender, &StatusSender::finished);
    sender.startPaced();
    QVERIFY(finished.wait(5000));

    QCOMPARE(sender.stats().sent, qint64(5));
    const QString line = summaryLine(sender.stats());
    QVERIFY2(sender.stats().seconds >= 0.1, qPrintable(line));
    // No datagram goes before it is due, so the four intervals between the
    // five cannot be shorter than at 50 a second.
    static const QRegularExpression rate(QStringLiteral(", ([0-9.]+) per second$"));
    const QRegularExpressionMatch match = rate.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY2(match.captured(1).toDouble() <= 50.0, qPrintable(line));
    QCOMPARE(receive(5).size(), 5);
}

// Port 0 makes every send fail on this host, without a datagram leaving it:
// each is retried for a while, then counted as not sent, never as sent.
void TestStatusSender::countsWhatCouldNotBeSent()
{
    SimulatorOptions o = optionsFor(0);
    o.flood = true;
    o.count = 2;
    StatusSender sender(o);
    QString error;
    QVERIFY2(sender.open(&error), qPrintable(error));
    sender.flood();

    QCOMPARE(sender.stats().sent, qint64(0));
    QCOMPARE(sender.stats().notSent, qint64(2));
    QVERIFY(sender.stats().retries > 0);
    QVERIFY(sender.lastSentReport().isEmpty());
    QVERIFY2(summaryLine(sender.stats()).startsWith(QLatin1String("sent 0 datagrams (0 malformed), 2 not sent in ")),
             qPrintable(summaryLine(sender.stats())));
}

void TestStatusSender::summaryLineCountsIntervals_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("notSent");
    QTest::addColumn<qint64>("retries");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("sendSpan");
    QTest::addColumn<QString>("expected");

    // A demo run at one a second, stopped after a fifth of a second: one
    // datagram, no interval between two, so no rate at all.
    QTest::newRow("one datagram, stopped early")
        << qint64(1) << qint64(0) << qint64(0) << 0.201 << 0.0 << "sent 1 datagram (0 malformed) in 0.201 s";
    // Stopped 0.4 s into the third second: two intervals of a second each.
    QTest::newRow("paced at one a second, stopped early")
        << qint64(3) << qint64(0) << qint64(0) << 2.4 << 2.0
        << "sent 3 datagrams (0 malformed) in 2.400 s, 1.0 per second";
    QTest::newRow("counted run of 100 at ten a second")
        << qint64(100) << qint64(0) << qint64(0) << 10.0 << 9.9
        << "sent 100 datagrams (0 malformed) in 10.000 s, 10.0 per second";
    QTest::newRow("nothing sent") << qint64(0) << qint64(2) << qint64(1) << 2.0 << 0.0
                                  << "sent 0 datagrams (0 malformed), 2 not sent in 2.000 s, 1 retry";
    QTest::newRow("two sent at the same instant")
        << qint64(2) << qint64(0) << qint64(3) << 0.0 << 0.0 << "sent 2 datagrams (0 malformed) in 0.000 s, 3 retries";
}

void TestStatusSender::summaryLineCountsIntervals()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, notSent);
    QFETCH(qint64, retries);
    QFETCH(double, seconds);
    QFETCH(double, sendSpan);
    SendStats stats;
    stats.sent = sent;
    stats.notSent = notSent;
    stats.retries = retries;
    stats.seconds = seconds;
    stats.sendSpan = sendSpan;
    QTEST(summaryLine(stats), "expected");
}

QTEST_GUILESS_MAIN(TestStatusSender)
#include "tst_statussender.moc"
