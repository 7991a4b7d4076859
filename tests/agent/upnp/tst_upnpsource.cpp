// The UPnP source's logic with scripted gateway answers in place of the
// network: the strict reading of the replies, the counters (32 or 64 bits)
// carried past wraps and restarts, the faults, and the subnet rule for SSDP answers.
#include "faultlog.h"
#include "gatewaycounters.h"
#include "gatewaydescription.h"
#include "gatewayreading.h"
#include "lansubnets.h"
#include "statewords.h"
#include "trafficmeter.h"
#include "upnpsource.h"

#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(GatewayReading::Fault)

namespace {

constexpr qint64 second = 1000000000;

// A SOAP reply as gateways send it, the value element inside the action's
// response element.
std::string reply(const char *action, const std::string &elements)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        std::string(action) + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + elements +
        "</u:" + action + "Response></s:Body></s:Envelope>\r\n";
}

std::string element(const char *name, const std::string &value)
{
    return "<" + std::string(name) + ">" + value + "</" + name + ">";
}

std::string soapFault(const char *code)
{
    return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                       "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>") +
        code +
        "</errorCode><errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault>"
        "</s:Body></s:Envelope>";
}

GatewayAnswers answers(const std::string &rx, const std::string &tx, const std::string &uptime = "100",
                       const std::string &status = "Connected")
{
    GatewayAnswers a;
    a.bytesReceived = reply("GetTotalBytesReceived", element("NewTotalBytesReceived", rx));
    a.bytesSent = reply("GetTotalBytesSent", element("NewTotalBytesSent", tx));
    a.statusInfo = reply("GetStatusInfo",
                         element("NewConnectionStatus", status) + element("NewLastConnectionError", "ERROR_NONE") +
                             element("NewUptime", uptime));
    a.externalIP = reply("GetExternalIPAddress", element("NewExternalIPAddress", "81.2.3.1"));
    return a;
}

GatewayPoll answered(GatewayAnswers a, const char *udn = "uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b")
{
    GatewayPoll poll;
    poll.found = true;
    poll.udn = udn;
    poll.location = "http://192.168.77.1:5000/rootDesc.xml";
    poll.answers = std::move(a);
    return poll;
}

GatewayPoll counters(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime)
{
    return answered(answers(std::to_string(rx), std::to_string(tx), std::to_string(uptime)));
}

// Hands out the polls of a script in turn, then nothing found.
class ScriptedGateway : public GatewayClient
{
public:
    explicit ScriptedGateway(std::deque<GatewayPoll> script)
        : script(std::move(script))
    { }
    GatewayPoll poll() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (script.empty())
            return GatewayPoll();
        GatewayPoll next = std::move(script.front());
        script.pop_front();
        // A second apart, as the agent polls.
        ++polls;
        if (next.readAtNanoseconds == 0)
            next.readAtNanoseconds = polls * second;
        return next;
    }

private:
    std::mutex mutex;
    std::deque<GatewayPoll> script;
    qint64 polls = 0;
};

// The source and the shared meter as the agent joins them, one reading a
// second; the log goes to a temporary file whose lines the test counts.
struct Run
{
    explicit Run(std::deque<GatewayPoll> script)
        : file(std::tmpfile())
        , log(file)
        , source(std::make_unique<ScriptedGateway>(std::move(script)), "auto", log, 5 * second)
    { }
    ~Run() { std::fclose(file); }

    StatusReport next()
    {
        StatusReport report;
        SourceReading reading = source.read(report);
        if (!meter && !source.key().empty()) {
            const bool resumes = saved && source.resume(*saved, wall, reading.counters);
            meter.emplace(source.key(), source.bootId(), saved, source.countersSince(), resumes);
        }
        ++seconds;
        if (meter && (reading.counters || reading.unreadMeansDown))
            meter->measure(reading.counters, seconds * second, wall, report);
        else if (meter)
            meter->hold(wall, report);
        if (meter)
            meter->setCountersNote(source.countersNote());
        if (!reading.state.empty())
            report.state = reading.state;
        return report;
    }

    QStringList lines() const
    {
        std::fflush(file);
        std::rewind(file);
        QStringList all;
        char line[512];
        while (std::fgets(line, sizeof line, file))
            all << QString::fromUtf8(line).trimmed();
        return all;
    }

    std::FILE *file;
    FaultLog log;
    UpnpSource source;
    std::optional<TrafficMeter> meter;
    std::optional<SavedState> saved; // what the state file held at the start
    std::time_t wall = 1766000000;   // the wall clock, as the meter and resume() are given it
    qint64 seconds = 0;
};

// A script of readings, "counter uptime seconds [64]": the received
// counter as the gateway prints it (the sent one the same), the uptime, the
// seconds since the reading before, and 64 for AVM's 64-bit totals.
std::deque<GatewayPoll> script(const QStringList &readings)
{
    std::deque<GatewayPoll> polls;
    qint64 at = 0;
    for (const QString &line : readings) {
        const QStringList fields = line.split(' ');
        at += fields[2].toLongLong() * second;
        const std::string value = fields[0].toStdString();
        GatewayAnswers a = answers(value, value, fields[1].toStdString());
        if (fields.value(3) == "64")
            a.addonInfos = reply("GetAddonInfos",
                                 element("NewX_AVM_DE_TotalBytesReceived64", value) +
                                     element("NewX_AVM_DE_TotalBytesSent64", value));
        GatewayPoll poll = answered(a);
        poll.readAtNanoseconds = at + 1;
        polls.push_back(poll);
    }
    return polls;
}

} // namespace

class TestUpnpSource : public QObject
{
    Q_OBJECT

private slots:
    void readsRepliesStrictly_data();
    void readsRepliesStrictly();
    void readsAvmAddonInfos_data();
    void readsAvmAddonInfos();
    void showsTheGatewaysOwnRatesWhereTheyAgree_data();
    void showsTheGatewaysOwnRatesWhereTheyAgree();
    void readsLinkProperties_data();
    void readsLinkProperties();
    void carriesTheUptimeForward_data();
    void carriesTheUptimeForward();
    void findsEachConnectionService_data();
    void findsEachConnectionService();
    void choosesTheConnectedService_data();
    void choosesTheConnectedService();
    void textsAreCutAndCleaned();
    void countersCarryPastWrapsAndRestarts();
    void countingRules_data();
    void countingRules();
    void carriesTheGapWhileStopped_data();
    void carriesTheGapWhileStopped();
    void stuckCountersAreSaidOnce();
    void anotherPlaceIsANewStart();
    void reconnectStartsTheSessionOnly();
    void faultsHoldTheVolumesAndSayItOnce();
    void anotherGatewayIsCountedApart();
    void aStalledGatewayHoldsNoReportUp();
    void followsOnlyUrlsInsideTheSubnets_data();
    void followsOnlyUrlsInsideTheSubnets();
    void namesTheBoxBeyondItsUdn();
    void udnsThatFitAStateFile_data();
    void udnsThatFitAStateFile();
};

void TestUpnpSource::readsRepliesStrictly_data()
{
    QTest::addColumn<std::string>("rx");
    QTest::addColumn<std::string>("uptime");
    QTest::addColumn<GatewayReading::Fault>("fault");
    QTest::addColumn<quint64>("rxCounter");

    // The totals are ui4 in the IGD, but miniupnpd without UPNP_STRICT
    // sends the kernel's 64-bit count: both are counters; the uptime stays
    // ui4.
    using F = GatewayReading::Fault;
    const std::string one("1");
    QTest::newRow("plain") << std::string("1042768") << std::string("56") << F::None << quint64(1042768);
    QTest::newRow("zero") << std::string("0") << std::string("0") << F::None << quint64(0);
    QTest::newRow("2^32 - 1") << std::string("4294967295") << one << F::None << quint64(4294967295u);
    QTest::newRow("2^32") << std::string("4294967296") << one << F::None << quint64(4294967296u);
    QTest::newRow("miniupnpd's 64-bit total") << std::string("4505318922") << one << F::None << quint64(4505318922u);
    QTest::newRow("2^64 - 1") << std::string("18446744073709551615") << one << F::None
                              << quint64(18446744073709551615u);
    QTest::newRow("2^64") << std::string("18446744073709551616") << one << F::Garbage << quint64(0);
    QTest::newRow("20 digits beyond 64 bits") << std::string("99999999999999999999") << one << F::Garbage << quint64(0);
    QTest::newRow("21 digits") << std::string("100000000000000000000") << one << F::Garbage << quint64(0);
    // A 32-bit counter printed as a signed number: the bits it stands for.
    QTest::newRow("signed past 2^31") << std::string("-531985522") << one << F::None << quint64(3762981774u);
    QTest::newRow("signed -1") << std::string("-1") << one << F::None << quint64(4294967295u);
    QTest::newRow("signed -2^31") << std::string("-2147483648") << one << F::None << quint64(2147483648u);
    QTest::newRow("signed below -2^31") << std::string("-2147483649") << one << F::Garbage << quint64(0);
    QTest::newRow("minus zero") << std::string("-0") << one << F::Garbage << quint64(0);
    QTest::newRow("minus alone") << std::string("-") << one << F::Garbage << quint64(0);
    QTest::newRow("NUL inside") << std::string("5\0"
                                               "1",
                                               3)
                                << one << F::Garbage << quint64(0);
    QTest::newRow("character reference") << std::string("&#52;2") << one << F::None << quint64(42);
    QTest::newRow("plus") << std::string("+5") << one << F::Garbage << quint64(0);
    QTest::newRow("space around") << std::string(" 5") << one << F::Garbage << quint64(0);
    QTest::newRow("hex") << std::string("0x10") << one << F::Garbage << quint64(0);
    QTest::newRow("exponent") << std::string("1e6") << one << F::Garbage << quint64(0);
    QTest::newRow("empty") << std::string("") << one << F::Garbage << quint64(0);
    QTest::newRow("uptime not a number") << std::string("5") << std::string("12s") << F::Garbage << quint64(0);
    QTest::newRow("uptime beyond 32 bits") << std::string("5") << std::string("9999999999") << F::Garbage << quint64(0);
    QTest::newRow("uptime 2^32") << std::string("5") << std::string("4294967296") << F::Garbage << quint64(0);
}

void TestUpnpSource::readsRepliesStrictly()
{
    QFETCH(std::string, rx);
    QFETCH(std::string, uptime);
    QFETCH(GatewayReading::Fault, fault);
    QFETCH(quint64, rxCounter);

    const GatewayReading reading = readGatewayAnswers(answers(rx, "77", uptime));
    QCOMPARE(reading.fault, fault);
    QCOMPARE(quint64(reading.rxCounter), rxCounter);
    if (fault == GatewayReading::Fault::None) {
        QCOMPARE(quint64(reading.txCounter), quint64(77));
        QCOMPARE(reading.link, GatewayLink::Connected);
        QCOMPARE(reading.uptime, quint32(std::stoul(uptime)));
        QVERIFY(reading.address);
        QCOMPARE(int((*reading.address)[0]), 81);
    } else {
        QCOMPARE(gatewayStateWord(reading), gatewayFaultState);
        QVERIFY(!reading.faultDetail.empty());
    }

    // The other ways a poll fails, each with its own word.
    GatewayAnswers silent = answers("5", "5");
    silent.bytesSent.reset();
    QCOMPARE(gatewayStateWord(readGatewayAnswers(silent)), noAnswerState);
    GatewayAnswers refused = answers("5", "5");
    refused.statusInfo = soapFault("401");
    const GatewayReading refusal = readGatewayAnswers(refused);
    QCOMPARE(refusal.fault, GatewayReading::Fault::Refused);
    QVERIFY(refusal.faultDetail.find("401") != std::string::npos);
    GatewayAnswers html = answers("5", "5");
    html.bytesReceived = "<html><body>404 Not Found</body></html>";
    QCOMPARE(readGatewayAnswers(html).fault, GatewayReading::Fault::Garbage);
}

// AVM's GetAddonInfos: both totals in one reply, 64 bits wide, beside the
// 32-bit ones of the same reply and the gateway's own rates.
namespace {
std::string addonInfos(const std::string &rx64, const std::string &tx64, const std::string &rxRate = "1148054",
                       const std::string &txRate = "79128")
{
    return reply("GetAddonInfos",
                 element("NewByteSendRate", txRate) + element("NewByteReceiveRate", rxRate) +
                     element("NewPacketSendRate", "52") + element("NewPacketReceiveRate", "791") +
                     element("NewTotalBytesSent", "615295140") + element("NewTotalBytesReceived", "217715745") +
                     element("NewAutoDisconnectTime", "0") + element("NewIdleDisconnectTime", "1") +
                     element("NewDNSServer1", "217.237.150.51") + element("NewDNSServer2", "217.237.148.22") +
                     element("NewX_AVM_DE_TotalBytesSent64", tx64) + element("NewX_AVM_DE_TotalBytesReceived64", rx64));
}
} // namespace

void TestUpnpSource::readsAvmAddonInfos_data()
{
    QTest::addColumn<std::string>("addon");
    QTest::addColumn<GatewayReading::Fault>("fault");
    QTest::addColumn<quint64>("rx");
    QTest::addColumn<quint64>("tx");
    QTest::addColumn<qint64>("rxRate"); // -1: none
    QTest::addColumn<qint64>("txRate");

    using F = GatewayReading::Fault;
    QTest::newRow("FRITZ!Box, 64-bit totals beside wrapped 32-bit ones")
        << addonInfos("197786211361", "30680066212") << F::None << quint64(197786211361u) << quint64(30680066212u)
        << qint64(1148054) << qint64(79128);
    QTest::newRow("2^64 - 1") << addonInfos("18446744073709551615", "0") << F::None << quint64(18446744073709551615u)
                              << quint64(0) << qint64(1148054) << qint64(79128);
    QTest::newRow("rate beyond ui4 left out")
        << addonInfos("5", "6", "4294967296", "-1") << F::None << quint64(5) << quint64(6) << qint64(-1) << qint64(-1);
    QTest::newRow("signed total") << addonInfos("-531985522", "6") << F::Garbage << quint64(0) << quint64(0)
                                  << qint64(-1) << qint64(-1);
    QTest::newRow("2^64") << addonInfos("5", "18446744073709551616") << F::Garbage << quint64(0) << quint64(0)
                          << qint64(-1) << qint64(-1);
    QTest::newRow("without the 64-bit totals")
        << reply("GetAddonInfos", element("NewTotalBytesSent", "6") + element("NewTotalBytesReceived", "5"))
        << F::Garbage << quint64(0) << quint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("refused") << soapFault("401") << F::Refused << quint64(0) << quint64(0) << qint64(-1) << qint64(-1);
}

void TestUpnpSource::readsAvmAddonInfos()
{
    QFETCH(std::string, addon);
    QFETCH(GatewayReading::Fault, fault);
    QFETCH(quint64, rx);
    QFETCH(quint64, tx);
    QFETCH(qint64, rxRate);
    QFETCH(qint64, txRate);

    // The two requests it replaces are not asked; were they, the addon
    // reply would still decide.
    GatewayAnswers a = answers("1", "2");
    a.bytesReceived.reset();
    a.bytesSent.reset();
    a.addonInfos = addon;
    const GatewayReading reading = readGatewayAnswers(a);
    QCOMPARE(reading.fault, fault);
    QCOMPARE(quint64(reading.rxCounter), rx);
    QCOMPARE(quint64(reading.txCounter), tx);
    QCOMPARE(reading.wideTotals, fault == GatewayReading::Fault::None);
    QCOMPARE(reading.gatewayRxRate ? qint64(*reading.gatewayRxRate) : -1, rxRate);
    QCOMPARE(reading.gatewayTxRate ? qint64(*reading.gatewayTxRate) : -1, txRate);
    if (fault != GatewayReading::Fault::None)
        QVERIFY(reading.faultDetail.find("GetAddonInfos") != std::string::npos);

    // Without it, the two requests as before: 32-bit totals, no rates.
    const GatewayReading plain = readGatewayAnswers(answers("5", "6"));
    QVERIFY(!plain.wideTotals);
    QVERIFY(!plain.gatewayRxRate && !plain.gatewayTxRate);
}

// AVM's own rates are shown where they tell of the traffic the counters'
// steps over the last seconds show; otherwise the steps' rate is. Six
// readings a second apart, the counters growing by step bytes each.
void TestUpnpSource::showsTheGatewaysOwnRatesWhereTheyAgree_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("own");
    QTest::addColumn<QList<uint>>("shown"); // the rates of the readings after the first

    QTest::newRow("agreeing") << 100000 << 110000 << QList<uint> {110000, 110000, 110000, 110000, 110000};
    QTest::newRow("far above the steps") << 100000 << 500000 << QList<uint> {100000, 100000, 100000, 100000, 100000};
    QTest::newRow("far below the steps") << 100000 << 20000 << QList<uint> {100000, 100000, 100000, 100000, 100000};
    QTest::newRow("idle, a trickle") << 0 << 3000 << QList<uint> {3000, 3000, 3000, 3000, 3000};
}

void TestUpnpSource::showsTheGatewaysOwnRatesWhereTheyAgree()
{
    QFETCH(int, step);
    QFETCH(int, own);
    QFETCH(QList<uint>, shown);

    std::deque<GatewayPoll> polls;
    for (int i = 0; i < 6; ++i) {
        const std::string total = std::to_string(5000000000 + std::uint64_t(i) * std::uint64_t(step));
        GatewayAnswers a = answers("1", "2", std::to_string(100 + i));
        a.addonInfos = addonInfos(total, total, std::to_string(own), std::to_string(own));
        polls.push_back(answered(a));
    }
    Run run(polls);
    run.next();
    QList<uint> rx, tx;
    for (int i = 1; i < 6; ++i) {
        const StatusReport report = run.next();
        rx << report.currentRxRate;
        tx << report.currentTxRate;
    }
    QCOMPARE(rx, shown);
    QCOMPARE(tx, shown);
}

// GetCommonLinkProperties: the line's most in bits per second, as bytes
// per second; anything unusable leaves the limit unknown (0), never the
// reading.
void TestUpnpSource::readsLinkProperties_data()
{
    QTest::addColumn<std::string>("properties");
    QTest::addColumn<quint64>("rxLimit");
    QTest::addColumn<quint64>("txLimit");

    const auto link = [](const std::string &down, const std::string &up) {
        return reply("GetCommonLinkProperties",
                     element("NewWANAccessType", "DSL") + element("NewLayer1UpstreamMaxBitRate", up) +
                         element("NewLayer1DownstreamMaxBitRate", down) + element("NewPhysicalLinkStatus", "Up"));
    };
    QTest::newRow("VDSL 250/40") << link("250000000", "40000000") << quint64(31250000) << quint64(5000000);
    QTest::newRow("not a multiple of 8") << link("1000001", "7") << quint64(125000) << quint64(0);
    QTest::newRow("10 Gbit/s, beyond ui4")
        << link("10000000000", "10000000000") << quint64(1250000000) << quint64(1250000000);
    QTest::newRow("signed") << link("-8", "800") << quint64(0) << quint64(100);
    QTest::newRow("empty") << link("", "") << quint64(0) << quint64(0);
    QTest::newRow("refused") << soapFault("401") << quint64(0) << quint64(0);
}

void TestUpnpSource::readsLinkProperties()
{
    QFETCH(std::string, properties);
    QFETCH(quint64, rxLimit);
    QFETCH(quint64, txLimit);

    GatewayAnswers a = answers("5", "6");
    a.linkProperties = properties;
    const GatewayReading reading = readGatewayAnswers(a);
    QCOMPARE(reading.fault, GatewayReading::Fault::None);
    QCOMPARE(quint64(reading.linkRxLimit), rxLimit);
    QCOMPARE(quint64(reading.linkTxLimit), txLimit);
    QCOMPARE(quint64(reading.rxCounter), quint64(5));
}

// A status asked some polls ago: a connected link's uptime goes on by that
// age, a second short, so that the next fresh reply never reads as going
// back (a new connection).
void TestUpnpSource::carriesTheUptimeForward_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<quint32>("uptime");

    QTest::newRow("fresh") << "Connected" << qint64(0) << 1000u;
    QTest::newRow("within the second") << "Connected" << second / 2 << 1000u;
    QTest::newRow("1.9 s") << "Connected" << second * 19 / 10 << 1000u;
    QTest::newRow("9.5 s") << "Connected" << second * 95 / 10 << 1008u;
    QTest::newRow("disconnected: nothing goes on") << "Disconnected" << second * 95 / 10 << 1000u;
    QTest::newRow("at the top of ui4") << "Connected" << second * 4294967295 << 4294967295u;
}

void TestUpnpSource::carriesTheUptimeForward()
{
    QFETCH(QString, status);
    QFETCH(qint64, age);
    QFETCH(quint32, uptime);
    const GatewayReading reading = readGatewayAnswers(answers("5", "6", "1000", status.toStdString()), age);
    QCOMPARE(reading.fault, GatewayReading::Fault::None);
    QCOMPARE(reading.uptime, uptime);
}

// Root descriptions as routers list their services: each connection
// service with the counters of its own WAN device, in the description's
// order, its URLs resolved as miniupnpc resolves them.
namespace {
std::string service(const char *type, const std::string &control)
{
    return std::string("<service><serviceType>") + type +
        "</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>"
        "<controlURL>" +
        control + "</controlURL><eventSubURL>/ev</eventSubURL><SCPDURL>/x.xml</SCPDURL></service>";
}

std::string device(const char *type, const std::string &services, const std::string &devices = std::string())
{
    return std::string("<device><deviceType>") + type +
        "</deviceType><friendlyName>x</friendlyName>"
        "<UDN>uuid:75802409-bccb-40e7-8e6c-fa095ecce13e</UDN><serviceList>" +
        services + "</serviceList>" + (devices.empty() ? std::string() : "<deviceList>" + devices + "</deviceList>") +
        "</device>";
}

std::string wanDevice(const std::string &cif, const std::string &connections)
{
    return device("urn:schemas-upnp-org:device:WANDevice:1",
                  service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", cif),
                  device("urn:schemas-upnp-org:device:WANConnectionDevice:1", connections));
}

std::string rootDescription(const std::string &wanDevices, const std::string &urlBase = std::string())
{
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion>" +
        (urlBase.empty() ? std::string() : "<URLBase>" + urlBase + "</URLBase>") +
        device("urn:schemas-upnp-org:device:InternetGatewayDevice:1",
               service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f"), wanDevices) +
        "</root>";
}

const char ip1[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char ppp1[] = "urn:schemas-upnp-org:service:WANPPPConnection:1";
} // namespace

void TestUpnpSource::findsEachConnectionService_data()
{
    QTest::addColumn<std::string>("xml");
    QTest::addColumn<QStringList>("expected"); // "counters URL > control URL type", in order

    const std::string location = "http://192.168.178.1:49000/igddesc.xml";
    QTest::newRow("one WANIPConnection")
        << rootDescription(wanDevice("/cif", service(ip1, "/ip")))
        << QStringList {"http://192.168.178.1:49000/cif > http://192.168.178.1:49000/ip WANIPConnection:1"};
    QTest::newRow("an idle IP service before the PPPoE line's")
        << rootDescription(
               wanDevice("/igdupnp/control/WANCommonIFC1",
                         service(ip1, "/igdupnp/control/WANIPConn1") + service(ppp1, "/igdupnp/control/WANPPPConn1")))
        << QStringList {"http://192.168.178.1:49000/igdupnp/control/WANCommonIFC1 > "
                        "http://192.168.178.1:49000/igdupnp/control/WANIPConn1 WANIPConnection:1",
                        "http://192.168.178.1:49000/igdupnp/control/WANCommonIFC1 > "
                        "http://192.168.178.1:49000/igdupnp/control/WANPPPConn1 WANPPPConnection:1"};
    QTest::newRow("two WAN devices, each its own counters")
        << rootDescription(wanDevice("/dsl/cif", service(ppp1, "/dsl/ppp")) +
                           wanDevice("/lte/cif", service(ip1, "/lte/ip")))
        << QStringList {"http://192.168.178.1:49000/dsl/cif > http://192.168.178.1:49000/dsl/ppp WANPPPConnection:1",
                        "http://192.168.178.1:49000/lte/cif > http://192.168.178.1:49000/lte/ip WANIPConnection:1"};
    QTest::newRow("IGD:2 with URLBase")
        << rootDescription(
               wanDevice("ctl/CmnIfCfg", service("urn:schemas-upnp-org:service:WANIPConnection:2", "ctl/IPConn")),
               "http://192.168.1.1:5000/")
        << QStringList {"http://192.168.1.1:5000/ctl/CmnIfCfg > http://192.168.1.1:5000/ctl/IPConn WANIPConnection:2"};
    QTest::newRow("no counters: no gateway")
        << rootDescription(device("urn:schemas-upnp-org:device:WANDevice:1", std::string(),
                                  device("urn:schemas-upnp-org:device:WANConnectionDevice:1", service(ip1, "/ip"))))
        << QStringList {};
    QTest::newRow("a media server") << std::string("<root><device><deviceType>urn:schemas-upnp-org:device:"
                                                   "MediaServer:1</deviceType></device></root>")
                                    << QStringList {};
    const std::string two =
        rootDescription(wanDevice("/a/cif", service(ip1, "/a/ip")) + wanDevice("/b/cif", service(ip1, "/b/ip")));
    QTest::newRow("cut off inside the second WAN device")
        << two.substr(0, two.find("/b/cif"))
        << QStringList {"http://192.168.178.1:49000/a/cif > http://192.168.178.1:49000/a/ip WANIPConnection:1"};
}

void TestUpnpSource::findsEachConnectionService()
{
    QFETCH(std::string, xml);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const GatewayConnection &c : gatewayConnections(xml, "http://192.168.178.1:49000/igddesc.xml")) {
        const std::string kind = c.serviceType.substr(c.serviceType.rfind(':', c.serviceType.size() - 3) + 1);
        found << QString::fromStdString(c.countersUrl + " > " + c.controlUrl + " " + kind);
        QCOMPARE(c.ppp, kind.rfind("WANPPPConnection", 0) == 0);
        QCOMPARE(QByteArray::fromStdString(c.countersType),
                 QByteArray("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"));
    }
    QCOMPARE(found, expected);
}

// The connected one, as UPNP_GetValidIGD picks; "Up" counts, and with none
// connected the first stays.
void TestUpnpSource::choosesTheConnectedService_data()
{
    QTest::addColumn<QStringList>("statuses"); // "-": no reply
    QTest::addColumn<int>("chosen");

    QTest::newRow("PPPoE behind an idle IP service") << QStringList {"Disconnected", "Connected"} << 1;
    QTest::newRow("both connected: the first") << QStringList {"Connected", "Connected"} << 0;
    QTest::newRow("Up") << QStringList {"Unconfigured", "Up"} << 1;
    QTest::newRow("the first silent") << QStringList {"-", "Connected"} << 1;
    QTest::newRow("none connected: the first") << QStringList {"Disconnected", "Connecting"} << 0;
    QTest::newRow("a third WAN device") << QStringList {"Disconnected", "Disconnected", "Connected"} << 2;
    QTest::newRow("connected in another element only") << QStringList {"Disconnected", "ConnectedNot"} << 0;
}

void TestUpnpSource::choosesTheConnectedService()
{
    QFETCH(QStringList, statuses);
    QFETCH(int, chosen);
    std::vector<std::optional<std::string>> replies;
    for (const QString &status : statuses) {
        if (status == "-")
            replies.emplace_back();
        else
            replies.emplace_back(answers("1", "1", "5", status.toStdString()).statusInfo);
    }
    QCOMPARE(int(connectedChoice(replies)), chosen);
}

// What goes into the datagram's texts and the log: Latin-1 within the
// field, no control characters; an address that is not one is left out.
void TestUpnpSource::textsAreCutAndCleaned()
{
    GatewayAnswers a = answers("5", "5", "1", "Connected\nEvil");
    a.userName = reply("GetUserName", element("NewUserName", "m\xc3\xbcller\x01\x7f@provider.example.net"));
    a.externalIP = reply("GetExternalIPAddress", element("NewExternalIPAddress", "81.2.3.1; rm -rf /"));
    const GatewayReading reading = readGatewayAnswers(a);
    QCOMPARE(reading.fault, GatewayReading::Fault::None);
    QCOMPARE(gatewayStateWord(reading), "Unbekannt");
    QVERIFY(!reading.address);
    QVERIFY(reading.userName);
    QCOMPARE(QByteArray::fromStdString(*reading.userName), QByteArray("m\xfcller??@provide"));

    // Entities are the characters they stand for, then cleaned as any
    // text; a NUL byte makes a reply no XML, and its value none.
    a.userName = reply("GetUserName", element("NewUserName", "&lt;b&gt; &amp;&#233;&#x41;&#0;&bogus;&#x110000;"));
    a.externalIP = reply("GetExternalIPAddress", element("NewExternalIPAddress", std::string("1.2.3.4\0junk", 12)));
    const GatewayReading decoded = readGatewayAnswers(a);
    QCOMPARE(QByteArray::fromStdString(decoded.userName.value_or("none")),
             QByteArray("<b> &\xe9"
                        "A&#0;&bogu"));
    QVERIFY(!decoded.address);

    for (const char *status : {"Connected", "Disconnected", "Connecting", "Authenticating", "PendingDisconnect",
                               "Disconnecting", "Unconfigured"}) {
        const GatewayReading one = readGatewayAnswers(answers("5", "5", "1", status));
        QVERIFY2(std::strlen(gatewayStateWord(one)) <= 16, status);
        QVERIFY2(QByteArray(gatewayStateWord(one)) != "Unbekannt", status);
    }
    const std::string badGarbage = readGatewayAnswers(answers("5\x1b[2J", "5")).faultDetail;
    QVERIFY(badGarbage.find('\x1b') == std::string::npos);
}

// Gesamt is carried past each 32-bit wrap; a restart of the gateway (the
// counters and the uptime both back) is held for one poll and then counts
// the new counters whole, with no negative step and no jump of 4 GiB.
void TestUpnpSource::countersCarryPastWrapsAndRestarts()
{
    constexpr std::uint32_t nearTop = 4294967000u;
    Run run({counters(nearTop, 1000, 100), counters(200, 1300, 101), counters(4000, 1400, 102), counters(50, 60, 5),
             counters(1050, 160, 6), counters(2050, 260, 7)});
    QList<StatusReport> reports;
    for (int i = 0; i < 6; ++i)
        reports << run.next();

    QCOMPARE(reports[0].totalRxBytes, quint64(nearTop));
    QCOMPARE(reports[1].totalRxBytes, quint64(nearTop) + 496);
    QCOMPARE(reports[1].currentRxRate, 496u);
    QCOMPARE(reports[2].totalRxBytes, quint64(nearTop) + 4296);
    // The step back waits: nothing counted, no rate.
    QCOMPARE(reports[3].totalRxBytes, quint64(nearTop) + 4296);
    QCOMPARE(reports[3].unbilledRxBytes, quint64(4296));
    QCOMPARE(reports[3].currentRxRate, 0u);
    // The next reading carries on from it: a restart. Gesamt is the
    // gateway's new count, the month and the session gain it whole, and
    // the interval shows no rate.
    QCOMPARE(reports[4].totalRxBytes, quint64(1050));
    QCOMPARE(reports[4].totalTxBytes, quint64(160));
    QCOMPARE(reports[4].unbilledRxBytes, quint64(4296 + 1050));
    QCOMPARE(reports[4].unbilledTxBytes, quint64(400 + 160));
    QCOMPARE(reports[4].currentRxRate, 0u);
    QCOMPARE(reports[5].totalRxBytes, quint64(2050));
    QCOMPARE(reports[5].currentRxRate, 1000u);
    QCOMPARE(reports[5].unbilledRxBytes, quint64(4296 + 2050));
    for (const StatusReport &r : reports)
        QCOMPARE(QByteArray::fromStdString(r.state), QByteArray("Verbunden"));
}

// What real gateways answer, reading by reading (received counter as the
// gateway prints it, the uptime, the seconds since the reading before),
// and what the month and Gesamt come to. The sent counter follows the
// received one. Whatever a gateway answers, the month gains only what its
// link can have carried, and a single odd answer gains nothing.
void TestUpnpSource::countingRules_data()
{
    QTest::addColumn<QStringList>("readings"); // "counter uptime seconds"
    QTest::addColumn<quint64>("month");
    QTest::addColumn<quint64>("total");

    QTest::newRow("32-bit wrap") << QStringList {"4294967000 100 0", "200 101 1"} << quint64(496)
                                 << quint64(4294967496u);
    QTest::newRow("64-bit, past 2^32 without a wrap")
        << QStringList {"3112437422 100 0", "4505318922 110 10"} << quint64(1392881500u) << quint64(4505318922u);
    QTest::newRow("64-bit, both above 2^32")
        << QStringList {"4505318922 100 0", "6005318922 102 2"} << quint64(1500000000u) << quint64(6005318922u);
    QTest::newRow("reset, the uptime going on")
        << QStringList {"5000000 5000 0", "5001000 5001 1", "1000 5002 1", "2000 5003 1"} << quint64(3000)
        << quint64(2000);
    QTest::newRow("one poll answers 0") << QStringList {"5000000 5000 0", "5001000 5001 1", "0 5002 1",
                                                        "5002000 5003 1"}
                                        << quint64(2000) << quint64(5002000);
    QTest::newRow("one poll answers 007")
        << QStringList {"5000 100 0", "007 101 1", "6000 102 1"} << quint64(1000) << quint64(6000);
    QTest::newRow("two low answers are a restart")
        << QStringList {"5000000 100 0", "0 101 1", "7 102 1", "1007 103 1"} << quint64(1007) << quint64(1007);
    QTest::newRow("a step of 16 EiB in a second")
        << QStringList {"2000 100 0", "18446744073709550000 101 1", "18446744073709551000 102 1"} << quint64(1000)
        << quint64(3000);
    QTest::newRow("a wrap from the lower half is a reset, however long the gap")
        << QStringList {"2500800 100 0", "416800 110 10", "516800 111 1"} << quint64(516800) << quint64(516800);
    QTest::newRow("a wrap from the middle is a reset")
        << QStringList {"2000000000 100 0", "1000 101 1", "3000 102 1"} << quint64(3000) << quint64(3000);
    QTest::newRow("a jump beyond what the link carries, then on")
        << QStringList {"1000 100 0", "4000000000 1 1", "4000001000 2 1"} << quint64(1000) << quint64(2000);
    QTest::newRow("signed counters past 2^31")
        << QStringList {"2147483000 100 0", "-2147483000 101 1"} << quint64(1296) << quint64(2147484296u);
    QTest::newRow("restart of a 32-bit counter, uptime back")
        << QStringList {"4294967000 100 0", "5000 3 1", "5100 4 1"} << quint64(5100) << quint64(5100);
    QTest::newRow("restart from a 64-bit value, uptime going on")
        << QStringList {"4505318922 100 0", "5000 101 1", "5100 102 1"} << quint64(5100) << quint64(5100);
    QTest::newRow("stuck at 2^32 - 1") << QStringList {"4294967295 100 0", "4294967295 101 1", "4294967295 102 1"}
                                       << quint64(0) << quint64(4294967295u);
    QTest::newRow("capped at 2^31 - 1") << QStringList {"2147483000 100 0", "2147483647 101 1", "2147483647 102 1"}
                                        << quint64(0) << quint64(2147483000u);
    // Where AVM's totals fail while the gateway is found anew.
    QTest::newRow("64-bit totals, then 32-bit ones")
        << QStringList {"6000000000 100 0 64", "3000 101 1", "4000 102 1"} << quint64(1000) << quint64(4000);
}

// The agent stopped and started again: the month gains what the gateway
// carried in between where its counters and uptime show that it went on,
// counts counters begun anew whole, and takes no step back for a wrap
// after a restart. readings before the stop, then the gap (wall clock
// seconds), then readings after the start, as in countingRules; month: the
// volume at the end.
void TestUpnpSource::carriesTheGapWhileStopped_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("gap");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("noted");
    QTest::addColumn<QString>(
        "found"); // where the gateway is found after the start: "" as before, "moved", "another box"
    QTest::addColumn<quint64>("month");

    const QStringList low {"1000 1000 0", "3000 1001 1"};              // 2,000 counted
    const QStringList high {"4294000000 1000 0", "4294960000 1001 1"}; // 960,000 counted
    QTest::newRow("went on") << low << 300 << QStringList {"5003000 1301 1"} << true << QString() << quint64(5002000);
    QTest::newRow("went on, then on") << low << 300 << QStringList {"5003000 1301 1", "5004000 1302 1"} << true
                                      << QString() << quint64(5003000);
    QTest::newRow("restarted, the counters begun anew count whole")
        << low << 300 << QStringList {"500 50 1", "1500 51 1"} << true << QString() << quint64(3500);
    QTest::newRow("the daemon restarted, the counters went on")
        << low << 300 << QStringList {"1003000 5 1"} << true << QString() << quint64(1002000);
    QTest::newRow("a wrap in the gap") << high << 300 << QStringList {"1000000 1301 1"} << true << QString()
                                       << quint64(1967296);
    QTest::newRow("a step back after a restart in the gap is no wrap")
        << high << 300 << QStringList {"1000 5 1", "2000 6 1"} << true << QString() << quint64(962000);
    QTest::newRow("an uptime short of the gap is a restart")
        << high << 3000 << QStringList {"1000 2000 1", "2000 2001 1"} << true << QString() << quint64(962000);
    QTest::newRow("a clock gone back carries nothing")
        << low << -100 << QStringList {"5003000 1301 1", "5004000 1302 1"} << true << QString() << quint64(3000);
    QTest::newRow("beyond what the link carries in the gap")
        << low << 1 << QStringList {"100000003000 1002 1", "100000004000 1003 1"} << true << QString() << quint64(3000);
    QTest::newRow("a state without a note starts at the reading")
        << low << 300 << QStringList {"5003000 1301 1", "5004000 1302 1"} << false << QString() << quint64(3000);
    QTest::newRow("another box under the UDN") << low << 300 << QStringList {"5003000 1301 1", "5004000 1302 1"} << true
                                               << QString("another box") << quint64(3000);
    QTest::newRow("the same box at another place, gone on")
        << low << 300 << QStringList {"5003000 1301 1"} << true << QString("moved") << quint64(5002000);
    QTest::newRow("another place, begun anew")
        << low << 300 << QStringList {"500 40 1", "1500 41 1"} << true << QString("moved") << quint64(3000);
}

void TestUpnpSource::carriesTheGapWhileStopped()
{
    QFETCH(QStringList, before);
    QFETCH(int, gap);
    QFETCH(QStringList, after);
    QFETCH(bool, noted);
    QFETCH(QString, found);
    QFETCH(quint64, month);

    const std::time_t stopped = std::time(nullptr);
    std::optional<SavedState> saved;
    {
        Run run(script(before));
        run.wall = stopped;
        for (int i = 0; i < before.size(); ++i)
            run.next();
        saved = run.meter->state();
    }
    QVERIFY(!saved->countersNote.empty());
    if (!noted)
        saved->countersNote.clear();
    // Through the file, as a restart reads it.
    SavedState loaded;
    QVERIFY(parseState(serializeState(*saved), loaded));

    std::deque<GatewayPoll> polls = script(after);
    for (GatewayPoll &poll : polls) {
        if (found == "moved")
            poll.location = "http://192.168.77.1:40123/rootDesc.xml";
        if (found == "another box")
            poll.identity = "Tobrix\nTR-2\n\nSN 2\n";
    }
    Run run(polls);
    run.saved = loaded;
    run.wall = stopped + gap;
    for (int i = 0; i < after.size(); ++i)
        run.next();
    // The gap's bytes go to the month the agent started in.
    const SavedState &state = run.meter->state();
    QCOMPARE(state.rxMonth + state.rxPrevious, month);
    QCOMPARE(state.txMonth + state.txPrevious, month);
}

void TestUpnpSource::countingRules()
{
    QFETCH(QStringList, readings);
    QFETCH(quint64, month);
    QFETCH(quint64, total);

    Run run(script(readings));
    StatusReport report;
    for (int i = 0; i < readings.size(); ++i)
        report = run.next();
    QCOMPARE(report.unbilledRxBytes, month);
    QCOMPARE(report.unbilledTxBytes, month);
    QCOMPARE(report.totalRxBytes, total);
}

// A stuck counter, connected: said once after three readings, on stderr
// and in the state, counting nothing; said to work again when it moves.
void TestUpnpSource::stuckCountersAreSaidOnce()
{
    std::deque<GatewayPoll> script;
    for (int i = 0; i < 5; ++i)
        script.push_back(counters(4294967295u, 1000 + std::uint64_t(i), 100 + std::uint32_t(i)));
    script.push_back(counters(300, 1005, 105));
    Run run(script);
    QStringList states;
    for (int i = 0; i < 6; ++i) {
        const StatusReport report = run.next();
        states << QString::fromLatin1(report.state.c_str());
        if (i < 5)
            QCOMPARE(report.currentRxRate, 0u);
    }
    QCOMPARE(states,
             QStringList({"Verbunden", "Verbunden", "Z\u00e4hler h\u00e4ngt", "Z\u00e4hler h\u00e4ngt",
                          "Z\u00e4hler h\u00e4ngt", "Verbunden"}));
    const QStringList lines = run.lines();
    QCOMPARE(lines.filter("counts no more").size(), 1);
    QCOMPARE(lines.filter("works again").size(), 1);
}

// The same UDN somewhere else is another box (firmwares share default
// UUIDs) unless its counters and uptime carry on from the last ones: the
// same box on a new port. Gateways whose UDNs cannot key a file are told
// apart by where they are.
void TestUpnpSource::anotherPlaceIsANewStart()
{
    GatewayPoll moved = counters(1500, 150, 12);
    moved.location = "http://192.168.77.1:40123/rootDesc.xml";
    GatewayPoll replaced = counters(300, 30, 13);
    replaced.location = "http://192.168.77.9:5000/rootDesc.xml";
    GatewayPoll after = counters(800, 80, 14);
    after.location = replaced.location;
    Run run({counters(1000, 100, 10), moved, replaced, after});
    run.next();
    QCOMPARE(run.next().unbilledRxBytes, quint64(500));
    // Gesamt is the new box's own count, none of it counted.
    const StatusReport other = run.next();
    QCOMPARE(other.unbilledRxBytes, quint64(500));
    QCOMPARE(other.totalRxBytes, quint64(300));
    QCOMPARE(run.next().unbilledRxBytes, quint64(1000));

    // Another make or serial number at the same place is another box too.
    GatewayPoll swapped = counters(400, 40, 50);
    swapped.identity = "Tobrix\nTR-2\n\nSN 2\n";
    GatewayPoll on = counters(600, 60, 51);
    on.identity = swapped.identity;
    Run box({counters(1000, 100, 10), counters(1500, 150, 11), swapped, on});
    box.next();
    QCOMPARE(box.next().unbilledRxBytes, quint64(500));
    QCOMPARE(box.next().totalRxBytes, quint64(400));
    QCOMPARE(box.next().unbilledRxBytes, quint64(700));

    GatewayPoll second = answered(answers("700", "70", "3"), "a/b");
    second.location = "http://192.168.77.2:1900/desc.xml";
    Run unusable({answered(answers("500", "50", "3"), "a/b"), second});
    unusable.next();
    QCOMPARE(unusable.source.key(), std::string("at-192.168.77.1-5000"));
    unusable.next();
    QCOMPARE(unusable.source.key(), std::string("at-192.168.77.2-1900"));
    QCOMPARE(unusable.source.fileName(), std::string("upnp-at-192.168.77.2-1900"));
}

// A new connection (PPP's daily one) leaves the counters running: the
// uptime going back starts the session, and nothing is counted twice.
void TestUpnpSource::reconnectStartsTheSessionOnly()
{
    GatewayCounters carry;
    carry.update(1000, 1000, 500, second);
    const auto after = carry.update(1500, 1200, 3, 2 * second);
    QCOMPARE(after.generation, 1);
    QVERIFY(after.uptimeWentBack);
    QCOMPARE(after.rx, quint64(1500));

    Run run({counters(1000, 1000, 500), counters(1500, 1200, 501), counters(1700, 1300, 2)});
    run.next();
    QCOMPARE(run.next().openRxBytes, quint64(500));
    const StatusReport reconnected = run.next();
    QCOMPARE(reconnected.openRxBytes, quint64(200));
    QCOMPARE(reconnected.unbilledRxBytes, quint64(700));
    QCOMPARE(reconnected.totalRxBytes, quint64(1700));
}

// Silence, SOAP faults and garbage: every interval still reports, with the
// state saying so and rates of 0; the volumes stay; the log says each
// change once and the recovery once.
void TestUpnpSource::faultsHoldTheVolumesAndSayItOnce()
{
    GatewayAnswers silent = answers("0", "0");
    silent.bytesReceived.reset();
    GatewayAnswers refused = answers("0", "0");
    refused.bytesReceived = soapFault("501");
    GatewayAnswers garbage = answers("many", "0");
    Run run({counters(1000, 100, 10), counters(2000, 200, 11), answered(silent), answered(silent), answered(silent),
             answered(refused), answered(refused), answered(garbage), counters(5000, 300, 17), GatewayPoll(),
             GatewayPoll()});
    QStringList states;
    QList<StatusReport> reports;
    for (int i = 0; i < 11; ++i) {
        reports << run.next();
        states << QString::fromLatin1(reports.last().state.c_str());
    }
    QCOMPARE(states,
             QStringList({"Verbunden", "Verbunden", "Keine Antwort", "Keine Antwort", "Keine Antwort", "Gatewayfehler",
                          "Gatewayfehler", "Gatewayfehler", "Verbunden", "Kein Gateway", "Kein Gateway"}));
    for (int i = 2; i < 8; ++i) {
        QCOMPARE(reports[i].currentRxRate, 0u);
        QCOMPARE(reports[i].totalRxBytes, quint64(2000));
        QCOMPARE(reports[i].unbilledRxBytes, quint64(1000));
    }
    // Back: what was carried meanwhile is counted, its rate spread over the
    // whole gap, and the session goes on.
    QCOMPARE(reports[8].unbilledRxBytes, quint64(4000));
    QCOMPARE(reports[8].openRxBytes, quint64(4000));
    QCOMPARE(reports[9].currentRxRate, 0u);

    const QStringList lines = run.lines();
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].contains("using the UPnP Internet gateway uuid:3d3cec3a"));
    QVERIFY(lines[1].contains("does not answer"));
    QVERIFY(lines[2].contains("refuses") && lines[2].contains("501"));
    QVERIFY(lines[3].contains("makes no sense") && lines[3].contains("many"));
    QVERIFY(lines[4].contains("answers again"));
    QVERIFY(lines[5].contains("is gone"));
}

// A second router on the LAN does not mix in: its UDN is another key, and
// its counters start anew.
void TestUpnpSource::anotherGatewayIsCountedApart()
{
    Run run({counters(1000, 100, 10), answered(answers("777", "7", "3"), "uuid:other")});
    run.next();
    QCOMPARE(run.source.key(), std::string("uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b"));
    QCOMPARE(run.source.fileName(), std::string("upnp-uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b"));
    run.meter.reset();
    const StatusReport report = run.next();
    QCOMPARE(run.source.key(), std::string("uuid:other"));
    QCOMPARE(report.totalRxBytes, quint64(777));
    QCOMPARE(report.unbilledRxBytes, quint64(0));
}

// A gateway that takes its time: each read returns after its wait (a read
// that waited for the gateway would hang here) with the gateway shown silent, the log says so once after three reads,
// and the answer is taken when it comes.
namespace {
class StalledGateway : public GatewayClient
{
public:
    GatewayPoll poll() override
    {
        if (polls++ == 0)
            return counters(1000, 100, 10);
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [this] { return go; });
        return counters(3000, 300, 14);
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
        released.notify_all();
    }

private:
    int polls = 0; // only the asking thread counts
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
};
} // namespace

void TestUpnpSource::aStalledGatewayHoldsNoReportUp()
{
    std::FILE *file = std::tmpfile();
    FaultLog log(file);
    auto client = std::make_unique<StalledGateway>();
    StalledGateway *gateway = client.get();
    UpnpSource source(std::move(client), "auto", log, second / 20);
    StatusReport report;
    QVERIFY(source.read(report).counters);
    for (int i = 0; i < 4; ++i) {
        const SourceReading reading = source.read(report);
        QVERIFY(!reading.counters);
        QVERIFY(!reading.unreadMeansDown);
        QCOMPARE(QByteArray::fromStdString(reading.state), QByteArray("Keine Antwort"));
    }
    gateway->release();
    // The late answer is taken by a read that waits for it; the next polls
    // stall no more.
    std::optional<CounterSample> counters;
    for (int i = 0; i < 100 && !counters; ++i)
        counters = source.read(report).counters;
    QVERIFY(counters);
    QCOMPARE(counters->rxBytes, quint64(3000));

    std::fflush(file);
    std::rewind(file);
    QStringList lines;
    char line[512];
    while (std::fgets(line, sizeof line, file))
        lines << QString::fromUtf8(line).trimmed();
    std::fclose(file);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].contains("has not answered for 3 reports"));
    QVERIFY(lines[2].contains("answers again"));
}

void TestUpnpSource::followsOnlyUrlsInsideTheSubnets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("followed");

    QTest::newRow("in the LAN") << "http://192.168.77.1:5000/rootDesc.xml" << true;
    QTest::newRow("in the second subnet") << "http://10.1.200.3/desc" << true;
    QTest::newRow("no path") << "http://192.168.77.1:5000" << true;
    QTest::newRow("another subnet") << "http://192.168.78.1:5000/rootDesc.xml" << false;
    QTest::newRow("the internet") << "http://203.0.113.9/rootDesc.xml" << false;
    QTest::newRow("loopback") << "http://127.0.0.1:631/" << false;
    QTest::newRow("host name") << "http://router.lan:5000/rootDesc.xml" << false;
    QTest::newRow("user information") << "http://192.168.77.1@203.0.113.9/" << false;
    QTest::newRow("user information with port") << "http://192.168.77.1:80@203.0.113.9/" << false;
    QTest::newRow("IPv6 literal") << "http://[fe80::1]:5000/" << false;
    QTest::newRow("leading zero") << "http://192.168.077.1/" << false;
    QTest::newRow("hex number") << "http://0xc0a84d01/" << false;
    QTest::newRow("https") << "https://192.168.77.1/" << false;
    QTest::newRow("other scheme") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUpnpSource::followsOnlyUrlsInsideTheSubnets()
{
    QFETCH(QString, url);
    QFETCH(bool, followed);
    const std::vector<Subnet> subnets = {{0xc0a84d02, 0xffffff00}, {0x0a010001, 0xffff0000}};
    QCOMPARE(urlInSubnets(url.toStdString(), subnets), followed);
}

// Firmwares share UDNs, so the make, model and serial number of the root
// device tell boxes apart; not those of its embedded devices.
void TestUpnpSource::namesTheBoxBeyondItsUdn()
{
    const std::string description =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<manufacturer>AVM</manufacturer><modelName>FRITZ!Box 7590</modelName><modelNumber>avm</modelNumber>"
        "<serialNumber>3CA62F000001</serialNumber><UDN>uuid:75802409-bccb-40e7-8e6c-3CA62F000001</UDN>"
        "<deviceList><device><manufacturer>Other</manufacturer><modelName>WANDevice</modelName>"
        "<serialNumber>9</serialNumber></device></deviceList></device></root>";
    QCOMPARE(identityOfDescription(description), std::string("AVM\nFRITZ!Box 7590\navm\n3CA62F000001\n"));
    std::string other = description;
    other.replace(other.find("000001</serial"), 6, "000002");
    QVERIFY(identityOfDescription(other) != identityOfDescription(description));
    QCOMPARE(identityOfDescription("<root><device><UDN>uuid:x</UDN></device></root>"), std::string());
}

void TestUpnpSource::udnsThatFitAStateFile_data()
{
    QTest::addColumn<QString>("udn");
    QTest::addColumn<bool>("usable");

    QTest::newRow("uuid") << "uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b" << true;
    QTest::newRow("80 characters") << QString(80, 'a') << true;
    QTest::newRow("81 characters") << QString(81, 'a') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("slash") << "uuid:../../etc/x" << false;
    QTest::newRow("new line") << "uuid:a\nchecksum 0" << false;
    QTest::newRow("space") << "uuid:a b" << false;
}

void TestUpnpSource::udnsThatFitAStateFile()
{
    QFETCH(QString, udn);
    QFETCH(bool, usable);
    QCOMPARE(usableUdn(udn.toStdString()).has_value(), usable);
}

QTEST_APPLESS_MAIN(TestUpnpSource)
#include "tst_upnpsource.moc"
