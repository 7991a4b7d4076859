/*
 * Sends router status records through encodeStatus and back through RouterStatus, by decode or by
 * the constructor that takes a datagram, and checks what survives. A record of hand-picked values
 * must come back unchanged, and its datagram must have the fixed size and begin with 02 01. Random
 * datagrams must give a record that survives another encoding. Text that does not fit its field
 * must come back cut or replaced, as the row's expected columns say.
 */
#include "routerstatus.h"
#include "statusencoder.h"

#include <QRandomGenerator>
#include <QTest>

class TestStatusEncoder : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsARecord();
    void roundTripsRandomDatagrams();
    void fitsValuesIntoTheirFields_data();
    void fitsValuesIntoTheirFields();
};

void TestStatusEncoder::roundTripsARecord()
{
    // Many values sit at the end of a field's range, so a field written too narrow decodes to
    // something else: 4294967296 is 2^32 and would return as 0 from 32 bits. The distinct bytes of
    // openTxBytes show a byte order that differs between encoder and decoder.
    RouterStatus s;
    s.buildNo = 4294967295u;
    s.hwRev = 'u';
    s.username = QStringLiteral("user@isp");
    s.state = QString::fromUtf8("verbunden ä");
    s.uptime = 90061;
    s.totalTxBytes = 18446744073709551615ull;
    s.totalRxBytes = 4294967296ull;
    s.unbilledTxBytes = 1;
    s.unbilledRxBytes = 1048576;
    s.openTxBytes = 0x0102030405060708ull;
    s.openRxBytes = 42;
    s.currentTxRate = 4294967295u;
    s.currentRxRate = 409600;
    s.ssid = QString(32, QLatin1Char('w'));
    // Lower case matters: the decoder gives hex digits in lower case and the final comparison is
    // exact.
    s.bssid = QStringLiteral("00:1a:2b:3c:4d:5e");
    s.channel = 255;
    s.rssi = -128;
    s.noise = 127;
    s.rate = 127500;
    s.publicIP = QStringLiteral("203.0.113.7");

    const QByteArray datagram = encodeStatus(s);
    QCOMPARE(datagram.size(), RouterStatus::DatagramSize);
    QCOMPARE(datagram.left(2), QByteArray::fromHex("0201"));

    RouterStatus decoded;
    decoded.decode(datagram);
    QVERIFY(decoded == s);
}

// Whatever a well-formed datagram holds, the record decoded from it encodes
// back into a datagram that decodes to the same record.
void TestStatusEncoder::roundTripsRandomDatagrams()
{
    // The fixed seed produces the same datagrams in every run, so a failure can be repeated.
    QRandomGenerator random(26585);
    for (int i = 0; i < 2000; ++i) {
        QByteArray datagram(RouterStatus::DatagramSize, '\0');
        for (char &byte : datagram)
            byte = char(random.bounded(256));
        // Random bytes would seldom form the header that encoded datagrams carry, so it is written
        // over them.
        datagram[0] = '\x02';
        datagram[1] = '\x01';

        const RouterStatus first(datagram);
        // Records are compared, not bytes: the encoder may write the same record differently from
        // the random input.
        const RouterStatus second(encodeStatus(first));
        QVERIFY2(second == first, datagram.toHex().constData());
    }
}

void TestStatusEncoder::fitsValuesIntoTheirFields_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("bssid");
    QTest::addColumn<QString>("publicIP");
    QTest::addColumn<QString>("expectedUsername");
    QTest::addColumn<QString>("expectedBssid");
    QTest::addColumn<QString>("expectedIP");

    QTest::newRow("long name is cut to 16") << QString(20, QLatin1Char('n')) << "00:00:00:00:00:01"
                                            << "10.0.0.1" << QString(16, QLatin1Char('n')) << "00:00:00:00:00:01"
                                            << "10.0.0.1";
    // The euro sign has no Latin-1 code; the capital hex digits also check that the address
    // returns in lower case.
    QTest::newRow("outside Latin-1 becomes ?") << QString::fromUtf8("a€b") << "AA:BB:CC:DD:EE:FF"
                                               << "10.0.0.1"
                                               << "a?b"
                                               << "aa:bb:cc:dd:ee:ff"
                                               << "10.0.0.1";
    QTest::newRow("unparsable bssid and address are zeros") << "x"
                                                            << "not a mac"
                                                            << "example.org"
                                                            << "x"
                                                            << "00:00:00:00:00:00"
                                                            << "0.0.0.0";
    QTest::newRow("IPv6 address is zeros") << "x"
                                           << ""
                                           << "::1"
                                           << "x"
                                           << "00:00:00:00:00:00"
                                           << "0.0.0.0";
}

void TestStatusEncoder::fitsValuesIntoTheirFields()
{
    QFETCH(QString, username);
    QFETCH(QString, bssid);
    QFETCH(QString, publicIP);

    // The remaining fields keep their defaults, as the rows vary just these three.
    RouterStatus s;
    s.username = username;
    s.bssid = bssid;
    s.publicIP = publicIP;
    const RouterStatus decoded(encodeStatus(s));

    QTEST(decoded.username, "expectedUsername");
    QTEST(decoded.bssid, "expectedBssid");
    QTEST(decoded.publicIP, "expectedIP");
}

QTEST_APPLESS_MAIN(TestStatusEncoder)
#include "tst_statusencoder.moc"
