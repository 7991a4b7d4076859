#include "genericnetlink.h"
#include "netlinkattributes.h"
#include "wifilink.h"
#include "wifireader.h"

#include <QFile>
#include <QTest>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cerrno>
#include <cstring>
#include <limits>

// The replies are built by a writer of the tests' own, from the kernel's
// netlink layout, independent of the agent's reader: a netlink header, a
// generic netlink header, then attributes padded to four bytes, nested ones
// holding their own.
namespace {

class Reply
{
public:
    Reply(quint16 type, quint8 command, quint16 flags = NLM_F_MULTI, quint32 sequence = 1)
        : type(type)
        , flags(flags)
        , sequence(sequence)
    {
        bytes.resize(NLMSG_HDRLEN);
        const genlmsghdr genl {command, 1, 0};
        bytes.append(reinterpret_cast<const char *>(&genl), GENL_HDRLEN);
    }

    Reply &put(int attribute, const void *payload, int length)
    {
        const nlattr header {quint16(NLA_HDRLEN + length), quint16(attribute)};
        bytes.append(reinterpret_cast<const char *>(&header), NLA_HDRLEN);
        bytes.append(static_cast<const char *>(payload), length);
        bytes.append(QByteArray(NLA_ALIGN(length) - length, '\0'));
        return *this;
    }
    template<typename T> Reply &put(int attribute, T value) { return put(attribute, &value, int(sizeof value)); }
    Reply &put(int attribute, const QByteArray &payload)
    {
        return put(attribute, payload.constData(), int(payload.size()));
    }
    Reply &flag(int attribute) { return put(attribute, nullptr, 0); }
    // A nested attribute: its header now, its length once its content is in.
    int open(int attribute)
    {
        const int at = int(bytes.size());
        put(attribute, nullptr, 0);
        return at;
    }
    void close(int at)
    {
        const quint16 length = quint16(bytes.size() - at);
        bytes.replace(at, int(sizeof length), reinterpret_cast<const char *>(&length), int(sizeof length));
    }

    QByteArray message() const
    {
        QByteArray whole = bytes;
        const nlmsghdr header {quint32(whole.size()), type, flags, sequence, 0};
        std::memcpy(whole.data(), &header, sizeof header);
        return whole;
    }

private:
    quint16 type;
    quint16 flags;
    quint32 sequence;
    QByteArray bytes;
};

// nl80211's family id, as the kernel gives it on some machine.
constexpr quint16 nl80211 = 0x1c;

Reply reply(quint8 command)
{
    Reply m(nl80211, command);
    m.put(NL80211_ATTR_IFINDEX, quint32(3));
    return m;
}

const std::uint8_t *data(const QByteArray &bytes)
{
    return reinterpret_cast<const std::uint8_t *>(bytes.constData());
}

QByteArray interfaceReply(const QByteArray &ssid, quint32 frequency, quint32 type = NL80211_IFTYPE_STATION)
{
    Reply m = reply(NL80211_CMD_NEW_INTERFACE);
    m.put(NL80211_ATTR_IFNAME, QByteArray("wlan0", 6));
    m.put(NL80211_ATTR_IFTYPE, type);
    m.put(NL80211_ATTR_MAC, QByteArray::fromHex("02aabbccddee"));
    m.put(NL80211_ATTR_SSID, ssid);
    m.put(NL80211_ATTR_WIPHY_FREQ, frequency);
    return m.message();
}

QByteArray stationReply(const QByteArray &mac, qint8 signal, quint16 bitrate, quint32 bitrate32)
{
    Reply m = reply(NL80211_CMD_NEW_STATION);
    m.put(NL80211_ATTR_MAC, mac);
    const int info = m.open(NL80211_ATTR_STA_INFO);
    m.put(NL80211_STA_INFO_INACTIVE_TIME, quint32(120));
    m.put(NL80211_STA_INFO_SIGNAL, signal);
    // The receive rate comes first and must not be taken for the transmit rate.
    const int rx = m.open(NL80211_STA_INFO_RX_BITRATE);
    m.put(NL80211_RATE_INFO_BITRATE, quint16(10));
    m.close(rx);
    const int tx = m.open(NL80211_STA_INFO_TX_BITRATE);
    if (bitrate)
        m.put(NL80211_RATE_INFO_BITRATE, bitrate);
    m.put(NL80211_RATE_INFO_MCS, quint8(7));
    if (bitrate32)
        m.put(NL80211_RATE_INFO_BITRATE32, bitrate32);
    m.close(tx);
    m.close(info);
    return m.message();
}

QByteArray surveyReply(quint32 frequency, qint8 noise, bool inUse)
{
    Reply m = reply(NL80211_CMD_NEW_SURVEY_RESULTS);
    const int info = m.open(NL80211_ATTR_SURVEY_INFO);
    m.put(NL80211_SURVEY_INFO_FREQUENCY, frequency);
    m.put(NL80211_SURVEY_INFO_NOISE, noise);
    if (inUse)
        m.flag(NL80211_SURVEY_INFO_IN_USE);
    m.close(info);
    return m.message();
}

// One BSS of a scan dump: its address, its status (-1: none, as for a BSS
// the station is not associated with), and its element lists.
QByteArray scanReply(const QByteArray &bssid, int status, const QByteArray &elements, const QByteArray &beacon = {})
{
    Reply m = reply(NL80211_CMD_NEW_SCAN_RESULTS);
    m.put(NL80211_ATTR_GENERATION, quint32(9));
    const int bss = m.open(NL80211_ATTR_BSS);
    m.put(NL80211_BSS_BSSID, bssid);
    m.put(NL80211_BSS_FREQUENCY, quint32(2437));
    if (!elements.isNull())
        m.put(NL80211_BSS_INFORMATION_ELEMENTS, elements);
    if (!beacon.isNull())
        m.put(NL80211_BSS_BEACON_IES, beacon);
    m.put(NL80211_BSS_SIGNAL_MBM, qint32(-3000));
    if (status >= 0)
        m.put(NL80211_BSS_STATUS, quint32(status));
    m.close(bss);
    return m.message();
}

// An 802.11 element list: the SSID (id 0), then supported rates (id 1).
QByteArray elementsWith(const QByteArray &ssid)
{
    return QByteArray(1, '\0') + char(ssid.size()) + ssid + QByteArray::fromHex("01088c129824b048606c");
}

} // namespace

class TestWifiLink : public QObject
{
    Q_OBJECT

private slots:
    void readsAnAssociatedStation();
    void interfaceMode_data();
    void interfaceMode();
    void transmitBitrate_data();
    void transmitBitrate();
    void stationSsidFromItsAccessPoint_data();
    void stationSsidFromItsAccessPoint();
    void capturedFromRealKernels_data();
    void capturedFromRealKernels();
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
    void requestAsTheKernelReadsIt();
    void answerOfARequest_data();
    void answerOfARequest();
    void readerAsksTheKernel();
};

void TestWifiLink::readsAnAssociatedStation()
{
    WifiLink link;
    const QByteArray latin1Ssid = QByteArray("Caf\xe9-") + QByteArray(27, 'x'); // 32 bytes
    const QByteArray i = interfaceReply(latin1Ssid, 5180);
    QVERIFY(readInterfaceMessage(data(i), size_t(i.size()), link));
    QCOMPARE(QByteArray::fromStdString(link.ssid), latin1Ssid);
    QCOMPARE(link.frequency, 5180);
    QVERIFY(link.mode == WifiLink::Mode::Station);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.ownAddress.data()), 6).toHex(), QByteArray("02aabbccddee"));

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
    QVERIFY(!readScanMessage(data(s), size_t(s.size()), other));
    QVERIFY(other.ssid.empty() && other.signal == 0);
}

// Only a station has an access point to report; the reader asks for the
// station list only then.
void TestWifiLink::interfaceMode_data()
{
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
    link.mode = mode == int(WifiLink::Mode::Station) ? WifiLink::Mode::Other : WifiLink::Mode::Station;
    const QByteArray i = interfaceReply("home", 2437, type);
    QVERIFY(readInterfaceMessage(data(i), size_t(i.size()), link));
    QCOMPARE(int(link.mode), mode);
    QCOMPARE(link.frequency, 2437);
}

// Kernels that leave a station's SSID out of the interface's reply still
// list the access point's beacon in the scan results, marked associated;
// iw link reads it there too.
void TestWifiLink::stationSsidFromItsAccessPoint_data()
{
    QTest::addColumn<QByteArray>("interfaceSsid");
    QTest::addColumn<QByteArrayList>("scan");
    QTest::addColumn<QByteArray>("ssid");

    const QByteArray ap = QByteArray::fromHex("a0b1c2d3e4f5");
    const QByteArray neighbour = QByteArray::fromHex("a0b1c2d3e4f6");
    const int associated = NL80211_BSS_STATUS_ASSOCIATED;
    const QByteArray none;
    QTest::newRow("the associated BSS among others")
        << none
        << QByteArrayList {scanReply(neighbour, -1, elementsWith("next door")),
                           scanReply(ap, associated, elementsWith("home \x01 net"))}
        << QByteArray("home \x01 net");
    QTest::newRow("the interface's own SSID wins")
        << QByteArray("configured") << QByteArrayList {scanReply(ap, associated, elementsWith("beacon"))}
        << QByteArray("configured");
    QTest::newRow("no BSS marked associated")
        << none << QByteArrayList {scanReply(ap, -1, elementsWith("home"))} << QByteArray();
    QTest::newRow("marked associated under another BSSID")
        << none << QByteArrayList {scanReply(neighbour, associated, elementsWith("stale"))} << QByteArray();
    QTest::newRow("only authenticated") << none
                                        << QByteArrayList {scanReply(ap, NL80211_BSS_STATUS_AUTHENTICATED,
                                                                     elementsWith("home"))}
                                        << QByteArray();
    QTest::newRow("hidden in the response, named in the beacon")
        << none << QByteArrayList {scanReply(ap, associated, elementsWith(QByteArray(4, '\0')), elementsWith("home"))}
        << QByteArray("home");
    QTest::newRow("beacon only") << none
                                 << QByteArrayList {scanReply(ap, associated, QByteArray(), elementsWith("home"))}
                                 << QByteArray("home");
    QTest::newRow("SSID element runs past the list")
        << none << QByteArrayList {scanReply(ap, associated, elementsWith("home").left(4))} << QByteArray();
    QTest::newRow("SSID element longer than 32 bytes")
        << none << QByteArrayList {scanReply(ap, associated, elementsWith(QByteArray(33, 'x')))} << QByteArray();
    QTest::newRow("the 32 bytes an SSID may have")
        << none << QByteArrayList {scanReply(ap, associated, elementsWith(QByteArray(32, 'x')))} << QByteArray(32, 'x');
}

void TestWifiLink::stationSsidFromItsAccessPoint()
{
    QFETCH(QByteArray, interfaceSsid);
    QFETCH(QByteArrayList, scan);
    QFETCH(QByteArray, ssid);

    // The scan entries come first: they are matched once the station's
    // entry has named the access point, in whatever order they arrive.
    QByteArray stream = scan.join() + interfaceReply(interfaceSsid, 2437) +
        stationReply(QByteArray::fromHex("a0b1c2d3e4f5"), -45, 650, 0);
    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QCOMPARE(QByteArray::fromStdString(link.ssid), ssid);
    QCOMPARE(link.signal, -45);

    // An access point's beacon never names a station that is not associated.
    stream = interfaceReply(QByteArray(), 2437) + scan.join();
    link = WifiLink();
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QVERIFY(link.ssid.empty());
}

// A station's replies as two kernels sent them in the VM test: x86-64's
// 6.1.0-59 names the SSID in the interface's reply, 32-bit MIPS's 6.1.0-50
// only in the scan results.
void TestWifiLink::capturedFromRealKernels_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<bool>("interfaceNamesIt");

    QTest::newRow("x86-64 station") << QStringLiteral("vm-station") << true;
    QTest::newRow("mipsel station") << QStringLiteral("vm-mipsel-station") << false;
}

void TestWifiLink::capturedFromRealKernels()
{
    QFETCH(QString, capture);
    QFETCH(bool, interfaceNamesIt);

    QFile file(QStringLiteral(NL80211_CAPTURES "/") + capture);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray stream = file.readAll();

    WifiLink interfaceOnly;
    forEachMessage(data(stream), size_t(stream.size()), [&](const std::uint8_t *message, std::size_t length) {
        readInterfaceMessage(message, length, interfaceOnly);
    });
    QCOMPARE(!interfaceOnly.ssid.empty(), interfaceNamesIt);

    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QVERIFY(link.mode == WifiLink::Mode::Station);
    QCOMPARE(QByteArray::fromStdString(link.ssid), QByteArray("tobrix vm"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.bssid.data()), 6).toHex(), QByteArray("020000000000"));
    QCOMPARE(channelOf(link.frequency), 6);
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
    QTest::newRow("weakest of three, either order")
        << QList<QByteArray> {stationReply(a, -40, 65, 0), stationReply(b, -71, 1300, 0), stationReply(c, -55, 540, 0)}
        << -71 << 65u << 3;
    QTest::newRow("a client not yet measured counts, but not as 0")
        << QList<QByteArray> {stationReply(a, 0, 0, 0), stationReply(b, -62, 240, 0)} << -62 << 240u << 2;
}

void TestWifiLink::accessPointReportsItself()
{
    QFETCH(QList<QByteArray>, stations);
    QFETCH(int, signal);
    QFETCH(quint32, bitrate);
    QFETCH(int, clients);

    QByteArray stream = surveyReply(2437, -92, false) + interfaceReply("home-ap", 2437, NL80211_IFTYPE_AP);
    for (const QByteArray &s : stations)
        stream += s;
    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QCOMPARE(QByteArray::fromStdString(link.ssid), QByteArray("home-ap"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(link.bssid.data()), 6).toHex(), QByteArray("02aabbccddee"));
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
    QTest::newRow("monitor") << quint32(NL80211_IFTYPE_MONITOR)
                             << stationReply(QByteArray::fromHex("a0b1c2d3e4f5"), -50, 540, 0);
}

void TestWifiLink::withoutALinkNothingIsShown()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, stations);

    const QByteArray stream = interfaceReply("stale", 2412, type) + stations + surveyReply(2412, -90, true);
    WifiLink link;
    readNl80211Stream(data(stream), size_t(stream.size()), link);
    QVERIFY(link.ssid.empty());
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
    QTest::newRow("both, 32-bit wins") << quint16(65535) << 86670u << 86670u;
    QTest::newRow("32-bit only") << quint16(0) << 24020u << 24020u;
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

    QTest::newRow("marked in use") << QList<QByteArray> {surveyReply(2412, -95, false), surveyReply(2437, -89, true),
                                                         surveyReply(2462, -70, false)}
                                   << -89;
    QTest::newRow("none marked: the link's frequency")
        << QList<QByteArray> {surveyReply(2412, -95, false), surveyReply(2437, -92, false),
                              surveyReply(2462, -70, false)}
        << -92;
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
    QTest::newRow("shorter than its headers") << whole.left(19) << 0;
    // The header claims more than was received: nothing is read.
    QTest::newRow("cut after the headers") << whole.left(40) << 0;

    // An attribute whose length runs past the message ends the walk before it.
    QByteArray overrun = whole;
    // Headers of 16 and 4 bytes, then IFINDEX (8) and MAC (12): STA_INFO's
    // header, length first, is at 40.
    const int staInfo = 40;
    QCOMPARE(int(overrun[staInfo + 2]), int(NL80211_ATTR_STA_INFO));
    overrun[staInfo] = char(0xff);
    overrun[staInfo + 1] = char(0x7f);
    QTest::newRow("attribute longer than the message") << overrun << 0;
    QByteArray tooShort = whole;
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
    QCOMPARE(link.signal, signal);
}

void TestWifiLink::channelOfFrequency_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("channel");

    QTest::newRow("2.4 GHz channel 1") << 2412 << 1;
    QTest::newRow("2.4 GHz channel 13") << 2472 << 13;
    QTest::newRow("2.4 GHz channel 14") << 2484 << 14;
    QTest::newRow("5 GHz channel 36") << 5180 << 36;
    QTest::newRow("5 GHz channel 165") << 5825 << 165;
    QTest::newRow("6 GHz channel 1") << 5955 << 1;
    QTest::newRow("6 GHz channel 233") << 7115 << 233;
    QTest::newRow("unknown") << 0 << 0;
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

    QTest::newRow("1 Mbit/s") << 10u << 2;
    QTest::newRow("5.5 Mbit/s") << 55u << 11;
    QTest::newRow("6.5 Mbit/s") << 65u << 13;
    QTest::newRow("14.4 Mbit/s, up") << 144u << 29; // 28.8 steps
    QTest::newRow("7.2 Mbit/s, down") << 72u << 14; // 14.4 steps
    QTest::newRow("127.5 Mbit/s") << 1275u << 255;
    QTest::newRow("866.7 Mbit/s, cut") << 8667u << 255;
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
    Reply m(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY, 0);
    m.put(CTRL_ATTR_FAMILY_NAME, QByteArray("nl80211", 8));
    m.put(CTRL_ATTR_FAMILY_ID, quint16(0x23));
    m.put(CTRL_ATTR_VERSION, quint32(1));
    const int ops = m.open(CTRL_ATTR_OPS);
    m.put(CTRL_ATTR_OP_ID, quint32(NL80211_CMD_GET_INTERFACE));
    m.close(ops);
    const QByteArray family = m.message();
    QCOMPARE(familyIdOfMessage(data(family), size_t(family.size())), 0x23);
    const QByteArray other = interfaceReply("home", 2412);
    QCOMPARE(familyIdOfMessage(data(other), size_t(other.size())), -1);
    QCOMPARE(familyIdOfMessage(data(family), 19), -1);
}

// The request is the header, the generic netlink header of version 1 and
// the one attribute, as the tests' writer lays them out.
void TestWifiLink::requestAsTheKernelReadsIt()
{
    const quint32 index = 3;
    const auto request = genericNetlinkRequest(nl80211, NLM_F_REQUEST | NLM_F_DUMP, 7, NL80211_CMD_GET_STATION,
                                               NL80211_ATTR_IFINDEX, &index, sizeof index);
    Reply expected(nl80211, NL80211_CMD_GET_STATION, NLM_F_REQUEST | NLM_F_DUMP, 7);
    expected.put(NL80211_ATTR_IFINDEX, index);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(request.data()), int(request.size())), expected.message());
    const char name[] = "nl80211";
    const auto padded = genericNetlinkRequest(GENL_ID_CTRL, NLM_F_REQUEST, 1, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME,
                                              name, sizeof name);
    Reply family(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, 1);
    family.put(CTRL_ATTR_FAMILY_NAME, QByteArray(name, sizeof name));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(padded.data()), int(padded.size())), family.message());
}

namespace {

// A control message of the netlink layer itself: NLMSG_ERROR carries the
// negated errno (0 acknowledges), NLMSG_DONE ends a dump.
QByteArray control(quint16 type, quint32 sequence, int negated = 0, quint16 flags = 0)
{
    QByteArray bytes(NLMSG_HDRLEN, '\0');
    bytes.append(reinterpret_cast<const char *>(&negated), sizeof negated);
    const nlmsghdr header {quint32(bytes.size()), type, flags, sequence, 0};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

QByteArray entry(quint32 sequence, quint16 flags = NLM_F_MULTI)
{
    Reply m(nl80211, NL80211_CMD_NEW_STATION, flags, sequence);
    m.put(NL80211_ATTR_IFINDEX, quint32(3));
    return m.message();
}

} // namespace

// The answer to request 7, fed datagram by datagram as the socket reads
// them: how far it is, and how many replies were handed on.
void TestWifiLink::answerOfARequest_data()
{
    QTest::addColumn<QByteArrayList>("datagrams");
    QTest::addColumn<bool>("dump");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("replies");

    const int more = int(ReplyProgress::State::More);
    const int done = int(ReplyProgress::State::Done);
    const int failed = int(ReplyProgress::State::Failed);
    QTest::newRow("one reply answers a request") << QByteArrayList {entry(7, 0)} << false << done << 0 << 1;
    QTest::newRow("another request's reply is skipped")
        << QByteArrayList {entry(6, 0) + entry(7, 0)} << false << done << 0 << 1;
    QTest::newRow("error reply") << QByteArrayList {control(NLMSG_ERROR, 7, -ENODEV)} << false << failed << ENODEV << 0;
    QTest::newRow("acknowledgement") << QByteArrayList {control(NLMSG_ERROR, 7)} << false << done << 0 << 0;
    // A message must be at least its header: a header cut to 16 bytes with
    // its length field fixed up.
    QByteArray shortError = control(NLMSG_ERROR, 7).left(NLMSG_HDRLEN);
    shortError[0] = char(NLMSG_HDRLEN);
    QTest::newRow("error reply of only a header") << QByteArrayList {shortError} << false << failed << EPROTO << 0;
    QTest::newRow("errno out of range") << QByteArrayList {control(NLMSG_ERROR, 7, std::numeric_limits<int>::min())}
                                        << false << failed << EPROTO << 0;
    QTest::newRow("dump goes on past a datagram")
        << QByteArrayList {entry(7) + entry(7), entry(7)} << true << more << 0 << 3;
    QTest::newRow("dump ends at done") << QByteArrayList {entry(7) + entry(7), entry(7) + control(NLMSG_DONE, 7)}
                                       << true << done << 0 << 3;
    QTest::newRow("nothing after the end is read")
        << QByteArrayList {entry(7) + control(NLMSG_DONE, 7) + entry(7)} << true << done << 0 << 1;
    QTest::newRow("dump interrupted") << QByteArrayList {entry(7, NLM_F_MULTI | NLM_F_DUMP_INTR),
                                                         control(NLMSG_DONE, 7)}
                                      << true << failed << EAGAIN << 1;
    QTest::newRow("dump refused") << QByteArrayList {control(NLMSG_ERROR, 7, -EOPNOTSUPP)} << true << failed
                                  << EOPNOTSUPP << 0;
    QByteArray overlong = entry(7, 0);
    overlong[0] = char(overlong.size() + 4);
    QTest::newRow("message longer than the datagram") << QByteArrayList {overlong} << false << more << 0 << 0;
    QTest::newRow("empty datagram") << QByteArrayList {QByteArray()} << false << more << 0 << 0;
}

void TestWifiLink::answerOfARequest()
{
    QFETCH(QByteArrayList, datagrams);
    QFETCH(bool, dump);
    QFETCH(int, state);
    QFETCH(int, error);
    QFETCH(int, replies);

    ReplyProgress progress;
    int seen = 0;
    for (const QByteArray &datagram : datagrams)
        readReplyDatagram(
            data(datagram), size_t(datagram.size()), 7, dump,
            [&](const std::uint8_t *message, std::size_t size) {
                WifiLink link;
                QVERIFY(readStationMessage(message, size, link));
                ++seen;
            },
            progress);
    QCOMPARE(int(progress.state), state);
    QCOMPARE(progress.error, error);
    QCOMPARE(seen, replies);
}

// There is no Wi-Fi device here; loopback is not one, so the kernel's
// refusal (or a kernel without nl80211) proves that the kernel was asked,
// and that a refusal is an error, never a link.
void TestWifiLink::readerAsksTheKernel()
{
    WifiReader reader;
    WifiLink link;
    link.signal = -50;
    std::string error;
    QVERIFY(!reader.read(1, link, &error));
    QVERIFY2(error.find("nl80211") != std::string::npos, error.c_str());
    QCOMPARE(link.signal, 0);
    // Asking again after a failure opens a fresh socket and fails the same way.
    QVERIFY(!reader.read(1, link, &error));
}

QTEST_APPLESS_MAIN(TestWifiLink)
#include "tst_wifilink.moc"
