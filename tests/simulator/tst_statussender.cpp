#include "statussender.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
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
    QVERIFY2(sender.stats().seconds >= 0.1, qPrintable(summaryLine(sender.stats())));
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

QTEST_GUILESS_MAIN(TestStatusSender)
#include "tst_statussender.moc"
