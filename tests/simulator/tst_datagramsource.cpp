#include "datagramsource.h"

#include <QTest>
#include <QtEndian>

#include <array>

namespace {

RouterStatus fixedFields()
{
    RouterStatus s;
    s.username = QStringLiteral("bob");
    s.bssid = QStringLiteral("00:11:22:33:44:55");
    s.publicIP = QStringLiteral("203.0.113.9");
    s.hwRev = '2';
    return s;
}

quint16 tagOf(const QByteArray &datagram)
{
    return qFromBigEndian<quint16>(datagram.constData());
}

} // namespace

class TestDatagramSource : public QObject
{
    Q_OBJECT

private slots:
    void malformedShareProducesEachKind_data();
    void malformedShareProducesEachKind();
    void sameSeedReplaysTheStream();
};

void TestDatagramSource::malformedShareProducesEachKind_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("datagrams");
    QTest::addColumn<int>("expectedMalformed");

    QTest::newRow("none") << 0.0 << 200 << 0;
    QTest::newRow("a tenth") << 0.1 << 1000 << 100;
    QTest::newRow("a third") << 0.333 << 999 << 332;
    QTest::newRow("0.29 of 100, no rounding down to 28") << 0.29 << 100 << 29;
    QTest::newRow("all") << 1.0 << 40 << 40;
}

// The share is kept in every prefix of the stream, the four kinds take turns,
// each breaks only its own rule, the decoder rejects every one of them and
// accepts every well-formed report, and a malformed datagram does not move
// the simulated router on.
void TestDatagramSource::malformedShareProducesEachKind()
{
    QFETCH(double, share);
    QFETCH(int, datagrams);
    QFETCH(int, expectedMalformed);

    DatagramSource source(fixedFields(), 26585, 1.0, share);
    std::array<int, 5> kinds = {};
    RouterStatus monitor;
    quint32 lastUptime = source.lastReport().uptime;
    for (int n = 1; n <= datagrams; ++n) {
        const QByteArray datagram = source.next();
        const DatagramKind kind = source.lastKind();
        ++kinds[size_t(kind)];
        const QByteArray where = "datagram " + QByteArray::number(n) + ": " + datagram.toHex();

        const double owed = n * share;
        QVERIFY2(source.malformed() <= owed + 1e-9 && source.malformed() > owed - 1.0, where.constData());

        const RouterStatus before = monitor;
        monitor.decode(datagram);
        switch (kind) {
        case DatagramKind::WellFormed:
            QVERIFY2(monitor == source.lastReport(), where.constData());
            QCOMPARE(monitor.uptime, lastUptime + 1);
            lastUptime = monitor.uptime;
            break;
        case DatagramKind::WrongTag:
            QCOMPARE(datagram.size(), RouterStatus::DatagramSize);
            QVERIFY2(tagOf(datagram) != RouterStatus::DatagramTag, where.constData());
            break;
        case DatagramKind::TooShort:
            QVERIFY2(datagram.size() < RouterStatus::DatagramSize, where.constData());
            QVERIFY2(datagram.size() < 2 || tagOf(datagram) == RouterStatus::DatagramTag, where.constData());
            break;
        case DatagramKind::TooLong: {
            QVERIFY2(datagram.size() > RouterStatus::DatagramSize, where.constData());
            // Its first 149 bytes are a report the monitor must not take.
            RouterStatus prefix;
            prefix.decode(datagram.left(RouterStatus::DatagramSize));
            QVERIFY2(prefix == source.lastReport(), where.constData());
            break;
        }
        case DatagramKind::RandomBytes:
            break;
        }
        if (kind != DatagramKind::WellFormed)
            QVERIFY2(monitor == before, where.constData());
    }

    QCOMPARE(source.produced(), qint64(datagrams));
    QCOMPARE(source.malformed(), qint64(expectedMalformed));
    QCOMPARE(kinds[size_t(DatagramKind::WellFormed)], datagrams - expectedMalformed);
    // Taking turns, the four kinds differ by at most one.
    for (int k = 1; k <= 4; ++k) {
        const int turns = (expectedMalformed + 4 - k) / 4;
        QCOMPARE(kinds[size_t(k)], turns);
    }
}

// A flood run can be checked against the same stream made again in-process.
void TestDatagramSource::sameSeedReplaysTheStream()
{
    DatagramSource first(fixedFields(), 99, 0.5, 0.2);
    DatagramSource again(fixedFields(), 99, 0.5, 0.2);
    DatagramSource other(fixedFields(), 100, 0.5, 0.2);
    int differs = 0;
    for (int i = 0; i < 500; ++i) {
        const QByteArray datagram = first.next();
        QCOMPARE(again.next(), datagram);
        differs += other.next() != datagram;
    }
    QVERIFY(differs > 400);
}

QTEST_APPLESS_MAIN(TestDatagramSource)
#include "tst_datagramsource.moc"
