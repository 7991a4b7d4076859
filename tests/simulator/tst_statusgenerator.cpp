#include "statusgenerator.h"

#include <QTest>

#include <cmath>

namespace {

RouterStatus fixedFields()
{
    RouterStatus s;
    s.username = QStringLiteral("alice");
    s.state = QStringLiteral("Connected");
    s.ssid = QStringLiteral("HomeNet");
    s.bssid = QStringLiteral("00:1a:2b:3c:4d:5e");
    s.channel = 11;
    s.rate = 54000;
    s.publicIP = QStringLiteral("198.51.100.4");
    s.buildNo = 4711;
    s.hwRev = '1';
    return s;
}

constexpr double KiB = 1024.0;

} // namespace

class TestStatusGenerator : public QObject
{
    Q_OBJECT

private slots:
    void countersGrowByWhatTheRatesCarried_data();
    void countersGrowByWhatTheRatesCarried();
    void ratesWanderBetweenQuietAndBusy();
    void snrCrossesTheColourThresholds_data();
    void snrCrossesTheColourThresholds();
};

void TestStatusGenerator::countersGrowByWhatTheRatesCarried_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("reports");

    QTest::newRow("one report a second") << 1.0 << 600;
    QTest::newRow("ten reports a second") << 0.1 << 3000;
    QTest::newRow("one report every 2.5 s") << 2.5 << 400;
}

// Every byte a reported rate carried over its interval shows up in all six
// counters, and the fractions of bytes are carried over rather than lost or
// counted twice; uptime follows simulated time to the second.
void TestStatusGenerator::countersGrowByWhatTheRatesCarried()
{
    QFETCH(double, seconds);
    QFETCH(int, reports);

    const RouterStatus fixed = fixedFields();
    StatusGenerator generator(fixed, 7);
    RouterStatus previous = generator.status();
    const RouterStatus first = previous;
    double rxCarried = 0;
    double txCarried = 0;
    for (int i = 1; i <= reports; ++i) {
        const RouterStatus s = generator.advance(seconds);
        const quint64 received = s.totalRxBytes - previous.totalRxBytes;
        const quint64 sent = s.totalTxBytes - previous.totalTxBytes;
        QCOMPARE(s.unbilledRxBytes - previous.unbilledRxBytes, received);
        QCOMPARE(s.openRxBytes - previous.openRxBytes, received);
        QCOMPARE(s.unbilledTxBytes - previous.unbilledTxBytes, sent);
        QCOMPARE(s.openTxBytes - previous.openTxBytes, sent);
        QVERIFY2(std::fabs(double(received) - s.currentRxRate * seconds) <= 1.0,
                 qPrintable(QStringLiteral("report %1: %2 bytes at %3 B/s").arg(i).arg(received).arg(s.currentRxRate)));
        QVERIFY(std::fabs(double(sent) - s.currentTxRate * seconds) <= 1.0);
        rxCarried += s.currentRxRate * seconds;
        txCarried += s.currentTxRate * seconds;
        previous = s;
    }
    QVERIFY(std::fabs(double(previous.totalRxBytes - first.totalRxBytes) - rxCarried) < 1.0);
    QVERIFY(std::fabs(double(previous.totalTxBytes - first.totalTxBytes) - txCarried) < 1.0);
    QCOMPARE(previous.uptime - first.uptime, quint32(std::llround(reports * seconds)));

    QCOMPARE(previous.username, fixed.username);
    QCOMPARE(previous.state, fixed.state);
    QCOMPARE(previous.ssid, fixed.ssid);
    QCOMPARE(previous.bssid, fixed.bssid);
    QCOMPARE(previous.channel, fixed.channel);
    QCOMPARE(previous.rate, fixed.rate);
    QCOMPARE(previous.publicIP, fixed.publicIP);
    QCOMPARE(previous.buildNo, fixed.buildNo);
    QCOMPARE(previous.hwRev, fixed.hwRev);
}

// Over a quarter of an hour each direction has both idle and busy stretches,
// and the receive rate never leaves the rate charts' fixed 400 KiB/s range.
void TestStatusGenerator::ratesWanderBetweenQuietAndBusy()
{
    for (quint32 seed = 1; seed <= 5; ++seed) {
        StatusGenerator generator(fixedFields(), seed);
        quint32 rxLow = UINT32_MAX, rxHigh = 0, txLow = UINT32_MAX, txHigh = 0;
        for (int i = 0; i < 900; ++i) {
            const RouterStatus &s = generator.advance(1.0);
            rxLow = qMin(rxLow, s.currentRxRate);
            rxHigh = qMax(rxHigh, s.currentRxRate);
            txLow = qMin(txLow, s.currentTxRate);
            txHigh = qMax(txHigh, s.currentTxRate);
        }
        const QByteArray where = "seed " + QByteArray::number(seed);
        QVERIFY2(rxLow < 32 * KiB && rxHigh > 128 * KiB, where.constData());
        QVERIFY2(txLow < 10 * KiB && txHigh > 32 * KiB, where.constData());
        QVERIFY2(rxHigh <= 400 * KiB && txHigh <= 400 * KiB, where.constData());
    }
}

void TestStatusGenerator::snrCrossesTheColourThresholds_data()
{
    QTest::addColumn<double>("seconds");

    QTest::newRow("one report a second") << 1.0;
    QTest::newRow("four reports a second") << 0.25;
    QTest::newRow("one report every 5 s") << 5.0;
}

// The monitor colours the SNR red below 8, yellow from 8 and green from 15.
// Within four simulated minutes every seed shows all three colours, and the
// SNR stays inside the SNR chart's 0..30 range.
void TestStatusGenerator::snrCrossesTheColourThresholds()
{
    QFETCH(double, seconds);

    for (quint32 seed = 1; seed <= 8; ++seed) {
        StatusGenerator generator(fixedFields(), seed);
        int red = 0, yellow = 0, green = 0;
        for (double t = 0; t < 240; t += seconds) {
            const RouterStatus &s = generator.advance(seconds);
            const int snr = s.rssi - s.noise;
            QVERIFY2(snr >= 0 && snr <= 30, qPrintable(QStringLiteral("seed %1: SNR %2").arg(seed).arg(snr)));
            QVERIFY(s.noise >= -100 && s.noise <= -80);
            if (snr < 8)
                ++red;
            else if (snr < 15)
                ++yellow;
            else
                ++green;
        }
        QVERIFY2(red > 0 && yellow > 0 && green > 0,
                 qPrintable(
                     QStringLiteral("seed %1: %2 red, %3 yellow, %4 green").arg(seed).arg(red).arg(yellow).arg(green)));
    }
}

QTEST_APPLESS_MAIN(TestStatusGenerator)
#include "tst_statusgenerator.moc"
