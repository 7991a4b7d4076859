#include "counterstep.h"

#include <QTest>

#include <cstdint>
#include <limits>

// The rate is floor(bytes x 10^9 / elapsed), exact in integers up to all 64
// bits of a counter, cut to the datagram's 32 bits. The rows where the
// earlier long double arithmetic rounded across a whole number give the
// exact result, checked by hand with arbitrary-precision integers.
class TestCounterStep : public QObject
{
    Q_OBJECT

private slots:
    void bytesPerSecondIsExact_data();
    void bytesPerSecondIsExact();
};

void TestCounterStep::bytesPerSecondIsExact_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<qint64>("elapsed"); // ns
    QTest::addColumn<quint32>("rate");   // bytes per second

    constexpr quint64 all = std::numeric_limits<quint64>::max();
    constexpr qint64 longest = std::numeric_limits<qint64>::max();
    constexpr quint32 cut = std::numeric_limits<quint32>::max();
    QTest::newRow("nothing elapsed") << quint64(5) << qint64(0) << quint32(0);
    QTest::newRow("time went back") << quint64(5) << qint64(-1) << quint32(0);
    QTest::newRow("nothing carried") << quint64(0) << qint64(1000000000) << quint32(0);
    QTest::newRow("a byte a nanosecond") << quint64(1) << qint64(1) << quint32(1000000000);
    QTest::newRow("a nanosecond short") << quint64(999999999) << qint64(999999999) << quint32(1000000000);
    QTest::newRow("a third, down") << quint64(1) << qint64(3) << quint32(333333333);
    QTest::newRow("just below the cut") << quint64(4294967294) << qint64(1000000000) << quint32(4294967294);
    QTest::newRow("the cut") << quint64(4294967295) << qint64(1000000000) << cut;
    QTest::newRow("past the cut") << quint64(4294967296) << qint64(1000000000) << cut;
    // bytes x 10^9 fits 64 bits up to 18446744073 bytes; one more takes
    // the long way, which must agree.
    QTest::newRow("largest short product") << quint64(18446744073) << qint64(5000000000) << quint32(3689348814);
    QTest::newRow("smallest long product") << quint64(18446744074) << qint64(5000000000) << quint32(3689348814);
    QTest::newRow("100 TB in 8 hours") << quint64(100000000000000) << qint64(28800000000000) << quint32(3472222222);
    QTest::newRow("all 64 bits over the longest time") << all << longest << quint32(2000000000);
    QTest::newRow("all 64 bits, a quotient of 2^32") << all << qint64(4294967295000000001) << cut;
    QTest::newRow("all 64 bits, a quotient of the cut") << all << qint64(4294967297000000000) << cut;
    QTest::newRow("quotient past 64 bits") << all << qint64(1) << cut;
    QTest::newRow("long double rounded up") << quint64(4072873475403) << qint64(1430497651304) << quint32(2847172430);
    QTest::newRow("long double rounded down")
        << quint64(10465233737749) << qint64(2615157350047) << quint32(4001760635);
}

void TestCounterStep::bytesPerSecondIsExact()
{
    QFETCH(quint64, bytes);
    QFETCH(qint64, elapsed);
    QFETCH(quint32, rate);
    QCOMPARE(bytesPerSecond(bytes, elapsed), rate);
}

QTEST_APPLESS_MAIN(TestCounterStep)
#include "tst_counterstep.moc"
