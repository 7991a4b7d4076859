/*
 * Checks how RouterStatus turns a 149-byte datagram into a record, which datagrams it refuses and
 * what dump() prints. validDatagram() is the common base: most tests decode it as it is or with a
 * few bytes overwritten by patched(), then compare the record with literal values or with a second
 * record. The table-driven field test reads members by name through field(). The refusal tests
 * compare the record before and after the call, because a refused datagram must leave it
 * unchanged. The test class holds no data, so each test builds its own records.
 */
#include "routerstatus.h"
#include "statusdatagram.h"
#include "statuslayout.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace StatusLayout;

namespace {

// A well-formed datagram whose every field holds a distinct, recognisable
// value; the rows below patch single fields of it.
StatusDatagram validDatagram()
{
    // The unused byte after the hardware revision gets 0x5a instead of zero, so the comparison
    // with the literal wire bytes covers its position too.
    return StatusDatagram()
        .buildNo(123456)
        .hwRev('2')
        .bytesAt(HwRev + 1, QByteArray::fromHex("5a"))
        .username("alice")
        .state("Connected")
        .uptime(90001)
        .totalTx(1)
        .totalRx(2)
        .unbilledTx(3)
        .unbilledRx(4)
        .openTx(5)
        .openRx(6)
        .txRate(4096)
        .rxRate(8192)
        .ssid("HomeNet")
        .bssid(QByteArray::fromHex("001a2b3c4d5e"))
        .channel(6)
        .rssi(-75)
        .noise(-90)
        .rateByte(108)
        .publicIP(QByteArray::fromHex("c0a80001"));
}

// Starts from a new valid datagram on each call, so rows cannot affect each other. The bytes are
// written without padding or cutting: a short patch leaves the rest of the old field in place, and
// a long one runs into the bytes behind it.
QByteArray patched(int offset, const QByteArray &bytes)
{
    return validDatagram().bytesAt(offset, bytes);
}

// Turns the named member into text, numbers in decimal, so that one table with a single string
// column can cover members of different types.
QString field(const RouterStatus &s, const QString &name)
{
    if (name == "buildNo")
        return QString::number(s.buildNo);
    if (name == "hwRev")
        return QString(QLatin1Char(s.hwRev));
    if (name == "username")
        return s.username;
    if (name == "state")
        return s.state;
    if (name == "uptime")
        return QString::number(s.uptime);
    if (name == "totalTxBytes")
        return QString::number(s.totalTxBytes);
    if (name == "totalRxBytes")
        return QString::number(s.totalRxBytes);
    if (name == "unbilledTxBytes")
        return QString::number(s.unbilledTxBytes);
    if (name == "unbilledRxBytes")
        return QString::number(s.unbilledRxBytes);
    if (name == "openTxBytes")
        return QString::number(s.openTxBytes);
    if (name == "openRxBytes")
        return QString::number(s.openRxBytes);
    if (name == "currentTxRate")
        return QString::number(s.currentTxRate);
    if (name == "currentRxRate")
        return QString::number(s.currentRxRate);
    if (name == "ssid")
        return s.ssid;
    if (name == "bssid")
        return s.bssid;
    if (name == "channel")
        return QString::number(s.channel);
    if (name == "rssi")
        return QString::number(s.rssi);
    if (name == "noise")
        return QString::number(s.noise);
    if (name == "rate")
        return QString::number(s.rate);
    if (name == "publicIP")
        return s.publicIP;
    // A misspelt name in a table aborts the run here instead of comparing against some default.
    // qFatal() does not return, so no return statement is needed after it.
    qFatal("unknown field %s", qPrintable(name));
}

} // namespace

// Qt Test runs the private slots as tests, in the order of declaration. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot of the same name without that
// ending, which then runs once per row.
class TestRouterStatus : public QObject
{
    Q_OBJECT

private slots:
    void fixtureHasTheWireLayout();
    void newRecordIsEmpty();
    void decodesEveryField();
    void decodesField_data();
    void decodesField();
    void bytesOutsideTheFieldsHaveNoEffect_data();
    void bytesOutsideTheFieldsHaveNoEffect();
    void rejectsAnyOtherLength();
    void rejectsWrongTag_data();
    void rejectsWrongTag();
    void networkToHost64ReordersBytes();
    void dumpPrintsEveryField();
};

// The datagram writer and the decoder share StatusLayout's offsets, so a
// wrong offset there would pass every other test. The fixture, spelled out
// byte by byte as a router sends it, pins them.
void TestRouterStatus::fixtureHasTheWireLayout()
{
    const QByteArray wire = QByteArray::fromHex("0201"             // tag
                                                "0001e240"         // build 123456
                                                "325a"             // revision '2', unused byte
                                                "616c696365000000" // "alice" and its zeros,
                                                "0000000000000000" // then the byte that ends it
                                                "00"
                                                "436f6e6e65637465" // "Connected"
                                                "6400000000000000"
                                                "00"
                                                "00015f91"         // uptime 90001 s
                                                "0000000000000001" // six counters
                                                "0000000000000002"
                                                "0000000000000003"
                                                "0000000000000004"
                                                "0000000000000005"
                                                "0000000000000006"
                                                "00001000"         // send rate 4096 B/s
                                                "00002000"         // receive rate 8192 B/s
                                                "486f6d654e657400" // "HomeNet"
                                                "0000000000000000"
                                                "0000000000000000"
                                                "0000000000000000"
                                                "00"
                                                "001a2b3c4d5e" // BSSID
                                                "06b5a66c"     // channel 6, -75, -90 dBm, 54 Mbit/s
                                                "c0a80001");   // 192.168.0.1
    // The parts add up to 149: tag 2, build 4, revision and unused byte 2, two text areas of 17
    // each, uptime 4, counters 48, rates 8, ssid area 33, BSSID 6, four radio bytes and the
    // address 4.
    QCOMPARE(wire.size(), RouterStatus::DatagramSize);
    // Compared as hex so that a mismatch is reported in readable digits. The explicit QByteArray
    // uses the writer's conversion operator.
    QCOMPARE(QByteArray(validDatagram()).toHex(), wire.toHex());
}

void TestRouterStatus::newRecordIsEmpty()
{
    const RouterStatus s;
    for (const char *name :
         {"buildNo", "uptime", "totalTxBytes", "totalRxBytes", "unbilledTxBytes", "unbilledRxBytes", "openTxBytes",
          "openRxBytes", "currentTxRate", "currentRxRate", "channel", "rssi", "noise", "rate"})
        QCOMPARE(field(s, name), QStringLiteral("0"));
    // Compared directly, because field() would return a string holding one zero character here,
    // not the text "0".
    QCOMPARE(s.hwRev, '\0');
    QVERIFY(s.username.isEmpty() && s.state.isEmpty() && s.ssid.isEmpty());
    QVERIFY(s.bssid.isEmpty() && s.publicIP.isEmpty());
}

void TestRouterStatus::decodesEveryField()
{
    RouterStatus s;
    s.decode(validDatagram());
    // QCOMPARE wants the same type on both sides, hence the u and ull suffixes on the unsigned
    // literals.
    QCOMPARE(s.buildNo, 123456u);
    QCOMPARE(s.hwRev, '2');
    QCOMPARE(s.username, QStringLiteral("alice"));
    QCOMPARE(s.state, QStringLiteral("Connected"));
    QCOMPARE(s.uptime, 90001u);
    QCOMPARE(s.totalTxBytes, 1ull);
    QCOMPARE(s.totalRxBytes, 2ull);
    QCOMPARE(s.unbilledTxBytes, 3ull);
    QCOMPARE(s.unbilledRxBytes, 4ull);
    QCOMPARE(s.openTxBytes, 5ull);
    QCOMPARE(s.openRxBytes, 6ull);
    QCOMPARE(s.currentTxRate, 4096u);
    QCOMPARE(s.currentRxRate, 8192u);
    QCOMPARE(s.ssid, QStringLiteral("HomeNet"));
    QCOMPARE(s.bssid, QStringLiteral("00:1a:2b:3c:4d:5e"));
    QCOMPARE(s.channel, 6);
    QCOMPARE(s.rssi, -75);
    QCOMPARE(s.noise, -90);
    // The rate byte 108 counts steps of 500 kbit/s, and the record holds kbit/s: 108 * 500 =
    // 54000.
    QCOMPARE(s.rate, 54000u);
    QCOMPARE(s.publicIP, QStringLiteral("192.168.0.1"));

    // The constructor taking bytes decodes the same way.
    QVERIFY(RouterStatus(validDatagram()) == s);
}

void TestRouterStatus::decodesField_data()
{
    // The column names and types must match the QFETCH lines in decodesField(), and each row must
    // stream its values in this order.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Sixteen bytes fill the user name or state area with no zero inside. The 'X' added below is a
    // 17th byte that lands on the end byte, offset 24 or 41, so a decoder that reads one byte too
    // many shows it.
    const QByteArray sixteen(16, 'u');
    QTest::newRow("user name of 16 bytes, byte 24 dropped")
        << patched(Username, sixteen + 'X') << "username" << QString(sixteen);
    QTest::newRow("state of 16 bytes, byte 41 dropped") << patched(State, sixteen + 'X') << "state" << QString(sixteen);
    QTest::newRow("ssid of 32 bytes, byte 134 dropped")
        << patched(Ssid, QByteArray(32, 's') + 'X') << "ssid" << QString(32, 's');
    // The length is passed explicitly because a QByteArray made from a plain C string would stop
    // at the leading zero and patch nothing.
    QTest::newRow("text area starting with zero is empty")
        << patched(Username, QByteArray("\0abc", 4)) << "username" << QString();
    QTest::newRow("text ends at its first zero byte") << patched(State, QByteArray("up\0down", 7)) << "state"
                                                      << "up";
    // Length 7 takes in the literal's own closing zero after six characters. Without it, the last
    // letter of "HomeNet" would remain and the result would end in "Netzt".
    QTest::newRow("byte 0xE4 is U+00E4") << patched(Ssid, QByteArray("\xe4-Netz", 7)) << "ssid"
                                         << QString::fromUtf8("ä-Netz");
    QTest::newRow("spaces and control characters stay")
        << patched(Username, QByteArray(" a\tb ", 5) + '\0') << "username"
        << " a\tb ";
    QTest::newRow("markup is kept as it came") << patched(Username, QByteArray("<b>x</b>") + '\0') << "username"
                                               << "<b>x</b>";
    // fromHex() accepts either case, so the input is just six raw bytes; the lower-case digits and
    // the colons must come from the decoder.
    QTest::newRow("bssid is lower-case hex") << patched(Bssid, QByteArray::fromHex("ABCDEF012345")) << "bssid"
                                             << "ab:cd:ef:01:23:45";
    QTest::newRow("bssid of zeros") << patched(Bssid, QByteArray(6, '\0')) << "bssid"
                                    << "00:00:00:00:00:00";
    // The byte is a signed 8-bit number: 0xB5 is 181, and 181 - 256 = -75. The next three rows
    // cover both ends of that range and the noise field.
    QTest::newRow("signal 0xB5 is -75") << patched(Rssi, "\xb5") << "rssi"
                                        << "-75";
    QTest::newRow("signal 0x7F is 127") << patched(Rssi, "\x7f") << "rssi"
                                        << "127";
    QTest::newRow("noise 0xA6 is -90") << patched(Noise, "\xa6") << "noise"
                                       << "-90";
    QTest::newRow("noise 0x80 is -128") << patched(Noise, "\x80") << "noise"
                                        << "-128";
    // Unlike signal and noise, the channel is unsigned, so 0xFF must not turn into -1.
    QTest::newRow("channel 0xFF is 255") << patched(Channel, "\xff") << "channel"
                                         << "255";
    // A zero byte needs the count-and-value constructor; as a C string it would be empty and leave
    // channel 6 in place.
    QTest::newRow("channel 0") << patched(Channel, QByteArray(1, '\0')) << "channel"
                               << "0";
    QTest::newRow("rate byte 108") << patched(Rate, QByteArray::fromHex("6c")) << "rate"
                                   << "54000";
    // 255 * 500 = 127500 is the largest possible rate and does not fit into 16 bits.
    QTest::newRow("rate byte 255") << patched(Rate, "\xff") << "rate"
                                   << "127500";
    // Only bit 32 is set, so a counter cut to 32 bits anywhere on the way would come out as 0.
    QTest::newRow("counter high half") << patched(TotalTx, QByteArray::fromHex("0000000100000000")) << "totalTxBytes"
                                       << "4294967296";
    QTest::newRow("counter all ones") << patched(OpenRx, QByteArray(8, '\xff')) << "openRxBytes"
                                      << "18446744073709551615";
    // Eight different bytes expose any swap, including one of the two 32-bit halves.
    QTest::newRow("counter byte order") << patched(UnbilledRx, QByteArray::fromHex("0102030405060708"))
                                        << "unbilledRxBytes" << QString::number(0x0102030405060708ull);
    QTest::newRow("build all ones") << patched(BuildNo, QByteArray(4, '\xff')) << "buildNo"
                                    << "4294967295";
    QTest::newRow("uptime all ones") << patched(Uptime, QByteArray(4, '\xff')) << "uptime"
                                     << "4294967295";
    QTest::newRow("receive rate all ones") << patched(CurrentRxRate, QByteArray(4, '\xff')) << "currentRxRate"
                                           << "4294967295";
    // 0x01020304 is 16777216 + 131072 + 768 + 4 = 16909060; any other byte order gives a different
    // number.
    QTest::newRow("send rate byte order") << patched(CurrentTxRate, QByteArray::fromHex("01020304")) << "currentTxRate"
                                          << "16909060";
    QTest::newRow("address 10.0.0.1") << patched(PublicIP, QByteArray::fromHex("0a000001")) << "publicIP"
                                      << "10.0.0.1";
    QTest::newRow("address 0.0.0.0") << patched(PublicIP, QByteArray(4, '\0')) << "publicIP"
                                     << "0.0.0.0";
    QTest::newRow("address 255.255.255.255") << patched(PublicIP, QByteArray(4, '\xff')) << "publicIP"
                                             << "255.255.255.255";
    QTest::newRow("hardware revision as received") << patched(HwRev, "?") << "hwRev"
                                                   << "?";
}

void TestRouterStatus::decodesField()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Guards the table itself: a patch that ran past the end would lengthen the datagram, and
    // decode() would then refuse it for its length, not for the field under test.
    QCOMPARE(datagram.size(), RouterStatus::DatagramSize);

    RouterStatus s;
    QVERIFY(s.decode(datagram));
    QCOMPARE(field(s, name), expected);
}

void TestRouterStatus::bytesOutsideTheFieldsHaveNoEffect_data()
{
    QTest::addColumn<int>("offset");
    QTest::newRow("unused byte 7") << HwRev + 1;
    QTest::newRow("end byte of the user name") << Username + UsernameSize;
    QTest::newRow("end byte of the state") << State + StateSize;
    QTest::newRow("end byte of the ssid") << Ssid + SsidSize;
    // "alice" fills positions 0 to 4 of its area and its zero is at 5, so position 12 lies behind
    // the end of the text but still inside the area. The ssid row does the same with "HomeNet",
    // whose zero is at 7.
    QTest::newRow("after a user name's zero") << Username + 12;
    QTest::newRow("after an ssid's zero") << Ssid + 18;
}

void TestRouterStatus::bytesOutsideTheFieldsHaveNoEffect()
{
    QFETCH(int, offset);
    RouterStatus reference;
    reference.decode(validDatagram());
    // Zero is a real change only for the unused byte, which holds 0x5a in the base; the other
    // offsets already contain zero, and there the other three values do the testing.
    for (const char byte : {'\x00', '\x01', 'Z', '\xff'}) {
        RouterStatus s;
        // The return value needs no check: if the datagram were refused, s would stay a new record
        // and differ from the reference.
        s.decode(patched(offset, QByteArray(1, byte)));
        // Going through uchar prints 0xff as 255 also where char is signed.
        QVERIFY2(s == reference, qPrintable(QStringLiteral("byte value %1").arg(int(uchar(byte)))));
    }
}

void TestRouterStatus::rejectsAnyOtherLength()
{
    RouterStatus accepted;
    accepted.decode(validDatagram());

    // Every datagram starts like a well-formed report: its first bytes, or the
    // whole report followed by more bytes.
    QByteArray source = validDatagram();
    // Makes the source 149 + 60 = 209 bytes long, so left() can really deliver each length up to
    // 200 and none of them is silently shortened.
    source.append(QByteArray(60, '\x01'));
    for (int length = 0; length <= 200; ++length) {
        if (length == RouterStatus::DatagramSize)
            continue;
        // Starts from a filled record in each round, so a refused call that cleared or reset
        // members would be noticed.
        RouterStatus s = accepted;
        QVERIFY2(!s.decode(source.left(length)), qPrintable(QStringLiteral("length %1 accepted").arg(length)));
        QVERIFY2(s == accepted, qPrintable(QStringLiteral("length %1 changed the record").arg(length)));
    }

    // Empty and partial datagrams leave a new record new, too.
    RouterStatus fresh;
    // 148 is one byte short of a full report. A decoder that filled members before checking the
    // length would write the values the loop's records already hold; in a new record they stand
    // out.
    fresh.decode(source.left(148));
    QVERIFY(fresh == RouterStatus());
}

void TestRouterStatus::rejectsWrongTag_data()
{
    QTest::addColumn<QByteArray>("tag");
    // The valid tag is 02 01 on the wire. This row swaps the two bytes, and the rows 0x0202 and
    // 0x0301 each change just one of them, so both bytes have to be checked.
    QTest::newRow("little-endian 0x0201") << QByteArray::fromHex("0102");
    QTest::newRow("zero") << QByteArray::fromHex("0000");
    QTest::newRow("0x0200") << QByteArray::fromHex("0200");
    QTest::newRow("0x0202") << QByteArray::fromHex("0202");
    QTest::newRow("0x0301") << QByteArray::fromHex("0301");
    QTest::newRow("0xFFFF") << QByteArray::fromHex("ffff");
}

void TestRouterStatus::rejectsWrongTag()
{
    QFETCH(QByteArray, tag);
    RouterStatus s;
    // The closing zero is part of the patch, so the name ends there whatever the base holds behind
    // it.
    s.decode(patched(Username, QByteArray("first\0", 6)));
    const RouterStatus before = s;

    // Carries a different user name from the first datagram, so that accepting it would visibly
    // change the record.
    QByteArray other = patched(Username, QByteArray("second\0", 7));
    // Two bytes replace two, so the length stays valid and the tag is the only reason left for a
    // refusal.
    other.replace(0, 2, tag);
    QVERIFY(!s.decode(other));
    QVERIFY(s == before);
    QCOMPARE(s.username, QStringLiteral("first"));
}

void TestRouterStatus::networkToHost64ReordersBytes()
{
    const uchar wire[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    quint64 raw;
    // Copies the bytes in memory order, as a received field would lie there. On a little-endian
    // host raw is 0x0807060504030201, on a big-endian one it already equals the expected value.
    std::memcpy(&raw, wire, sizeof raw);
    QCOMPARE(networkToHost64(raw), 0x0102030405060708ull);
    // Reversing the bytes, or leaving them alone on a big-endian host, undoes itself when done
    // twice.
    QCOMPARE(networkToHost64(networkToHost64(raw)), raw);
}

void TestRouterStatus::dumpPrintsEveryField()
{
    RouterStatus s;
    s.decode(validDatagram());
    s.buildNo = 4294967295u; // printed with the signed conversion: -1
    // All 64 bits set read as -1 in a signed conversion, which is what the expected text below
    // contains.
    s.totalRxBytes = 18446744073709551615ull;
    // Changed after decoding, so the output has to come from the record's present members and not
    // from the datagram.
    s.username = QString::fromLatin1("bob");

    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Pushes out text still buffered for the real stderr, which would otherwise end up in the
    // capture file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, because dup2() below closes the original one
    // when it puts the file in its place.
    const int saved = dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    QVERIFY(dup2(capture.handle(), STDERR_FILENO) >= 0);
    s.dump();
    // Must come before stderr is restored: output still in the buffer would go to the real stderr
    // and be missing from the file.
    std::fflush(stderr);
    // Restored before the comparison, so that a failure there cannot leave the rest of the run
    // writing to the temporary file.
    dup2(saved, STDERR_FILENO);
    close(saved);

    // The duplicated descriptor shares its file position with the capture file, which therefore
    // stands at the end of the written text.
    capture.seek(0);
    // The whole output is compared byte for byte, so the order of the lines, the spelling of the
    // labels and the padding that starts each value in column 18 all count.
    const QByteArray expected = QByteArray(58, '-') +
        "\n"
        "buildNo:         -1\n"
        "hwRev:           2\n"
        "username:        bob\n"
        "state:           Connected\n"
        "uptime:          90001\n"
        "totaltxbytes:    1\n"
        "totalrxbytes:    -1\n"
        "unbilledtxbytes: 3\n"
        "unbilledrxbytes: 4\n"
        "opentxbytes:     5\n"
        "openrxbytes:     6\n"
        "currentTxRate:   4096\n"
        "currentRxRate:   8192\n"
        "ssid:            HomeNet\n"
        "bssid:           00:1a:2b:3c:4d:5e\n"
        "channel:         6\n"
        "rssi:            -75\n"
        "noise:           -90\n"
        "publicIP:        192.168.0.1\n";
    QCOMPARE(capture.readAll(), expected);
}

// Runs the tests without creating an application object. The moc file has to be included after the
// class, since Q_OBJECT is used in a .cpp file and the generated code needs the full definition.
QTEST_APPLESS_MAIN(TestRouterStatus)
#include "tst_routerstatus.moc"
