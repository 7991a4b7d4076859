/*
 * Checks the agent's start-up, from argument list to exit status, and the texts it prints or puts
 * on the wire. Whole starts go through run(), which calls runAgent in this process with temporary
 * files as its output streams, usually on a FakeTree named with --root; one test launches the
 * built executable instead. The remaining tests call the option parser, the report formatter and
 * encoder, the escaping and the sleep directly. Tables come from slots ending in _data, and Qt
 * Test runs the slot of the matching name once per row. The sleep test and its fake clock function
 * share one static log, which has to be refilled before each row.
 */
#include "agent.h"
#include "agentoptions.h"
#include "faketree.h"
#include "printable.h"
#include "statuslayout.h"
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
    // Starts at a value no test here expects, so an outcome that was never filled in cannot pass
    // for a success (0) or a refusal (2).
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Reads back all that was written to the stream and then closes it. The caller gives the stream
// up: it must be open for reading as well as writing, and may not be used afterwards.
QByteArray contentOf(std::FILE *file)
{
    // The text may still sit in the stream's buffer, and C requires a flush or a reposition
    // between writing and reading. Without going back to the start, the loop below would begin at
    // the end and find nothing.
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    size_t n;
    // Appends by count, not up to a terminator, so a zero byte in the output would show up in the
    // tests too. 5000 bytes arrive as 4096 and 904, and the next read returns 0 and ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, int(n));
    std::fclose(file);
    return text;
}

// Runs the program's whole start in this process, up to the point where it
// would begin sending.
Outcome run(const QStringList &arguments)
{
    // The first element takes the place of argv[0]. The parser does not treat it as an argument,
    // or it would be refused like the stray "eth0" in the table of bad starts.
    std::vector<std::string> args {"tobrix-agent"};
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    // Files from tmpfile have no name to clean up and vanish when contentOf closes them, so runs
    // leave nothing behind.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const volatile std::sig_atomic_t stop = 1; // never enter the loop
    Outcome o;
    o.status = runAgent(args, stop, out, err);
    // Collected after runAgent has returned, since contentOf closes the stream that the agent was
    // writing to.
    o.out = contentOf(out);
    o.err = contentOf(err);
    return o;
}

// Gives "address:port" for comparison. The socket address holds its port in network byte order, so
// it goes through ntohs; without that, 26585 would read as another number on a little-endian
// machine.
QString addressOf(const Destination &d)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.address.sin_addr, text, sizeof text);
    return QString("%1:%2").arg(text).arg(ntohs(d.address.sin_port));
}

} // namespace

// Each slot builds its own options, report or tree, so none depends on another having run first. A
// new table needs its _data slot declared here as well, under the exact name of the test plus that
// suffix.
class TestAgentOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaultsSendToTheLocalMonitorOnceASecond();
    void everyOptionIsTaken();
    void badStartsExitWithStatus2AndOneLine_data();
    void badStartsExitWithStatus2AndOneLine();
    void intervalIsTheExactDecimal_data();
    void intervalIsTheExactDecimal();
    void theProgramExitsWith2();
    void helpAndVersion();
    void onceSpeaksTheWindowsLanguage();
    void ratesReadAsPrintfWroteThem();
    void messagesEscapeWhatATerminalActsOn_data();
    void messagesEscapeWhatATerminalActsOn();
    void textsFromOutsideAreEscaped_data();
    void textsFromOutsideAreEscaped();
    void everySleepErrorEndsTheWait_data();
    void everySleepErrorEndsTheWait();
};

void TestAgentOptions::defaultsSendToTheLocalMonitorOnceASecond()
{
    AgentOptions o;
    // The status is checked before any value is read, as the options mean something only when the
    // parser says Run.
    QCOMPARE(parseAgentOptions({"tobrix-agent"}, o).status, OptionsResult::Run);
    QCOMPARE(o.destinations.size(), size_t(1));
    QCOMPARE(addressOf(o.destinations[0]), QString("127.0.0.1:26585"));
    QCOMPARE(o.intervalMs, 1000u);
    QCOMPARE(o.saveEvery, 60);
    QCOMPARE(o.billingDay, 1);
    // Parsing leaves the interface empty instead of choosing one; the choice falls later in the
    // start, where the "no default route" row expects its refusal. The user and public IP are
    // unset, which is not the same as set to an empty text.
    QVERIFY(o.interface.empty() && o.statePath.empty() && !o.once && !o.user && !o.publicIp);
}

void TestAgentOptions::everyOptionIsTaken()
{
    // Mixes both spellings, "--to value" and "--to=value", and takes 86400 and 31 at the upper
    // ends of their ranges, so the limits themselves are shown to be allowed.
    AgentOptions o;
    const OptionsResult r =
        parseAgentOptions({"tobrix-agent", "--interface", "wlan0", "--to", "192.168.1.20", "--to=10.0.0.2:5000", "--to",
                           "localhost:7", "--interval", "0.5", "--once", "--state", "/tmp/s", "--user", "jürgen",
                           "--public-ip=203.0.113.9", "--save-every", "86400", "--billing-day=31"},
                          o);
    QCOMPARE(r.status, OptionsResult::Run);
    QCOMPARE(o.interface, std::string("wlan0"));
    // --to adds up instead of replacing: three uses give three destinations, in the order given.
    // The first has no port and gets 26585, the same as the default destination.
    QCOMPARE(o.destinations.size(), size_t(3));
    QCOMPARE(addressOf(o.destinations[0]), QString("192.168.1.20:26585"));
    QCOMPARE(addressOf(o.destinations[1]), QString("10.0.0.2:5000"));
    QCOMPARE(addressOf(o.destinations[2]), QString("127.0.0.1:7"));
    QCOMPARE(o.intervalMs, 500u);
    QVERIFY(o.once);
    QCOMPARE(o.statePath, std::string("/tmp/s"));
    QCOMPARE(o.saveEvery, 86400);
    QCOMPARE(o.billingDay, 31);
    // The argument comes in as UTF-8, where the ü takes two bytes (c3 bc), and is kept as the
    // single byte fc: seven bytes become six.
    QCOMPARE(*o.user, std::string("j\xfcrgen")); // Latin-1, as the wire carries it
    QCOMPARE(QString(inet_ntoa(*o.publicIp)), QString("203.0.113.9"));
}

// The message column holds a fragment that the error line must contain, not the whole line. An "@"
// in either column stands for the root of the tree, which does not exist until the test itself
// runs.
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
    // The expected text has two spaces: one follows the option's name, the other is the value's
    // own leading space, shown as it was given.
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
    // No "@" here: this is the machine's real device, outside the tree.
    QTest::newRow("state is a device") << QStringList {"--interface", "eth0", "--state", "/dev/null"}
                                       << "/dev/null is a device";
    // Whole seconds, 1 to a day.
    QTest::newRow("save every 0 s") << QStringList {"--save-every", "0"} << "--save-every 0: not a whole number";
    QTest::newRow("save every 86401 s") << QStringList {"--save-every", "86401"} << "from 1 to 86400";
    QTest::newRow("save every 1.5 s") << QStringList {"--save-every", "1.5"} << "--save-every 1.5";
    // Leading zeros are refused for the whole-number options, while --interval takes them (see
    // "leading zeros" in the table of exact decimals).
    QTest::newRow("save every 060 s") << QStringList {"--save-every", "060"} << "--save-every 060";
    QTest::newRow("save every -1 s") << QStringList {"--save-every=-1"} << "--save-every -1";
    // A day of the month, 1 to 31, as whole digits.
    QTest::newRow("billing day 0") << QStringList {"--billing-day", "0"}
                                   << "--billing-day 0: not a whole number of a day from 1 to 31";
    QTest::newRow("billing day 32") << QStringList {"--billing-day", "32"} << "--billing-day 32";
    QTest::newRow("billing day 05") << QStringList {"--billing-day", "05"} << "--billing-day 05";
    QTest::newRow("billing day +5") << QStringList {"--billing-day=+5"} << "--billing-day +5";
    QTest::newRow("billing day 100") << QStringList {"--billing-day", "100"} << "--billing-day 100";
    // Another interface's month is not saved over, nor counted on.
    QTest::newRow("state of another interface")
        << QStringList {"--interface", "eth0", "--state", "@/wlp2s0.state"}
        << "the state file @/wlp2s0.state holds the month of wlp2s0, not of eth0; name another file with --state";
    QTest::newRow("port 0") << QStringList {"--to", "127.0.0.1:0"} << "--to 127.0.0.1:0";
    // One past the largest 16-bit port. Narrowed without a check, it would wrap to 0.
    QTest::newRow("port 65536") << QStringList {"--to", "127.0.0.1:65536"} << "--to";
    QTest::newRow("port empty") << QStringList {"--to", "127.0.0.1:"} << "--to";
    QTest::newRow("IPv6 address") << QStringList {"--to", "::1"} << "--to";
    // The .invalid domain is reserved and has no hosts, so the row does not hang on a name that
    // somebody might register. The fragment stops before the resolver's own reason, whose wording
    // differs between systems.
    QTest::newRow("host unknown") << QStringList {"--to", "no-such-host.invalid"}
                                  << "--to no-such-host.invalid: the host cannot be resolved to an IPv4 address: ";
    // The resolver's old numeric forms, which --public-ip refuses too: each
    // names a host that a typing error may have made.
    QTest::newRow("address as one number")
        << QStringList {"--to", "2130706433"} << "--to 2130706433: not a dotted IPv4 address";
    QTest::newRow("address of two parts") << QStringList {"--to", "127.1"} << "--to 127.1: not a dotted IPv4 address";
    QTest::newRow("address in hexadecimal")
        << QStringList {"--to", "0x7f.0.0.1:26585"} << "--to 0x7f.0.0.1:26585: not a dotted IPv4 address";
    QTest::newRow("address in octal") << QStringList {"--to", "0177.0.0.1"} << "--to 0177.0.0.1: not a dotted";
    QTest::newRow("public IP not IPv4") << QStringList {"--public-ip", "2001:db8::1"} << "--public-ip";
    // A user name that is too long is refused at the start, whereas an SSID that is too long is
    // cut, as textsFromOutsideAreEscaped expects: the first can be typed again, the second cannot.
    QTest::newRow("user of 17") << QStringList {"--user", QString(17, 'u')} << "--user";
    // The euro sign is U+20AC, above the 0xff where Latin-1 ends, so there is no byte to send for
    // it.
    QTest::newRow("user beyond Latin-1") << QStringList {"--user", "€uro"} << "--user";
    QTest::newRow("flag with a value") << QStringList {"--once=yes"} << "takes no value";
    // The outage listing's own options.
    QTest::newRow("month 13") << QStringList {"--outages", "--month", "2027-13"} << "--month 2027-13: not a month";
    QTest::newRow("month without its zero") << QStringList {"--outages", "--month=2027-1"} << "--month 2027-1";
    // Has the seven characters and the dash of a good month, and a number parser that allows signs
    // would read the year as 27. The check has to be on digits, not on what converts.
    QTest::newRow("month with a sign") << QStringList {"--outages", "--month", "+027-01"} << "--month +027-01";
    QTest::newRow("month without --outages")
        << QStringList {"--month", "2027-01"} << "--month applies only with --outages";
    QTest::newRow("json without --outages") << QStringList {"--json"} << "--json applies only with --outages";
    QTest::newRow("outages with once") << QStringList {"--outages", "--once"} << "does not go with --once";
    // Both name the interfaces there are, Wi-Fi first and marked.
    QTest::newRow("unknown interface") << QStringList {"--interface", "wlan0"}
                                       << "unknown interface wlan0; the interfaces here are wlp2s0 (Wi-Fi), eth0\n";
    QTest::newRow("no default route")
        << QStringList {}
        << "no default IPv4 route; name the interface with --interface (here: wlp2s0 (Wi-Fi), eth0)\n";
    QTest::newRow("state folder is a file")
        << QStringList {"--interface", "eth0", "--state", "@/proc/uptime/x.state"} << "is not a folder";
}

// Every row must end the same way: status 2, nothing on standard output and a single line on
// standard error. Each row gets a fresh tree that holds all the obstacles, whichever of them it
// uses.
void TestAgentOptions::badStartsExitWithStatus2AndOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    FakeTree tree;
    tree.interface("eth0", 1, 1);
    // This interface has a phy80211 entry and eth0 has none. The messages are expected to mark it
    // as Wi-Fi and to list it first, although eth0 was made before it.
    tree.interface("wlp2s0", 1, 1, "0x1003", "1", 3).put("sys/class/net/wlp2s0/phy80211/name", "phy0\n");
    // The header line alone: a routing table without a default route, so a start that names no
    // interface has nothing to fall back on.
    tree.put("proc/net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
    tree.put("folder.state/x", "");
    // A state file whose interface line names wlp2s0. The row that starts with eth0 must be turned
    // away because of that line.
    tree.put("wlp2s0.state",
             "tobrix-agent state 1\ninterface wlp2s0\nboot b\nmonth 24323\nrx-month 1\ntx-month 2\n"
             "rx-counter 3\ntx-counter 4\n");
    QCOMPARE(mkfifo((tree.root() + "/fifo.state").toLocal8Bit().constData(), 0600), 0);
    arguments.replaceInStrings("@", tree.root());
    message.replace("@", tree.root());
    // --root comes before the row's arguments. After them it would be taken as the value in rows
    // that end in an option without one, such as a bare "--interface", and the missing value would
    // go unnoticed.
    const Outcome o = run(QStringList {"--root", tree.root()} + arguments);
    QCOMPARE(o.status, 2);
    QVERIFY(o.out.isEmpty());
    // A prefix, a newline at the end and exactly one newline in all: together they prove a single
    // line, even for the row whose interface name contains a newline.
    QVERIFY2(o.err.startsWith("tobrix-agent: ") && o.err.endsWith('\n') && o.err.count('\n') == 1, o.err.constData());
    QVERIFY2(o.err.contains(message.toUtf8()), o.err.constData());
    // Holds the whole line short even when the argument is 10000 characters long, which is
    // possible only if the name is cut before it is printed.
    QVERIFY2(o.err.size() < 300, o.err.constData());

    // The same start with what was wrong put right goes through.
    const Outcome good = run({"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/s/eth0.state"});
    // Uses the tree that the bad start saw, so success here shows that the refusal came from the
    // row's arguments and not from the surroundings.
    QCOMPARE(good.status, 0);
    QVERIFY2(good.err.isEmpty(), good.err.constData());
}

// The real executable: the status the shell sees, the message it prints.
// Seconds as decimal text, held in whole milliseconds: the limits hold for
// the exact value, then it is rounded to the nearest millisecond.
void TestAgentOptions::intervalIsTheExactDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms"); // 0: refused

    QTest::newRow("0.1") << "0.1" << 100;
    QTest::newRow("1.25") << "1.25" << 1250;
    QTest::newRow("3600") << "3600" << 3600000;
    QTest::newRow("3600 with zeros") << "3600.000000" << 3600000;
    QTest::newRow("no whole seconds") << ".5" << 500;
    QTest::newRow("no decimals") << "5." << 5000;
    QTest::newRow("leading zeros") << "0000000000000000000000000000012" << 12000;
    QTest::newRow("below a half millisecond") << "0.1004" << 100;
    // 1000.5 ms goes up to 1001. A double cannot hold 1.0005 exactly, so the outcome would depend
    // on which side of the half its nearest value lies; working on the digits avoids that.
    QTest::newRow("a half millisecond") << "1.0005" << 1001;
    // 3599999.96 ms rounds to the upper limit itself. That is allowed, because the text's own
    // value is below the limit.
    QTest::newRow("just below the hour") << "3599.99996" << 3600000;
    // Would round to 100 ms, and a double would read it as 0.1, yet the exact value is below the
    // limit and is refused. The next row does the same at the upper end.
    QTest::newRow("a digit below 0.1") << "0.0999999999999999999999999" << 0;
    QTest::newRow("a digit past the hour") << "3600.000000000000000000000001" << 0;
    // Far more than 64 bits can hold. Digits gathered in an integer without a bound could wrap
    // round to a value in range.
    QTest::newRow("many digits past the hour") << "99999999999999999999999999999999" << 0;
    // The value is 1 second, well within range, so it can only be the length that refuses it;
    // zeros in front are accepted in the shorter row above.
    QTest::newRow("33 characters") << "000000000000000000000000000000001" << 0;
    QTest::newRow("exponent") << "1e3" << 0;
    // ".5" and "5." are both taken, so either side of the point may be empty, but not both.
    QTest::newRow("point alone") << "." << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestAgentOptions::intervalIsTheExactDecimal()
{
    QFETCH(QString, text);
    QFETCH(int, ms);

    AgentOptions o;
    const OptionsResult r = parseAgentOptions({"tobrix-agent", "--interval", text.toStdString()}, o);
    if (ms == 0) {
        QCOMPARE(r.status, OptionsResult::Error);
        QVERIFY2(r.text.find("from 0.1 to 3600") != std::string::npos, r.text.c_str());
        // A refused interval leaves the default in place; no half-parsed value is stored.
        QCOMPARE(o.intervalMs, 1000u);
    } else {
        QCOMPARE(r.status, OptionsResult::Run);
        QCOMPARE(o.intervalMs, std::uint32_t(ms));
    }
}

void TestAgentOptions::theProgramExitsWith2()
{
    QProcess agent;
    agent.start(AGENT_PATH, {"--interval", "never"});
    QVERIFY(agent.waitForFinished(10000));
    // Checked first because the exit code means nothing after a crash.
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 2);
    QCOMPARE(agent.readAllStandardError(),
             QByteArray("tobrix-agent: --interval never: not a plain decimal number of seconds from 0.1 to 3600\n"));
    QVERIFY(agent.readAllStandardOutput().isEmpty());

    // The same QProcess can start again since its first run has finished. No --root is given, so
    // this run lists the interfaces of the machine it is on.
    agent.start(AGENT_PATH, {"--interface", "no-such-if0"});
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitCode(), 2);
    // The machine's own interfaces: loopback at least, in any namespace.
    const QByteArray message = agent.readAllStandardError();
    // "lo" may stand in the middle of the list or at its end, hence the comma or the newline. The
    // space before it keeps a longer name that merely ends in "lo" from matching.
    QVERIFY2(message.startsWith("tobrix-agent: unknown interface no-such-if0; the interfaces here are ") &&
                 (message.contains(" lo,") || message.contains(" lo\n")) && message.count('\n') == 1,
             message.constData());
}

void TestAgentOptions::helpAndVersion()
{
    const Outcome help = run({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.err.isEmpty());
    // The option is also the failure message, so a failed check names the one that the help text
    // lacks.
    for (const char *option :
         {"--interface", "--to", "--interval", "--once", "--state", "--user", "--public-ip", "--help", "--version"})
        QVERIFY2(help.out.contains(option), option);
    QVERIFY(!help.out.contains("--root")); // for tests only

    const Outcome version = run({"--version"});
    QCOMPARE(version.status, 0);
    // Whether this agent can show Wi-Fi at all is the first thing to know
    // when its Wi-Fi fields stay empty.
    QCOMPARE(version.out, QByteArray("tobrix-agent 1.0.0\nWi-Fi: built in (nl80211 over generic netlink)\n"));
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
    // 86400 + 3600 + 60 + 1 seconds, so days, hours, minutes and seconds each show a 1 and a
    // swapped or lost part would be seen.
    r.uptime = 90061;
    // One byte short of 3 MiB, and shown as 2: whole MiB are cut off, not rounded. With the
    // 1048576 received, the sum is 4194303 bytes, again one short, and shows as 3.
    r.totalTxBytes = 3 * 1048576 - 1;
    r.totalRxBytes = 1048576;
    // Half a MiB each way shows as 0 twice but as 1 in the sum, so the sum must be made from the
    // bytes and not from the MiB already cut.
    r.unbilledTxBytes = 524288;
    r.unbilledRxBytes = 524288;
    r.openRxBytes = 5;
    r.currentRxRate = 1536;
    r.ssid = "home";
    r.bssid = {0x02, 0, 0, 0, 0x01, 0xab};
    r.channel = 6;
    // The SNR line follows from this and the noise below: -75 - (-90) = 15.
    r.rssi = -75;
    r.noise = -90;
    // The rate counts halves of a Mbit/s, so 11 shows as 5.5.
    r.rate = 11;
    r.publicIP = {192, 0, 2, 1};
    // The expected text is compared after decoding the report as UTF-8, so the ü matches only if
    // the formatter has converted the Latin-1 byte.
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
    // 7340032 is 7 * 1048576. The tree holds no state file, so the interface's counter is expected
    // to appear unchanged as the total received.
    tree.interface("eth0", 7340032, 1);
    const Outcome once = run({"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/eth0.state",
                              "--once", "--user", "anna"});
    QCOMPARE(once.status, 0);
    QVERIFY2(once.out.startsWith("Benutzer:               anna\nStatus:                 Verbunden\n"),
             once.out.constData());
    QVERIFY2(once.out.contains("\nGesamt, Empfangen:      7 MiB (7340032 Bytes)\n"), once.out.constData());
    // A user name given with an escape sequence reaches the terminal escaped.
    const Outcome escaped = run({"--root", tree.root(), "--interface", "eth0", "--state", tree.root() + "/eth0.state",
                                 "--once", "--user", "a\x1b[2Jb"});
    QVERIFY2(escaped.out.startsWith("Benutzer:               a\\x1b[2Jb\n"), escaped.out.constData());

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

// A name from outside reaches a terminal or a log as one line that the
// terminal acts on in no way: C0 and DEL, the C1 controls of UTF-8 (U+009B
// starts an escape sequence on some terminals, U+0085 breaks the line),
// bidirectional overrides and every byte that is not UTF-8 are escaped; text
// that is none of these stays as it is.
void TestAgentOptions::messagesEscapeWhatATerminalActsOn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("newline") << QByteArray("a\nb") << QByteArray("a\\nb");
    QTest::newRow("escape sequence") << QByteArray("\x1b[2Jx") << QByteArray("\\x1b[2Jx");
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("a\\x7f");
    // The length is given because the constructor would otherwise stop at the zero byte and the
    // row would test just "a".
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    // The literal is split because a hex escape in C++ takes every hex digit that follows:
    // "\x9b31" would be one escape, not a byte and two digits. The "lone C1 byte" row is split for
    // the same reason.
    QTest::newRow("C1 CSI in UTF-8") << QByteArray("a\xc2\x9b"
                                                   "31m")
                                     << QByteArray("a\\u009b31m");
    QTest::newRow("C1 NEL in UTF-8") << QByteArray("a\xc2\x85z") << QByteArray("a\\u0085z");
    QTest::newRow("right-to-left override")
        << QByteArray("evil\xe2\x80\xaetxt.exe") << QByteArray("evil\\u202etxt.exe");
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8z") << QByteArray("a\\u2028z");
    QTest::newRow("lone C1 byte") << QByteArray("a\x9b"
                                                "31m")
                                  << QByteArray("a\\x9b31m");
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("j\xfcrgen") << QByteArray("j\\xfcrgen");
    // A lax decoder would turn these two bytes into "/". UTF-8 forbids the longer form, so each
    // byte is escaped by itself.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray(R"(\xed\xa0\x80)");
    // The start of a three-byte character whose last byte is absent. The decoder has to notice the
    // end of the text before it looks for that byte.
    QTest::newRow("cut off at the end") << QByteArray("ab\xe2\x82") << QByteArray("ab\\xe2\\x82");
    QTest::newRow("UTF-8 kept") << QByteArray("j\xc3\xbcrgen \xe2\x98\x83 \xf0\x9f\x98\x80")
                                << QByteArray("j\xc3\xbcrgen \xe2\x98\x83 \xf0\x9f\x98\x80");
    QTest::newRow("cut after 64 characters, not bytes")
        << QByteArray("\xc3\xbc").repeated(100) << QByteArray("\xc3\xbc").repeated(64) + "\xe2\x80\xa6";
    // Each input character becomes four on screen, so 64 of them give 256 and the ellipsis. The
    // limit counts what came in, and no escape is cut in the middle.
    QTest::newRow("an escape counts once")
        << QByteArray("\x01").repeated(100) << QByteArray("\\x01").repeated(64) + "\xe2\x80\xa6";
}

void TestAgentOptions::messagesEscapeWhatATerminalActsOn()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(printable(text.toStdString())), shown);
}

// A user name given and an SSID from the air: the datagram carries each
// control character as "?" (Latin-1 has C1 controls at 0x80..0x9f, and a
// zero byte would end the text early), --once shows which byte it was.
void TestAgentOptions::textsFromOutsideAreEscaped_data()
{
    // True puts the text in the SSID, false in the user name. The other columns are the raw
    // Latin-1 bytes, what the datagram must carry and what the printed report must show.
    QTest::addColumn<bool>("ssid");
    QTest::addColumn<QByteArray>("latin1");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("escape sequence in the user name")
        << false << QByteArray("a\x1b[31mb\x07") << QByteArray("a?[31mb?") << QByteArray("a\\x1b[31mb\\x07");
    QTest::newRow("Latin-1 letter in the user name")
        << false << QByteArray("j\xfcrgen") << QByteArray("j\xfcrgen") << QByteArray("j\xc3\xbcrgen");
    QTest::newRow("C1 controls in the SSID")
        << true << QByteArray("x\x9by\x85z") << QByteArray("x?y?z") << QByteArray("x\\u009by\\u0085z");
    QTest::newRow("zero byte and DEL in the SSID")
        << true << QByteArray("ab\0c\x7f", 5) << QByteArray("ab?c?") << QByteArray("ab\\x00c\\x7f");
    // Both outputs are cut at 32 characters, so the report on screen shows no more of the name
    // than the datagram carries.
    QTest::newRow("SSID longer than its field")
        << true << QByteArray(40, '\n') << QByteArray(32, '?') << QByteArray("\\n").repeated(32);
}

void TestAgentOptions::textsFromOutsideAreEscaped()
{
    QFETCH(bool, ssid);
    QFETCH(QByteArray, latin1);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, shown);

    StatusReport r;
    (ssid ? r.ssid : r.username) = latin1.toStdString();
    const StatusDatagramBytes d = encodeReport(r);
    const int at = ssid ? StatusLayout::Ssid : StatusLayout::Username;
    const int size = ssid ? StatusLayout::SsidSize : StatusLayout::UsernameSize;
    // The area holds the text and zeros, and the byte after it ends it.
    QByteArray area(reinterpret_cast<const char *>(d.data()) + at, size + 1);
    QCOMPARE(area.left(wire.size()), wire);
    // All that follows the text must be zero, up to and including the byte after the field. When
    // the text fills the field, that is the one zero that ends it.
    QCOMPARE(area.mid(wire.size()), QByteArray(size + 1 - wire.size(), '\0'));

    const QByteArray text = QByteArray::fromStdString(formatReport(r));
    // Builds the complete line, with its caption padded to 24 columns and its newline, so text
    // left over after the expected value would fail the check.
    const QByteArray line =
        (ssid ? QByteArray("SSID:") : QByteArray("Benutzer:")).leftJustified(24, ' ') + shown + "\n";
    QVERIFY2(text.contains(line), text.constData());
}

namespace {

// What the stand-in for clock_nanosleep answers, call after call, and what
// it was asked.
struct SleepLog
{
    QList<int> answers;
    QList<bool> absolute;
    // For an absolute call this is the deadline, for a relative one the length of the sleep.
    QList<qint64> durations; // ns
};

// The fake is passed as a plain function and can carry no state of its own, so it and the test
// meet in this one object.
SleepLog &sleepLog()
{
    static SleepLog log;
    return log;
}

// Records the request and returns the next answer at once. Like clock_nanosleep, it returns the
// error number itself and does not set errno. Once the answers run out it reports success, so a
// surplus call ends the wait but still shows as an extra entry in the log.
int fakeSleep(clockid_t, int flags, const timespec *request, timespec *)
{
    SleepLog &log = sleepLog();
    log.absolute.append(flags == TIMER_ABSTIME);
    // Widened before multiplying, as 5 seconds in nanoseconds no longer fit in 32 bits.
    log.durations.append(qint64(request->tv_sec) * 1000000000 + request->tv_nsec);
    return log.answers.isEmpty() ? 0 : log.answers.takeFirst();
}

} // namespace

// The sleep between reports ends at its deadline, at a stop, or, when the
// absolute sleep fails for any other reason, after one relative interval;
// it never returns at once, which would make the report loop spin.
// The rates' texts come from integers, as printf made them from doubles:
// KiB/s to a tenth with exact halves to the even tenth (256 Byte/s is
// 0.25 KiB/s, shown as 0.2), the link rate in halves of a Mbit/s.
void TestAgentOptions::ratesReadAsPrintfWroteThem()
{
    // Returns what follows the 24-column caption area, or an empty text when no line has the
    // caption, which then fails the comparison.
    const auto line = [](const std::string &report, const char *caption) {
        const auto lines = QString::fromStdString(report).split('\n');
        for (const QString &l : lines)
            if (l.startsWith(caption))
                return l.mid(24);
        return QString();
    };
    // The C library's printf, as the agent used it (Qt's own rounds halves up).
    const auto printed = [](const char *format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return QString(text);
    };
    StatusReport r;
    std::vector<std::uint32_t> rates;
    // The first 4096 values go through every remainder of 1024 four times, which covers each way a
    // tenth can round.
    for (std::uint32_t b = 0; b < 4096; ++b)
        rates.push_back(b);
    // Adds places where rounding carries over: 102348 is 99.949 KiB and shows 99.9, while 102349
    // is 99.9502 and shows 100.0. The largest values would overflow a 32-bit multiplication by
    // ten.
    for (const std::uint32_t b : {52u, 256u, 768u, 1280u, 102348u, 102349u, 104857599u, 4294966784u, 4294967295u})
        rates.push_back(b);
    for (const std::uint32_t b : rates) {
        r.currentRxRate = b;
        QCOMPARE(line(formatReport(r), "Download:"),
                 printed("%.1f KiByte/s", b / 1024.0) + QString(" (%1 Byte/s)").arg(b));
    }
    // Covers each value the one-byte field can hold. %g drops a zero fraction, so 11 gives "5.5"
    // and 22 gives just "11".
    for (int rate = 0; rate < 256; ++rate) {
        r.rate = std::uint8_t(rate);
        QCOMPARE(line(formatReport(r), "Datenrate:"), printed("%g MBit/s", rate * 500 / 1000.0));
    }
    // Written out as fixed texts too, so that the result does not rest on the C library's rounding
    // alone.
    r.currentRxRate = 256;
    r.rate = 255;
    QCOMPARE(line(formatReport(r), "Download:"), QString("0.2 KiByte/s (256 Byte/s)"));
    QCOMPARE(line(formatReport(r), "Datenrate:"), QString("127.5 MBit/s"));
}

// Each answer belongs to one call, so both lists of a row have the same length, and an extra or
// missing call shows up as a difference in length.
void TestAgentOptions::everySleepErrorEndsTheWait_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QList<bool>>("absolute");

    QTest::newRow("deadline reached") << QList<int> {0} << QList<bool> {true};
    // A signal without a stop request repeats the absolute sleep. The deadline stays the same, so
    // interruptions do not lengthen the wait.
    QTest::newRow("signals, then the deadline") << QList<int> {EINTR, EINTR, 0} << QList<bool> {true, true, true};
    QTest::newRow("deadline refused") << QList<int> {EINVAL, 0} << QList<bool> {true, false};
    // Once the absolute sleep has been refused, the wait stays relative: the signal leads to
    // another relative call, not back to the deadline.
    QTest::newRow("clock refused") << QList<int> {ENOTSUP, EINTR, 0} << QList<bool> {true, false, false};
    QTest::newRow("fault") << QList<int> {EFAULT, 0} << QList<bool> {true, false};
}

void TestAgentOptions::everySleepErrorEndsTheWait()
{
    QFETCH(QList<int>, answers);
    QFETCH(QList<bool>, absolute);

    SleepLog &log = sleepLog();
    // Replaces what the previous row left in the shared log; otherwise its calls would be counted
    // with this row's.
    log = SleepLog {answers, {}, {}};
    // Stays 0, so an EINTR has to lead to another sleep and cannot end the wait as a stop would.
    const volatile std::sig_atomic_t stop = 0;
    const qint64 interval = 250000000;
    sleepUntil(5000000000, interval, stop, fakeSleep);
    QCOMPARE(log.absolute, absolute);
    QCOMPARE(log.durations.first(), qint64(5000000000));
    // The interval comes into play only after a fallback. Passing the 5-second deadline to a
    // relative sleep would wait 5 seconds instead of the 250 ms.
    if (!absolute.last())
        QCOMPARE(log.durations.last(), interval);
}

// No application object is created. The QProcess test gets by without an event loop, since
// waitForFinished does its own waiting.
QTEST_APPLESS_MAIN(TestAgentOptions)
#include "tst_agentoptions.moc"
