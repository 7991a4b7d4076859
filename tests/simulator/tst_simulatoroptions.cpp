#include "simulatoroptions.h"
#include "statusencoder.h"

#include <QTest>

namespace {

OptionsResult parse(const QStringList &arguments, SimulatorOptions &options)
{
    return parseSimulatorOptions(QStringList {QStringLiteral("tobrix-simulator")} + arguments, options);
}

} // namespace

class TestSimulatorOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaultsSendOneReportASecondToLoopback();
    void fixedFieldsArriveAsGiven();
    void rejectsWhatCannotBeSent_data();
    void rejectsWhatCannotBeSent();
};

void TestSimulatorOptions::defaultsSendOneReportASecondToLoopback()
{
    SimulatorOptions o;
    QCOMPARE(parse({}, o).status, OptionsResult::Run);
    QCOMPARE(o.host, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(o.host.isLoopback());
    QCOMPARE(o.port, quint16(26585));
    QCOMPARE(o.rate, 1.0);
    QCOMPARE(o.count, qint64(0));
    QCOMPARE(o.duration, 0.0);
    QVERIFY(!o.flood);
    QCOMPARE(o.malformedShare, 0.0);

    // The default fields survive the wire unchanged and fill every panel.
    QVERIFY(RouterStatus(encodeStatus(o.fixed)) == o.fixed);
    QVERIFY(!o.fixed.username.isEmpty() && !o.fixed.state.isEmpty() && !o.fixed.ssid.isEmpty());
    QCOMPARE(o.fixed.bssid.size(), 17);
    QVERIFY(o.fixed.rate > 0 && o.fixed.channel > 0 && o.fixed.publicIP != "0.0.0.0");
}

// What the options say is what the monitor decodes.
void TestSimulatorOptions::fixedFieldsArriveAsGiven()
{
    SimulatorOptions o;
    const OptionsResult result = parse({"--host",
                                        "192.168.1.20",
                                        "--port",
                                        "5000",
                                        "--flood",
                                        "--count",
                                        "1000000",
                                        "--malformed",
                                        "0.1",
                                        "--seed",
                                        "42",
                                        "--user",
                                        QString::fromUtf8("jürgen"),
                                        "--state",
                                        "PPPoE up",
                                        "--ssid",
                                        QString(32, QLatin1Char('s')),
                                        "--bssid",
                                        "AA:BB:CC:DD:EE:0F",
                                        "--channel",
                                        "13",
                                        "--data-rate",
                                        "5.5",
                                        "--public-ip",
                                        "10.0.0.1",
                                        "--build",
                                        "4294967295",
                                        "--hw-rev",
                                        "u"},
                                       o);
    QCOMPARE(result.status, OptionsResult::Run);
    QCOMPARE(o.host, QHostAddress(QStringLiteral("192.168.1.20")));
    QCOMPARE(o.port, quint16(5000));
    QVERIFY(o.flood);
    QCOMPARE(o.count, qint64(1000000));
    QCOMPARE(o.malformedShare, 0.1);
    QCOMPARE(o.seed, 42u);

    const RouterStatus received(encodeStatus(o.fixed));
    QCOMPARE(received.username, QString::fromUtf8("jürgen"));
    QCOMPARE(received.state, QStringLiteral("PPPoE up"));
    QCOMPARE(received.ssid, QString(32, QLatin1Char('s')));
    QCOMPARE(received.bssid, QStringLiteral("aa:bb:cc:dd:ee:0f"));
    QCOMPARE(received.channel, 13);
    QCOMPARE(received.rate, 5500u);
    QCOMPARE(received.publicIP, QStringLiteral("10.0.0.1"));
    QCOMPARE(received.buildNo, 4294967295u);
    QCOMPARE(received.hwRev, 'u');
    QVERIFY(received == o.fixed);
}

void TestSimulatorOptions::rejectsWhatCannotBeSent_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("rate 0") << QStringList {"--rate", "0"};
    QTest::newRow("negative rate") << QStringList {"--rate", "-1"};
    QTest::newRow("share above 1") << QStringList {"--malformed", "1.5"};
    QTest::newRow("negative share") << QStringList {"--malformed", "-0.1"};
    QTest::newRow("port 0") << QStringList {"--port", "0"};
    QTest::newRow("port 65536") << QStringList {"--port", "65536"};
    QTest::newRow("host name") << QStringList {"--host", "router.example"};
    QTest::newRow("flood without end") << QStringList {"--flood"};
    QTest::newRow("count 0") << QStringList {"--count", "0"};
    QTest::newRow("user of 17") << QStringList {"--user", QString(17, QLatin1Char('u'))};
    QTest::newRow("ssid of 33") << QStringList {"--ssid", QString(33, QLatin1Char('s'))};
    QTest::newRow("state outside Latin-1") << QStringList {"--state", QString::fromUtf8("€")};
    QTest::newRow("bssid of five") << QStringList {"--bssid", "00:1a:2b:3c:4d"};
    QTest::newRow("IPv6 public address") << QStringList {"--public-ip", "::1"};
    QTest::newRow("data rate off the 0.5 steps") << QStringList {"--data-rate", "54.3"};
    QTest::newRow("data rate above 127.5") << QStringList {"--data-rate", "128"};
    QTest::newRow("channel 256") << QStringList {"--channel", "256"};
    QTest::newRow("two hw-rev characters") << QStringList {"--hw-rev", "12"};
    QTest::newRow("stray argument") << QStringList {"10.0.0.1"};
}

void TestSimulatorOptions::rejectsWhatCannotBeSent()
{
    QFETCH(QStringList, arguments);

    SimulatorOptions o;
    o.port = 1234;
    const OptionsResult result = parse(arguments, o);
    QCOMPARE(result.status, OptionsResult::Error);
    QVERIFY(!result.text.isEmpty());
    QCOMPARE(o.port, quint16(1234));
}

QTEST_APPLESS_MAIN(TestSimulatorOptions)
#include "tst_simulatoroptions.moc"
