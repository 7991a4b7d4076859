/*
 * Checks how nl80211 replies are turned into a WifiLink, and how channel numbers and rate bytes
 * are derived from it. Helpers build each reply as a libnl message and copy out its raw bytes,
 * which the tests hand to one reader function at a time or join into a stream for
 * readNl80211Stream. The single readers add to the link they are given, so a survey entry is
 * weighed against the frequency already stored there. Only the last test talks to the kernel; the
 * others need neither a Wi-Fi device nor special rights.
 */
#include "wifilink.h"
#include "wifireader.h"

#include <QTest>

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <memory>
#include <vector>

// The replies are built with libnl's own message writer, an implementation
// independent of the agent's reader, as the kernel would send them.
namespace {

using Message = std::unique_ptr<nl_msg, decltype(&nlmsg_free)>;

// Starts a message with the 16-byte netlink header and the 4-byte generic netlink header, followed
// by the interface index. The caller appends its attributes, so they begin at byte 28, an offset
// the damaged-message rows rely on.
Message reply(int command)
{
    Message m(nlmsg_alloc(), nlmsg_free);
    genlmsg_put(m.get(), 0, 1, 0x1c, 0, NLM_F_MULTI, std::uint8_t(command), 1);
    nla_put_u32(m.get(), NL80211_ATTR_IFINDEX, 3);
    return m;
}

// Copies the message, because libnl's buffer is freed with m. The length in the header includes
// the padding after attributes, so results can be appended to one another and each message still
// starts on a 4-byte boundary. Nested attributes must be closed before this call, or their lengths
// would be wrong.
QByteArray bytesOf(const Message &m)
{
    const nlmsghdr *header = nlmsg_hdr(m.get());
    return QByteArray(reinterpret_cast<const char *>(header), int(header->nlmsg_len));
}

// Points into the array without copying, so the array must outlive the call and stay unchanged;
// the tests therefore keep their messages in named variables.
const std::uint8_t *data(const QByteArray &bytes)
{
    return reinterpret_cast<const std::uint8_t *>(bytes.constData());
}

QByteArray interfaceReply(const QByteArray &ssid, quint32 frequency, quint32 type = NL80211_IFTYPE_STATION)
{
    Message m = reply(NL80211_CMD_NEW_INTERFACE);
    nla_put_string(m.get(), NL80211_ATTR_IFNAME, "wlan0");
    nla_put_u32(m.get(), NL80211_ATTR_IFTYPE, type);
    const QByteArray own = QByteArray::fromHex("02aabbccddee");
    nla_put(m.get(), NL80211_ATTR_MAC, own.size(), own.constData());
    // An SSID is raw bytes with a length and no terminating zero, unlike the interface name above,
    // which nla_put_string ends with one.
    nla_put(m.get(), NL80211_ATTR_SSID, ssid.size(), ssid.constData());
    nla_put_u32(m.get(), NL80211_ATTR_WIPHY_FREQ, frequency);
    return bytesOf(m);
}

// Builds the reply for one peer: the access point when the link is a station, a client when it is
// an access point. A rate of 0 leaves its attribute out, as for a rate that is not known.
QByteArray stationReply(const QByteArray &mac, qint8 signal, quint16 bitrate, quint32 bitrate32)
{
    Message m = reply(NL80211_CMD_NEW_STATION);
    nla_put(m.get(), NL80211_ATTR_MAC, mac.size(), mac.constData());
    nlattr *info = nla_nest_start(m.get(), NL80211_ATTR_STA_INFO);
    nla_put_u32(m.get(), NL80211_STA_INFO_INACTIVE_TIME, 120);
    // The signal travels as an unsigned byte in two's complement: -61 is sent as 195, and a reader
    // that forgot the sign would report 195.
    nla_put_u8(m.get(), NL80211_STA_INFO_SIGNAL, quint8(signal));
    // The receive rate comes first and must not be taken for the transmit rate.
    nlattr *rx = nla_nest_start(m.get(), NL80211_STA_INFO_RX_BITRATE);
    // 10 is not among the transmit rates the tests expect, so a mix-up shows even in the row
    // without a transmit rate, where the result must be 0.
    nla_put_u16(m.get(), NL80211_RATE_INFO_BITRATE, 10);
    nla_nest_end(m.get(), rx);
    nlattr *tx = nla_nest_start(m.get(), NL80211_STA_INFO_TX_BITRATE);
    if (bitrate)
        nla_put_u16(m.get(), NL80211_RATE_INFO_BITRATE, bitrate);
    nla_put_u8(m.get(), NL80211_RATE_INFO_MCS, 7);
    if (bitrate32)
        nla_put_u32(m.get(), NL80211_RATE_INFO_BITRATE32, bitrate32);
    nla_nest_end(m.get(), tx);
    nla_nest_end(m.get(), info);
    return bytesOf(m);
}

QByteArray surveyReply(quint32 frequency, qint8 noise, bool inUse)
{
    Message m = reply(NL80211_CMD_NEW_SURVEY_RESULTS);
    nlattr *info = nla_nest_start(m.get(), NL80211_ATTR_SURVEY_INFO);
    nla_put_u32(m.get(), NL80211_SURVEY_INFO_FREQUENCY, frequency);
    nla_put_u8(m.get(), NL80211_SURVEY_INFO_NOISE, quint8(noise));
    // A flag attribute has no payload; its presence alone means yes.
    if (inUse)
        nla_put_flag(m.get(), NL80211_SURVEY_INFO_IN_USE);
    nla_nest_end(m.get(), info);
    return bytesOf(m);
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills a table first, and the slot
// of the same name then runs once for each row.
class TestWifiLink : public QObject
{
    Q_OBJECT

private slots:
    void readsAnAssociatedStation();
    void interfaceMode_data();
    void interfaceMode();
    void transmitBitrate_data();
    void transmitBitrate();
    void accessPointReportsItself_data();
    void accessPointReportsItself();
    void withoutALinkNothingIsShown_data();
    void withoutALinkNothingIsShown();
    void noiseOfTheChannelInUse_data();
    void noiseOfTheChannelInUse();
    void damagedMessagesAreReadNoFurther_data();
    void damagedMessagesAreReadNoFurther();
    void channelOfFrequency_data();
    void channelOfFrequency();
    void rateByteRoundsAndCuts_data();
    void rateByteRoundsAndCuts();
    void familyIdFromTheControllersReply();
    void readerLoadsLibnlAndAsksTheKernel();
};

void TestWifiLink::readsAnAssociatedStation()
{
    WifiLink link;
    // The byte e9 followed by a hyphen is not valid UTF-8, so this name survives only if it is
    // kept as bytes. With 5 + 27 bytes it also has the full length an SSID may have.
    const QByteArray latin1Ssid = QByteArray("Caf\xe9-") + QByteArray(27, 'x'); // 32 bytes
    const QByteArray i = interfaceReply(latin1Ssid, 5180);
    QVERIFY(readInterfaceMessage(data(i), size_t(i.size()), link));
    QCOMPARE(QByteArray::fromStdString(link.ssid), latin1Ssid);
    QCOMPARE(link.frequency, 5180);
    QVERIFY(link.mode == WifiLink::Mode::Station);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.ownAddress.data()), 6).toHex(), QByteArray("02aabbccddee"));

    // The same link is passed on, so the station and survey replies complete what the interface
    // reply began.
    const QByteArray s = stationReply(QByteArray::fromHex("a0b1c2d3e4f5"), -61, 1300, 0);
    QVERIFY(readStationMessage(data(s), size_t(s.size()), link));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.bssid.data()), 6).toHex(), QByteArray("a0b1c2d3e4f5"));
    QCOMPARE(link.signal, -61);
    QCOMPARE(link.bitrate, 1300u);

    const QByteArray v = surveyReply(5180, -92, true);
    QVERIFY(readSurveyMessage(data(v), size_t(v.size()), link));
    QCOMPARE(link.noise, -92);

    // Each reader takes only its own command's reply.
    WifiLink other;
    QVERIFY(!readStationMessage(data(i), size_t(i.size()), other));
    QVERIFY(!readInterfaceMessage(data(s), size_t(s.size()), other));
    QVERIFY(!readSurveyMessage(data(s), size_t(s.size()), other));
    // A refused message leaves the link as it was.
    QVERIFY(other.ssid.empty() && other.signal == 0);
}

// Only a station has an access point to report; the reader asks for the
// station list only then.
void TestWifiLink::interfaceMode_data()
{
    // QFETCH needs exactly the type given here, hence the casts of the enum values in the rows.
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("mode");

    QTest::newRow("station") << quint32(NL80211_IFTYPE_STATION) << int(WifiLink::Mode::Station);
    QTest::newRow("P2P client") << quint32(NL80211_IFTYPE_P2P_CLIENT) << int(WifiLink::Mode::Station);
    QTest::newRow("access point") << quint32(NL80211_IFTYPE_AP) << int(WifiLink::Mode::AccessPoint);
    QTest::newRow("P2P group owner") << quint32(NL80211_IFTYPE_P2P_GO) << int(WifiLink::Mode::AccessPoint);
    QTest::newRow("monitor") << quint32(NL80211_IFTYPE_MONITOR) << int(WifiLink::Mode::Other);
}

void TestWifiLink::interfaceMode()
{
    QFETCH(quint32, type);
    QFETCH(int, mode);

    WifiLink link;
    // Starts from a mode other than the expected one, so the check can't pass on a value the
    // reader never set.
    link.mode = mode == int(WifiLink::Mode::Station) ? WifiLink::Mode::Other : WifiLink::Mode::Station;
    const QByteArray i = interfaceReply("home", 2437, type);
    QVERIFY(readInterfaceMessage(data(i), size_t(i.size()), link));
    QCOMPARE(int(link.mode), mode);
    QCOMPARE(link.frequency, 2437);
}

// An access point reports itself, whatever its clients: its own address,
// SSID and channel, and the weakest client's signal and lowest rate. The
// replies go in as one stream, as the kernel sends a dump.
void TestWifiLink::accessPointReportsItself_data()
{
    QTest::addColumn<QList<QByteArray>>("stations");
    QTest::addColumn<int>("signal");
    QTest::addColumn<quint32>("bitrate");
    QTest::addColumn<int>("clients");

    const QByteArray a = QByteArray::fromHex("020000000100");
    const QByteArray b = QByteArray::fromHex("020000000200");
    const QByteArray c = QByteArray::fromHex("020000000300");
    QTest::newRow("no client") << QList<QByteArray> {} << 0 << 0u << 0;
    QTest::newRow("one client") << QList<QByteArray> {stationReply(a, -30, 540, 0)} << -30 << 540u << 1;
    // The lowest signal and the lowest rate belong to different clients, -71 to the second and 65
    // to the first, so each minimum has to be taken on its own.
    QTest::newRow("weakest of three, either order")
        << QList<QByteArray> {stationReply(a, -40, 65, 0), stationReply(b, -71, 1300, 0), stationReply(c, -55, 540, 0)}
        << -71 << 65u << 3;
    // The first client has signal 0 and no rate attribute. Taken as a measurement, its 0 would
    // beat 240 as the lowest rate; left out of the count, it would give one client instead of two.
    QTest::newRow("a client not yet measured counts, but not as 0")
        << QList<QByteArray> {stationReply(a, 0, 0, 0), stationReply(b, -62, 240, 0)} << -62 << 240u << 2;
}

void TestWifiLink::accessPointReportsItself()
{
    QFETCH(QList<QByteArray>, stations);
    QFETCH(int, signal);
    QFETCH(quint32, bitrate);
    QFETCH(int, clients);

    // The survey comes before the interface reply and carries no mark, so its frequency can be
    // matched only once the interface reply has been seen. The noise of -92 must be found all the
    // same.
    QByteArray stream = surveyReply(2437, -92, false) + interfaceReply("home-ap", 2437, NL80211_IFTYPE_AP);
    for (const QByteArray &s : stations)
        stream += s;
    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QCOMPARE(QByteArray::fromStdString(link.ssid), QByteArray("home-ap"));
    // The address is the one from the interface reply, not that of a client.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.bssid.data()), 6).toHex(), QByteArray("02aabbccddee"));
    // 2437 MHz is channel 6, as (2437 - 2407) / 5 = 6.
    QCOMPARE(channelOf(link.frequency), 6);
    QCOMPARE(link.signal, signal);
    QCOMPARE(link.bitrate, bitrate);
    QCOMPARE(link.clients, clients);
    QCOMPARE(link.noise, -92);
}

// A station without an access point, and modes without a link, show nothing.
void TestWifiLink::withoutALinkNothingIsShown_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("stations");

    QTest::newRow("station not associated") << quint32(NL80211_IFTYPE_STATION) << QByteArray();
    // Here a station reply does arrive, and still nothing may be shown, because the mode decides.
    QTest::newRow("monitor") << quint32(NL80211_IFTYPE_MONITOR)
                             << stationReply(QByteArray::fromHex("a0b1c2d3e4f5"), -50, 540, 0);
}

void TestWifiLink::withoutALinkNothingIsShown()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, stations);

    // The interface reply still names an SSID and a frequency, and the survey entry is marked in
    // use. All of that has to be dropped when the stream ends without a link.
    const QByteArray stream = interfaceReply("stale", 2412, type) + stations + surveyReply(2412, -90, true);
    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QVERIFY(link.ssid.empty());
    // The extra parentheses keep the comma inside the template arguments from splitting the
    // macro's arguments.
    QCOMPARE(link.bssid, (std::array<std::uint8_t, 6> {}));
    QCOMPARE(link.frequency, 0);
    QCOMPARE(link.signal, 0);
    QCOMPARE(link.noise, 0);
}

void TestWifiLink::transmitBitrate_data()
{
    QTest::addColumn<quint16>("bitrate");
    QTest::addColumn<quint32>("bitrate32");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("16-bit only") << quint16(540) << 0u << 540u;
    // Rates are in units of 100 kbit/s. 86670 doesn't fit into 16 bits, whose largest value is
    // 65535, so only the 32-bit attribute can hold it.
    QTest::newRow("both, 32-bit wins") << quint16(65535) << 86670u << 86670u;
    QTest::newRow("32-bit only") << quint16(0) << 24020u << 24020u;
    // Both attributes are left out, and the link's rate stays 0.
    QTest::newRow("none") << quint16(0) << 0u << 0u;
}

void TestWifiLink::transmitBitrate()
{
    QFETCH(quint16, bitrate);
    QFETCH(quint32, bitrate32);
    QFETCH(quint32, expected);

    WifiLink link;
    const QByteArray s = stationReply(QByteArray(6, '\x11'), -40, bitrate, bitrate32);
    QVERIFY(readStationMessage(data(s), size_t(s.size()), link));
    QCOMPARE(link.bitrate, expected);
}

// The entry marked in use wins wherever it comes in the dump; without a
// mark (mac80211_hwsim marks none) the entry on the link's own frequency.
void TestWifiLink::noiseOfTheChannelInUse_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<int>("noise");

    // The unmarked entry at the end has the strongest noise, so neither the last nor the highest
    // value may win by accident.
    QTest::newRow("marked in use") << QList<QByteArray> {surveyReply(2412, -95, false), surveyReply(2437, -89, true),
                                                         surveyReply(2462, -70, false)}
                                   << -89;
    QTest::newRow("none marked: the link's frequency")
        << QList<QByteArray> {surveyReply(2412, -95, false), surveyReply(2437, -92, false),
                              surveyReply(2462, -70, false)}
        << -92;
    // The link is on 2437. Its entry gives -92 first, the marked one replaces that with -88, and
    // the later -91 for 2437 must not replace it again.
    QTest::newRow("the mark beats the frequency, before or after")
        << QList<QByteArray> {surveyReply(2437, -92, false), surveyReply(2442, -88, true),
                              surveyReply(2437, -91, false)}
        << -88;
    QTest::newRow("neither") << QList<QByteArray> {surveyReply(2412, -95, false), surveyReply(2462, -70, false)} << 0;
}

void TestWifiLink::noiseOfTheChannelInUse()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(int, noise);

    WifiLink link;
    // Set before any survey entry is read, because unmarked entries are compared with it.
    link.frequency = 2437;
    for (const QByteArray &m : entries)
        QVERIFY(readSurveyMessage(data(m), size_t(m.size()), link));
    QCOMPARE(link.noise, noise);
}

void TestWifiLink::damagedMessagesAreReadNoFurther_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("signal");

    const QByteArray whole = stationReply(QByteArray(6, '\x22'), -50, 10, 0);
    QTest::newRow("whole") << whole << -50;
    // The two headers take 20 bytes together, so 19 is one byte short.
    QTest::newRow("shorter than its headers") << whole.left(19) << 0;
    // The header claims more than was received: nothing is read.
    QTest::newRow("cut after the headers") << whole.left(40) << 0;

    // An attribute whose length runs past the message ends the walk before it.
    QByteArray overrun = whole;
    // Headers of 16 and 4 bytes, then IFINDEX (8) and MAC (12): STA_INFO's
    // header, length first, is at 40.
    const int staInfo = 40;
    // Confirms the offset before bytes are overwritten there. The type follows the 2-byte length,
    // and on a little-endian machine its low byte comes first.
    QCOMPARE(int(overrun[staInfo + 2]), int(NL80211_ATTR_STA_INFO));
    // On a little-endian machine these two bytes make a length of 32767, far beyond the end of the
    // message.
    overrun[staInfo] = char(0xff);
    overrun[staInfo + 1] = char(0x7f);
    QTest::newRow("attribute longer than the message") << overrun << 0;
    QByteArray tooShort = whole;
    // An attribute's length includes its own 4-byte header, so with 2 the payload size would come
    // out as -2.
    tooShort[staInfo] = 2;
    tooShort[staInfo + 1] = 0;
    QTest::newRow("attribute shorter than its header") << tooShort << 0;
}

void TestWifiLink::damagedMessagesAreReadNoFurther()
{
    QFETCH(QByteArray, message);
    QFETCH(int, signal);

    WifiLink link;
    readStationMessage(data(message), size_t(message.size()), link);
    // The whole message gives -50, which shows that a 0 in the other rows comes from the damage.
    QCOMPARE(link.signal, signal);
}

void TestWifiLink::channelOfFrequency_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("channel");

    QTest::newRow("2.4 GHz channel 1") << 2412 << 1;
    QTest::newRow("2.4 GHz channel 13") << 2472 << 13;
    // Channel 14 is out of step with the others: the 5 MHz rule that gives (2472 - 2407) / 5 = 13
    // doesn't lead to it, so it needs a case of its own.
    QTest::newRow("2.4 GHz channel 14") << 2484 << 14;
    QTest::newRow("5 GHz channel 36") << 5180 << 36;
    QTest::newRow("5 GHz channel 165") << 5825 << 165;
    // The 6 GHz band counts from 5950, so (5955 - 5950) / 5 = 1. The number repeats one from 2.4
    // GHz and doesn't identify the band by itself.
    QTest::newRow("6 GHz channel 1") << 5955 << 1;
    QTest::newRow("6 GHz channel 233") << 7115 << 233;
    QTest::newRow("unknown") << 0 << 0;
    // A frequency outside the three bands gives 0, the same as an unknown one.
    QTest::newRow("60 GHz") << 58320 << 0;
}

void TestWifiLink::channelOfFrequency()
{
    QFETCH(int, frequency);
    QFETCH(int, channel);
    QCOMPARE(channelOf(frequency), channel);
}

void TestWifiLink::rateByteRoundsAndCuts_data()
{
    QTest::addColumn<quint32>("bitrate"); // 100 kbit/s
    QTest::addColumn<int>("byte");        // 500 kbit/s

    // One step of the byte is five units of the rate, so 10 / 5 = 2.
    QTest::newRow("1 Mbit/s") << 10u << 2;
    QTest::newRow("5.5 Mbit/s") << 55u << 11;
    QTest::newRow("6.5 Mbit/s") << 65u << 13;
    QTest::newRow("14.4 Mbit/s, up") << 144u << 29; // 28.8 steps
    QTest::newRow("7.2 Mbit/s, down") << 72u << 14; // 14.4 steps
    // The largest rate that fits without cutting: 1275 / 5 = 255.
    QTest::newRow("127.5 Mbit/s") << 1275u << 255;
    QTest::newRow("866.7 Mbit/s, cut") << 8667u << 255;
    // Adding 2 for rounding in 32 bits would wrap this value around to 1 and give 0 instead of
    // 255.
    QTest::newRow("largest 32-bit") << 4294967295u << 255;
}

void TestWifiLink::rateByteRoundsAndCuts()
{
    QFETCH(quint32, bitrate);
    QFETCH(int, byte);
    QCOMPARE(int(rateByte(bitrate)), byte);
}

// Wi-Fi is recognised by asking nl80211, whose id comes from the generic
// netlink controller's reply (the family's commands and groups around it).
void TestWifiLink::familyIdFromTheControllersReply()
{
    Message m(nlmsg_alloc(), nlmsg_free);
    genlmsg_put(m.get(), 0, 1, GENL_ID_CTRL, 0, 0, CTRL_CMD_NEWFAMILY, 2);
    nla_put_string(m.get(), CTRL_ATTR_FAMILY_NAME, "nl80211");
    nla_put_u16(m.get(), CTRL_ATTR_FAMILY_ID, 0x23);
    nla_put_u32(m.get(), CTRL_ATTR_VERSION, 1);
    nlattr *ops = nla_nest_start(m.get(), CTRL_ATTR_OPS);
    // Inside the nest, the operation id has the same attribute number as the family id outside it.
    // A reader that didn't keep the levels apart could return the command number instead of 0x23.
    nla_put_u32(m.get(), CTRL_ATTR_OP_ID, NL80211_CMD_GET_INTERFACE);
    nla_nest_end(m.get(), ops);
    const QByteArray family = bytesOf(m);
    QCOMPARE(familyIdOfMessage(data(family), size_t(family.size())), 0x23);
    const QByteArray other = interfaceReply("home", 2412);
    // An ordinary nl80211 message doesn't come from the controller, so it yields -1 rather than an
    // id.
    QCOMPARE(familyIdOfMessage(data(other), size_t(other.size())), -1);
    QCOMPARE(familyIdOfMessage(data(family), 19), -1);
}

// There is no Wi-Fi device here; loopback is not one, so the kernel's
// refusal (or a kernel without nl80211) proves that libnl was loaded and
// asked, and that a refusal is an error, never a link.
void TestWifiLink::readerLoadsLibnlAndAsksTheKernel()
{
    QVERIFY(WifiReader::available());
    WifiReader reader;
    WifiLink link;
    // A leftover value, to show that a failed read clears the link instead of leaving old figures
    // on display.
    link.signal = -50;
    std::string error;
    // Index 1 is the loopback interface.
    QVERIFY(!reader.read(1, link, &error));
    QVERIFY2(error.find("nl80211") != std::string::npos, error.c_str());
    QVERIFY2(error.find("cannot be loaded") == std::string::npos, error.c_str());
    QCOMPARE(link.signal, 0);
    // Asking again after a failure opens a fresh socket and fails the same way.
    QVERIFY(!reader.read(1, link, &error));
}

QTEST_APPLESS_MAIN(TestWifiLink)
#include "tst_wifilink.moc"
