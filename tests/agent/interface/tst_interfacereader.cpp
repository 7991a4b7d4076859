#include "faketree.h"
#include "interfacereader.h"
#include "linkquery.h"

#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

class TestInterfaceReader : public QObject
{
    Q_OBJECT

private slots:
    void readsCountersAndLink_data();
    void readsCountersAndLink();
    void unreadableInterfaceIsNoReading_data();
    void unreadableInterfaceIsNoReading();
    void defaultRouteWithTheLowestMetric_data();
    void defaultRouteWithTheLowestMetric();
    void uptimeAndBootId();
    void hostLinksFromNetlink();
    void countersFromDevList_data();
    void countersFromDevList();
};

void TestInterfaceReader::readsCountersAndLink_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("hasCarrier");

    QTest::newRow("up with carrier") << "0x1003"
                                     << "1" << true << true;
    QTest::newRow("up without carrier") << "0x1003"
                                        << "0" << true << false;
    // The kernel refuses to read carrier of a down interface (EINVAL).
    QTest::newRow("down, carrier unreadable") << "0x1002"
                                              << "" << false << false;
    QTest::newRow("loopback") << "0x9"
                              << "1" << true << true;
}

void TestInterfaceReader::readsCountersAndLink()
{
    QFETCH(QString, flags);
    QFETCH(QString, carrier);
    QFETCH(bool, up);
    QFETCH(bool, hasCarrier);

    FakeTree tree;
    tree.interface("eth0", 18446744073709551615ull, 42, flags, carrier, 7);
    if (carrier.isEmpty())
        tree.remove("sys/class/net/eth0/carrier");
    InterfaceReader reader(tree.root().toStdString());
    QVERIFY(reader.exists("eth0"));
    const auto sample = reader.read("eth0");
    QVERIFY(sample);
    QCOMPARE(sample->rxBytes, 18446744073709551615ull);
    QCOMPARE(sample->txBytes, quint64(42));
    QCOMPARE(sample->up, up);
    QCOMPARE(sample->carrier, hasCarrier);
    QCOMPARE(sample->ifindex, 7);
    QVERIFY(!sample->wireless);

    tree.put("sys/class/net/eth0/phy80211/name", "phy0\n");
    QVERIFY(reader.read("eth0")->wireless);
}

void TestInterfaceReader::unreadableInterfaceIsNoReading_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QByteArray>("rxContent");

    QTest::newRow("control") << "eth0"
                             << "" << QByteArray("5\n");
    QTest::newRow("unknown name") << "eth1"
                                  << "" << QByteArray("5\n");
    QTest::newRow("path out of /sys") << "../../../proc"
                                      << "" << QByteArray("5\n");
    QTest::newRow("name too long for the kernel") << "abcdefghijklmnop"
                                                  << "" << QByteArray("5\n");
    QTest::newRow("counter missing") << "eth0"
                                     << "statistics/tx_bytes" << QByteArray("5\n");
    QTest::newRow("counter not a number") << "eth0"
                                          << "" << QByteArray("n/a\n");
    QTest::newRow("counter beyond 64 bits") << "eth0"
                                            << "" << QByteArray("18446744073709551616\n");
    QTest::newRow("counter empty") << "eth0"
                                   << "" << QByteArray("");
}

void TestInterfaceReader::unreadableInterfaceIsNoReading()
{
    QFETCH(QString, name);
    QFETCH(QString, removed);
    QFETCH(QByteArray, rxContent);

    FakeTree tree;
    tree.interface("eth0", 5, 5);
    tree.interface("abcdefghijklmnop", 5, 5);
    tree.put("sys/class/net/eth0/statistics/rx_bytes", rxContent);
    if (!removed.isEmpty())
        tree.remove("sys/class/net/eth0/" + removed);
    const bool control = name == "eth0" && removed.isEmpty() && rxContent == "5\n";
    QCOMPARE(bool(InterfaceReader(tree.root().toStdString()).read(name.toStdString())), control);
}

void TestInterfaceReader::defaultRouteWithTheLowestMetric_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("interface");

    const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    QTest::newRow("one") << head +
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                         << "eth0";
    QTest::newRow("lowest metric wins") << head +
            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                        << "eth0";
    QTest::newRow("a route down is no route") << head + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
                                              << "";
    QTest::newRow("only a subnet") << head + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                   << "";
    QTest::newRow("empty table") << head << "";
}

void TestInterfaceReader::defaultRouteWithTheLowestMetric()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, interface);

    FakeTree tree;
    tree.put("proc/net/route", table);
    const auto found = InterfaceReader(tree.root().toStdString()).defaultRouteInterface();
    QCOMPARE(QString::fromStdString(found.value_or("")), interface);
}

void TestInterfaceReader::uptimeAndBootId()
{
    FakeTree tree;
    tree.put("proc/sys/kernel/random/boot_id", "0c8e-4f\n");
    const InterfaceReader reader(tree.root().toStdString() + "/");
    QCOMPARE(reader.uptime(), 12345u);
    QCOMPARE(reader.bootId(), std::string("0c8e-4f"));

    // The real host's, as a check that no prefix reads the real files.
    const InterfaceReader host;
    QVERIFY(host.uptime() > 0);
    QCOMPARE(host.bootId().size(), size_t(36));
}

// Without a fake tree the links come from routing netlink, for the network
// namespace the agent runs in (the tests run in one of their own).
void TestInterfaceReader::hostLinksFromNetlink()
{
    InterfaceReader host;
    QVERIFY(host.exists("lo"));
    QVERIFY(!host.exists("no-such-if0"));
    QVERIFY(!host.read("no-such-if0"));

    const auto before = host.read("lo");
    QVERIFY(before);
    QCOMPARE(before->ifindex, 1);
    QVERIFY(before->up && before->carrier);
    QVERIFY(!before->wireless);

    // 149 bytes across loopback show in both of its counters.
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(socket.writeDatagram(QByteArray(149, 'x'), QHostAddress::LocalHost, socket.localPort()), qint64(149));
    const auto after = host.read("lo");
    QVERIFY(after);
    QVERIFY(after->rxBytes >= before->rxBytes + 149);
    QVERIFY(after->txBytes >= before->txBytes + 149);
}

void TestInterfaceReader::countersFromDevList_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("found");
    QTest::addColumn<quint64>("rx");
    QTest::addColumn<quint64>("tx");

    QTest::newRow("first") << "lo" << true << quint64(1000) << quint64(1000);
    QTest::newRow("64-bit counters") << "eth0" << true << quint64(18446744073709551615ull) << quint64(4294967296);
    QTest::newRow("no prefix match") << "eth" << false << quint64(0) << quint64(0);
    QTest::newRow("long name") << "enx0123456789ab" << true << quint64(7) << quint64(9);
    QTest::newRow("absent") << "wlan0" << false << quint64(0) << quint64(0);
}

// The format of Linux's net/core/net-procfs.c, as on a kernel without
// RTM_GETSTATS.
void TestInterfaceReader::countersFromDevList()
{
    QFETCH(QString, interface);
    QFETCH(bool, found);
    QFETCH(quint64, rx);
    QFETCH(quint64, tx);

    const std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n"
        "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0 "
        "      0          0\n"
        "  eth0: 18446744073709551615 5 0 0 0 0 0 0 4294967296 6 0 0 0 0 0 0\n"
        "enx0123456789ab:       7       1    0    0    0     0          0         0        9       1    0    0    0 "
        "    0       0          0\n";
    InterfaceSample sample;
    QCOMPARE(LinkQuery::countersFromDevList(text, interface.toStdString(), sample), found);
    QCOMPARE(sample.rxBytes, rx);
    QCOMPARE(sample.txBytes, tx);
}

QTEST_APPLESS_MAIN(TestInterfaceReader)
#include "tst_interfacereader.moc"
