#include "agent.h"
#include "agentoptions.h"
#include "faketree.h"
#include "statusreport.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

struct Outcome
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray contentOf(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, int(n));
    std::fclose(file);
    return text;
}

// Runs the program's whole start in this process, up to the point where it
// would begin sending.
Outcome run(const QStringList &arguments)
{
    std::vector<std::string> args {"tobrix-agent"};
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const volatile std::sig_atomic_t stop = 1; // never enter the loop
    Outcome o;
    o.status = runAgent(args, stop, out, err);
    o.out = contentOf(out);
    o.err = contentOf(err);
    return o;
}

QString addressOf(const Destination &d)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.address.sin_addr, text, sizeof text);
    return QString("%1:%2").arg(text).arg(ntohs(d.address.sin_port));
}

} // namespace

class TestAgentOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaultsSendToTheLocalMonitorOnceASecond();
    void everyOptionIsTaken();
    void badStartsExitWithStatus2AndOneLine_data();
    void badStartsExitWithStatus2AndOneLine();
    void theProgramExitsWith2();
    void helpAndVersion();
    void onceSpeaksTheWindowsLanguage();
    void everySleepErrorEndsTheWait_data();
    void everySleepErrorEndsTheWait();
};

void TestAgentOptions::defaultsSendToTheLocalMonitorOnceASecond()
{
    AgentOptions o;
    QCOMPARE(parseAgentOptions({"tobrix-agent"}, o).status, OptionsResult::Run);
    QCOMPARE(o.destinations.size(), size_t(1));
    QCOMPARE(addressOf(o.destinations[0]), QString("127.0.0.1:26585"));
    QCOMPARE(o.interval, 1.0);
    QCOMPARE(o.saveEvery, 60);
    QVERIFY(o.interface.empty() && o.statePath.empty() && !o.once && !o.user && !o.publicIp);
}

void TestAgentOptions::everyOptionIsTaken()
{
    AgentOptions o;
    const OptionsResult r =
        parseAgentOptions({"tobrix-agent", "--interface", "wlan0", "--to", "192.168.1.20", "--to=10.0.0.2:5000", "--to",
                           "localhost:7", "--interval", "0.5", "--once", "--state", "/tmp/s", "--user", "jürgen",
                           "--public-ip=203.0.113.9", "--save-every", "86400"},
                          o);
    QCOMPARE(r.status, OptionsResult::Run);
    QCOMPARE(o.interface, std::string("wlan0"));
    QCOMPARE(o.destinations.size(), size_t(3));
    QCOMPARE(addressOf(o.destinations[0]), QString("192.168.1.20:26585"));
    QCOMPARE(addressOf(o.destinations[1]), QString("10.0.0.2:5000"));
    QCOMPARE(addressOf(o.destinations[2]), QString("127.0.0.1:7"));
    QCOMPARE(o.interval, 0.5);
    QVERIFY(o.once);
    QCOMPARE(o.statePath, std::string("/tmp/s"));
    QCOMPARE(o.saveEvery, 86400);
    QCOMPARE(*o.user, std::string("j\xfcrgen")); // Latin-1, as the wire carries it
    QCOMPARE(QString(inet_ntoa(*o.publicIp)), QString("203.0.113.9"));
}

void TestAgentOptions::badStartsExitWithStatus2AndOneLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList {"--bogus"} << "unknown option --bogus";
    QTest::newRow("stray argument") << QStringList {"eth0"} << "unexpected argument eth0";
    QTest::newRow("value missing") << QStringList {"--interface"} << "needs a value";
    QTest::newRow("interval 0") << QStringList {"--interval", "0"} << "--interval 0";
    QTest::newRow("interval negative") << QStringList {"--interval", "-1"} << "--interval";
    QTest::newRow("interval not a number") << QStringList {"--interval", "1s"} << "--interval 1s";
    QTest::newRow("interval infinite") << QStringList {"--interval", "inf"} << "--interval";
    // Plain decimal only, 0.1 to 3600 seconds.
    QTest::newRow("interval hexadecimal") << QStringList {"--interval", "0x10"} << "--interval 0x10";
    QTest::newRow("interval with exponent") << QStringList {"--interval", "1e-10"} << "--interval 1e-10";
    QTest::newRow("interval nan") << QStringList {"--interval", "nan"} << "--interval nan";
    QTest::newRow("interval below 0.1") << QStringList {"--interval", "0.09"} << "from 0.1 to 3600";
    QTest::newRow("interval above an hour") << QStringList {"--interval", "3600.5"} << "from 0.1 to 3600";
    QTest::newRow("interval with two points") << QStringList {"--interval", "1.5.0"} << "--interval 1.5.0";
    QTest::newRow("interval with a space") << QStringList {"--interval", " 1"} << "--interval  1";
    // What comes from outside is one line, and short.
    QTest::newRow("newline in a name") << QStringList {"--interface", "eth\nX"} << "unknown interface eth\\nX";
    QTest::newRow("control character") << QStringList {"--to", "a\x1b[2Jb"} << "--to a\\x1b[2Jb";
    QTest::newRow("10 000 characters") << QStringList {"--interface", QString(10000, 'y')}
                                       << "unknown interface " + QString(64, 'y') + "\u2026;";
    // A state path must be a regular file or absent; each kind is named.
    QTest::newRow("state is a folder") << QStringList {"--interface", "eth0", "--state", "@/folder.state"}
                                       << "@/folder.state is a folder";
    QTest::newRow("state is a FIFO") << QStringList {"--interface", "eth0", "--state", "@/fifo.state"}
                                     << "@/fifo.state is a FIFO";
    QTest::newRow("state is a device") << QStringList {"--interface", "eth0", "--state", "/dev/null"}
                                       << "/dev/null is a device";
    // Whole seconds, 1 to a day.
    QTest::newRow("save every 0 s") << QStringList {"--save-every", "0"} << "--save-every 0: not a whole number";
    QTest::newRow("save every 86401 s") << QStringList {"--save-every", "86401"} << "from 1 to 86400";
    QTest::newRow("save every 1.5 s") << QStringList {"--save-every", "1.5"} << "--save-every 1.5";
    QTest::newRow("save every 060 s") << QStringList {"--save-every", "060"} << "--save-every 060";
    QTest::newRow("save every -1 s") << QStringList {"--save-every=-1"} << "--save-every -1";
    // Another interface's month is not saved over, nor counted on.
    QTest::newRow("state of another interface")
        << QStringList {"--interface", "eth0", "--state", "@/wlp2s0.state"}
        << "the state file @/wlp2s0.state holds the month of wlp2s0, not of eth0; name another file with --state";
    QTest::newRow("port 0") << QStringList {"--to", "127.0.0.1:0"} << "--to 127.0.0.1:0";
    QTest::newRow("port 65536") << QStringList {"--to", "127.0.0.1:65536"} << "--to";
    QTest::newRow("port empty") << QStringList {"--to", "127.0.0.1:"} << "--to";
    QTest::newRow("IPv6 address") << QStringList {"--to", "::1"} << "--to";
    QTest::newRow("host unknown") << QStringList {"--to", "no-such-host.invalid"} << "--to";
    QTest::newRow("public IP not IPv4") << QStringList {"--public-ip", "2001:db8::1"} << "--public-ip";
    QTest::newRow("user of 17") << QStringList {"--user", QString(17, 'u')} << "--user";
    QTest::newRow("user beyond Latin-1") << QStringList {"--user", "€uro"} << "--user";
    QTest::newRow("flag with a value") << QStringList {"--once=yes"} << "takes no value";
    // Both name the interfaces there are, Wi-Fi first and marked.
    QTest::newRow("unknown interface") << QStringList {"--interface", "wlan0"}
                                       << "unknown interface wlan0; the interfaces here are wlp2s0 (Wi-Fi), eth0\n";
    QTest::newRow("no default route")
        << QStringList {}
        << "no default IPv4 route; name the interface with --interface (here: wlp2s0 (Wi-Fi), eth0)\n";
    QTest::newRow("state folder is a file")
        << QStringList {"--interface", "eth0", "--state", "@/proc/uptime/x.state"} << "is not a folder";
}

void TestAgentOptions::badStartsExitWithStatus2AndOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    FakeTree tree;
    tree.interface("eth0", 1, 1);
    tree.interface("wlp2s0", 1, 1, "0x1003", "1", 3).put("sys/class/net/wlp2s0/phy80211/name", "phy0\n");
    tree.put("proc/net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
    tree.put("folder.state/x", "");
    tree.put("wlp2s0.state",
             "tobrix-agent state 1\ninterface wlp2s0\nboot b\nmonth 24323\nrx-month 1\ntx-month 2\n"
             "rx-counter 3\ntx-counter 4\n");
    QCOMPARE(mkfifo((tree.root() + "/fifo.state").toLocal8Bit().constData(), 0600), 0);
    arguments.replaceInStrings("@", tree.root());
    message.replace("@", tree.root());
    const Outcome o = run(QStringList {"--root", tree.root()} + arguments);
    QCOMPARE(o.status, 2);
    QVERIFY(o.out.isEmpty());
    QVERIFY2(o.err.startsWith("tobrix-agent: ") && o.err.endsWith('\n') && o.err.count('\n') == 1, o.err.constData());
    QVERIFY2(o.err.contains(message.toUtf8()), o.err.constData());
    QVERIFY2(o.err.size() < 300, o.err.constData());

    // The same start with what was wrong put right goes through.
    const Outcome good = run({"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/s/eth0.state"});
    QCOMPARE(good.status, 0);
    QVERIFY2(good.err.isEmpty(), good.err.constData());
}

// The real executable: the status the shell sees, the message it prints.
void TestAgentOptions::theProgramExitsWith2()
{
    QProcess agent;
    agent.start(AGENT_PATH, {"--interval", "never"});
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 2);
    QCOMPARE(agent.readAllStandardError(),
             QByteArray("tobrix-agent: --interval never: not a plain decimal number of seconds from 0.1 to 3600\n"));
    QVERIFY(agent.readAllStandardOutput().isEmpty());

    agent.start(AGENT_PATH, {"--interface", "no-such-if0"});
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitCode(), 2);
    // The machine's own interfaces: loopback at least, in any namespace.
    const QByteArray message = agent.readAllStandardError();
    QVERIFY2(message.startsWith("tobrix-agent: unknown interface no-such-if0; the interfaces here are ") &&
                 (message.contains(" lo,") || message.contains(" lo\n")) && message.count('\n') == 1,
             message.constData());
}

void TestAgentOptions::helpAndVersion()
{
    const Outcome help = run({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.err.isEmpty());
    for (const char *option :
         {"--interface", "--to", "--interval", "--once", "--state", "--user", "--public-ip", "--help", "--version"})
        QVERIFY2(help.out.contains(option), option);
    QVERIFY(!help.out.contains("--root")); // for tests only

    const Outcome version = run({"--version"});
    QCOMPARE(version.status, 0);
    // Whether this agent can show Wi-Fi at all is the first thing to know
    // when its Wi-Fi fields stay empty.
#ifdef TOBRIX_HAVE_NL80211
    QCOMPARE(version.out,
             QByteArray("tobrix-agent 1.0.0\nWi-Fi: built in (nl80211 through libnl-genl-3, loaded on use)\n"));
#else
    QCOMPARE(version.out, QByteArray("tobrix-agent 1.0.0\nWi-Fi: not built in; the Wi-Fi fields stay empty\n"));
#endif
}

// --once prints what the window would show, with its captions and units,
// and the volumes' exact bytes beside the whole MiB.
void TestAgentOptions::onceSpeaksTheWindowsLanguage()
{
    StatusReport r;
    r.buildNo = 10000;
    r.hwRev = 'u';
    r.username = "j\xfcrgen"; // Latin-1, as on the wire
    r.state = "Verbunden";
    r.uptime = 90061;
    r.totalTxBytes = 3 * 1048576 - 1;
    r.totalRxBytes = 1048576;
    r.unbilledTxBytes = 524288;
    r.unbilledRxBytes = 524288;
    r.openRxBytes = 5;
    r.currentRxRate = 1536;
    r.ssid = "home";
    r.bssid = {0x02, 0, 0, 0, 0x01, 0xab};
    r.channel = 6;
    r.rssi = -75;
    r.noise = -90;
    r.rate = 11;
    r.publicIP = {192, 0, 2, 1};
    QCOMPARE(QString::fromStdString(formatReport(r)),
             QString("Benutzer:               jürgen\n"
                     "Status:                 Verbunden\n"
                     "SSID:                   home\n"
                     "BSSID:                  02:00:00:00:01:ab\n"
                     "Kanal:                  6\n"
                     "Datenrate:              5.5 MBit/s\n"
                     "Signal:                 -75 dBm\n"
                     "Rauschen:               -90 dBm\n"
                     "SNR:                    15 dBm\n"
                     "Externe IP:             192.0.2.1\n"
                     "Laufzeit:               1 Tage, 01:01:01\n"
                     "Firmware:               10000\n"
                     "Hardware:               unbekannt\n"
                     "Gesamt, Gesendet:       2 MiB (3145727 Bytes)\n"
                     "Gesamt, Empfangen:      1 MiB (1048576 Bytes)\n"
                     "Gesamt, Summe:          3 MiB (4194303 Bytes)\n"
                     "Abzurechnen, Gesendet:  0 MiB (524288 Bytes)\n"
                     "Abzurechnen, Empfangen: 0 MiB (524288 Bytes)\n"
                     "Abzurechnen, Summe:     1 MiB (1048576 Bytes)\n"
                     "Sitzung, Gesendet:      0 MiB (0 Bytes)\n"
                     "Sitzung, Empfangen:     0 MiB (5 Bytes)\n"
                     "Sitzung, Summe:         0 MiB (5 Bytes)\n"
                     "Download:               1.5 KiByte/s (1536 Byte/s)\n"
                     "Upload:                 0.0 KiByte/s (0 Byte/s)\n"));

    // And the program prints it so.
    FakeTree tree;
    tree.interface("eth0", 7340032, 1);
    const Outcome once = run({"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/eth0.state",
                              "--once", "--user", "anna"});
    QCOMPARE(once.status, 0);
    QVERIFY2(once.out.startsWith("Benutzer:               anna\nStatus:                 Verbunden\n"),
             once.out.constData());
    QVERIFY2(once.out.contains("\nGesamt, Empfangen:      7 MiB (7340032 Bytes)\n"), once.out.constData());

    // It writes no state, so a state folder that cannot be made (here a file
    // stands where it would go, which stops root too) is no reason to refuse.
    QFile blocker(tree.root() + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Outcome noFolder = run(
        {"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/blocker/state/eth0.state", "--once"});
    QVERIFY2(noFolder.status == 0, noFolder.err.constData());
    QVERIFY(noFolder.out.startsWith("Benutzer:"));
}

namespace {

// What the stand-in for clock_nanosleep answers, call after call, and what
// it was asked.
struct SleepLog
{
    QList<int> answers;
    QList<bool> absolute;
    QList<qint64> durations; // ns
};

SleepLog &sleepLog()
{
    static SleepLog log;
    return log;
}

int fakeSleep(clockid_t, int flags, const timespec *request, timespec *)
{
    SleepLog &log = sleepLog();
    log.absolute.append(flags == TIMER_ABSTIME);
    log.durations.append(qint64(request->tv_sec) * 1000000000 + request->tv_nsec);
    return log.answers.isEmpty() ? 0 : log.answers.takeFirst();
}

} // namespace

// The sleep between reports ends at its deadline, at a stop, or, when the
// absolute sleep fails for any other reason, after one relative interval;
// it never returns at once, which would make the report loop spin.
void TestAgentOptions::everySleepErrorEndsTheWait_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QList<bool>>("absolute");

    QTest::newRow("deadline reached") << QList<int> {0} << QList<bool> {true};
    QTest::newRow("signals, then the deadline") << QList<int> {EINTR, EINTR, 0} << QList<bool> {true, true, true};
    QTest::newRow("deadline refused") << QList<int> {EINVAL, 0} << QList<bool> {true, false};
    QTest::newRow("clock refused") << QList<int> {ENOTSUP, EINTR, 0} << QList<bool> {true, false, false};
    QTest::newRow("fault") << QList<int> {EFAULT, 0} << QList<bool> {true, false};
}

void TestAgentOptions::everySleepErrorEndsTheWait()
{
    QFETCH(QList<int>, answers);
    QFETCH(QList<bool>, absolute);

    SleepLog &log = sleepLog();
    log = SleepLog {answers, {}, {}};
    const volatile std::sig_atomic_t stop = 0;
    const qint64 interval = 250000000;
    sleepUntil(5000000000, interval, stop, fakeSleep);
    QCOMPARE(log.absolute, absolute);
    QCOMPARE(log.durations.first(), qint64(5000000000));
    if (!absolute.last())
        QCOMPARE(log.durations.last(), interval);
}

QTEST_APPLESS_MAIN(TestAgentOptions)
#include "tst_agentoptions.moc"
