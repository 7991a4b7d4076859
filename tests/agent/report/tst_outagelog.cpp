/*
 * Checks the outage log from single lines up to its reports: writing and parsing a line, reading a
 * damaged text, loading and appending within a bound, turning readings of the link into events,
 * and printing the table and the JSON. Expected lines are put together here with their own
 * checksum, so the code under test is not measured against itself. Small helpers make events and
 * readings from short texts, and the data slots feed them to the tests row by row. Local times in
 * the expected output hold only after initTestCase has set the time zone. The last test kills a
 * writing process again and again and reads what it left behind.
 */
#include "outagelog.h"
#include "outagetable.h"
#include "outagewatch.h"
#include "statefile.h"
#include "zlibcrc.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 2027-01-03 09:00:00 UTC; the tests run with TZ=UTC.
constexpr std::time_t jan3 = 1798966800;
constexpr std::time_t hour = 3600;

// A line as the log writes it, its checksum computed here rather than by
// the code under test: CRC-32 as zlib has it, over all before the space.
QByteArray withChecksum(const QByteArray &body)
{
    // QByteArray::number drops leading zeros, so the sum is filled up to eight lower-case digits.
    // The newline belongs to the result; tests that need the bare line take it off with
    // chopped(1).
    return body + " " + QByteArray::number(zlibCrc32(body), 16).rightJustified(8, '0') + "\n";
}

OutageEvent makeEvent(OutageEvent::Kind kind, std::time_t at, const char *seen, const char *before = nullptr,
                      const char *after = nullptr)
{
    // A null pointer means no address. Any other text must have four parts between dots, since
    // they are indexed without a check; an octet above 255 would wrap in the cast, 256 becoming 0.
    const auto address = [](const char *text) -> std::optional<std::array<std::uint8_t, 4>> {
        if (!text)
            return std::nullopt;
        const QList<QByteArray> parts = QByteArray(text).split('.');
        return std::array<std::uint8_t, 4> {std::uint8_t(parts[0].toInt()), std::uint8_t(parts[1].toInt()),
                                            std::uint8_t(parts[2].toInt()), std::uint8_t(parts[3].toInt())};
    };
    return {kind, at, seen, address(before), address(after)};
}

// A file that cannot be opened reads as empty, so a caller cannot tell a missing log from an empty
// one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when this returns, so the bytes are there for the log to open. A failing
// QVERIFY leaves only this helper: the test is marked failed, but its caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One reading as a source and the meter hand it to the watch, from a short
// code: "up", "down", "carrier", "admin", "gone", "route", "silent" (no
// answer), "unread", "state:WORD" (a gateway's connection not up), each
// optionally "+restart" (the uptime began anew) and "@a.b.c.d" (the
// external address).
std::pair<SourceReading, StatusReport> reading(const QString &code)
{
    SourceReading r;
    StatusReport report;
    QString what = code.section('@', 0, 0);
    const QString address = code.section('@', 1);
    if (!address.isEmpty()) {
        const QStringList parts = address.split('.');
        for (int i = 0; i < 4; ++i)
            report.publicIP[std::size_t(i)] = std::uint8_t(parts[i].toInt());
    }
    // This must be asked before the next line cuts the suffix off.
    const bool restart = what.endsWith("+restart");
    what = what.section('+', 0, 0);
    // The sample starts as a healthy link, and the codes below take away from it. A code that
    // matches none of them therefore reads as "up".
    CounterSample sample;
    sample.up = sample.carrier = true;
    sample.linkRestarted = restart;
    report.state = "Verbunden";
    if (what == "carrier") {
        sample.carrier = false;
        r.cause = LinkCause::CarrierLost;
    } else if (what == "admin") {
        sample.up = sample.carrier = false;
        r.cause = LinkCause::AdminDown;
    } else if (what == "route") {
        // Interface and carrier stay up here, so the cause alone tells the watch that the link is
        // of no use.
        r.cause = LinkCause::NoDefaultRoute;
    } else if (what.startsWith("state:")) {
        // The cause stays as SourceReading sets it, and the gateway's word travels in the report
        // instead. mid(6) skips "state:", so "state:Getrennt" leaves "Getrennt".
        sample.up = sample.carrier = false;
        report.state = what.mid(6).toStdString();
    }
    // These three have no counters, so the sample made above, with its restart flag, is not handed
    // on. They differ in the cause, and only "gone" says that the missing reading itself means
    // down.
    if (what == "gone" || what == "silent" || what == "unread") {
        r.unreadMeansDown = what == "gone";
        r.cause = what == "gone" ? LinkCause::Gone : what == "silent" ? LinkCause::NoAnswer : LinkCause::Unread;
        report.state = what == "gone" ? "Getrennt" : "Keine Antwort";
    } else {
        r.counters = sample;
    }
    return {r, report};
}

// Gives the short form the expected lists use, such as "down:carrier-lost" or
// "reconnect:new-uptime". An up event has no cause, so its "-" is left out.
QString eventText(const OutageEvent &e)
{
    const QString kind = e.kind == OutageEvent::Kind::Down ? "down"
        : e.kind == OutageEvent::Kind::Up                  ? "up"
                                                           : "reconnect";
    return e.kind == OutageEvent::Kind::Up ? kind : kind + ":" + QString(e.seen);
}

} // namespace

// Qt Test calls initTestCase before the other slots, and a slot with a _data partner once for each
// row that partner adds. Both are found by name, so they must be renamed together.
class TestOutageLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linesComeBack_data();
    void linesComeBack();
    void anyOtherLineIsRefused_data();
    void anyOtherLineIsRefused();
    void readingSkipsTornAndDamagedLines_data();
    void readingSkipsTornAndDamagedLines();
    void aTornLastLineIsCutBeforeTheNextOne();
    void theLogStaysWithinItsBound_data();
    void theLogStaysWithinItsBound();
    void changesOfTheLink_data();
    void changesOfTheLink();
    void table_data();
    void table();
    void jsonForScripts();
    void killsWhileAppendingLoseAtMostTheLastLine();
};

void TestOutageLog::initTestCase()
{
    // The C library takes up a changed TZ for certain only after tzset, so both calls must come
    // before any time is formatted. Otherwise the expected local times would depend on the
    // machine's zone.
    qputenv("TZ", "UTC");
    tzset();
}

// An empty address in a row stands for none and is "-" in the line. The addresses with 0 and 255
// test both ends of an octet's range.
void TestOutageLog::linesComeBack_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("down, carrier lost") << int(OutageEvent::Kind::Down) << "carrier-lost"
                                        << "11.22.33.2" << QString()
                                        << withChecksum("down 1798966800 carrier-lost 11.22.33.2 -");
    QTest::newRow("down, no address known") << int(OutageEvent::Kind::Down) << "state:Getrennt" << QString()
                                            << QString() << withChecksum("down 1798966800 state:Getrennt - -");
    QTest::newRow("up") << int(OutageEvent::Kind::Up) << "-" << QString() << "0.0.0.255"
                        << withChecksum("up 1798966800 - - 0.0.0.255");
    QTest::newRow("reconnect, new address")
        << int(OutageEvent::Kind::Reconnect) << "new-address"
        << "255.255.255.255"
        << "1.2.3.4" << withChecksum("reconnect 1798966800 new-address 255.255.255.255 1.2.3.4");
}

void TestOutageLog::linesComeBack()
{
    QFETCH(int, kind);
    QFETCH(QString, seen);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QByteArray, line);
    // Named arrays, because the pointers from constData go into the event, which is still compared
    // further down; temporaries would be gone by then.
    const QByteArray b = before.toLatin1(), a = after.toLatin1(), word = seen.toLatin1();
    // A missing address has to go in as a null pointer. An empty text would split into a single
    // part, and makeEvent would index past it.
    const OutageEvent written =
        makeEvent(OutageEvent::Kind(kind), jan3, word.constData(), before.isEmpty() ? nullptr : b.constData(),
                  after.isEmpty() ? nullptr : a.constData());
    QCOMPARE(QByteArray::fromStdString(serializeOutageLine(written)), line);
    OutageEvent read;
    // The writer ends its line with a newline while the parser takes the line without one, hence
    // chopped(1).
    QVERIFY(parseOutageLine(line.chopped(1).toStdString(), read));
    QCOMPARE(int(read.kind), kind);
    QCOMPARE(read.at, jan3);
    QCOMPARE(QString(read.seen), seen);
    QCOMPARE(read.before, written.before);
    QCOMPARE(read.after, written.after);
}

void TestOutageLog::anyOtherLineIsRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    // Each with a right checksum of its own: only the format is wrong.
    const auto row = [](const char *name, const QByteArray &body) {
        QTest::newRow(name) << withChecksum(body).chopped(1);
    };
    row("unknown kind", "gone 1798966800 carrier-lost - -");
    row("a cause on an up line", "up 1798966800 carrier-lost - 1.2.3.4");
    row("unknown cause", "down 1798966800 cable-cut - -");
    row("a state word the agent never says", "down 1798966800 state:Verbunden - -");
    // Causes belong to a kind: this one is accepted on a reconnect line, and "carrier-lost" in the
    // next row on a down line. Each is refused on the other's.
    row("a reconnect's cause on a down line", "down 1798966800 new-uptime - -");
    row("an outage's cause on a reconnect line", "reconnect 1798966800 carrier-lost - -");
    row("time with a leading zero", "down 01798966800 carrier-lost - -");
    row("time zero", "down 0 carrier-lost - -");
    // The number is 2^40 + 1. It fits a 64-bit time without trouble, so the refusal has to come
    // from a check of the range and not from an overflow.
    row("time beyond the year 36812", "down 1099511627777 carrier-lost - -");
    row("negative time", "down -5 carrier-lost - -");
    row("octet above 255", "down 1798966800 carrier-lost 256.1.1.1 -");
    row("three octets", "down 1798966800 carrier-lost 1.2.3 -");
    row("octet with a leading zero", "down 1798966800 carrier-lost 01.2.3.4 -");
    row("two spaces", "down  1798966800 carrier-lost - -");
    row("a field short", "down 1798966800 carrier-lost -");
    row("a field more", "down 1798966800 carrier-lost - - -");
    QTest::newRow("upper-case checksum") << withChecksum("down 1798966800 carrier-lost - -").chopped(1).toUpper();
    QByteArray flipped = withChecksum("down 1798966800 carrier-lost - -").chopped(1);
    // Index 10 is the sixth digit of the time, here a 6 that becomes 1. The line stays well formed
    // with the time 1798916800, so the checksum alone can give the change away. The choice between
    // two digits makes sure that the byte really changes.
    flipped[10] = flipped[10] == '1' ? '2' : '1';
    QTest::newRow("a digit flipped") << flipped;
    QTest::newRow("no checksum") << QByteArray("down 1798966800 carrier-lost - -");
    QTest::newRow("trailing space") << withChecksum("down 1798966800 carrier-lost - -").chopped(1) + " ";
}

void TestOutageLog::anyOtherLineIsRefused()
{
    QFETCH(QByteArray, line);
    OutageEvent read;
    QVERIFY(!parseOutageLine(line.toStdString(), read));
}

// Damaged lines are numbered from 1 and do not stop the reading, so whole lines after them still
// count. A last line without its newline is reported as torn and is not among the damaged ones.
void TestOutageLog::readingSkipsTornAndDamagedLines_data()
{
    const QByteArray a = withChecksum("down 1798966800 carrier-lost - -");
    const QByteArray b = withChecksum("up 1798966806 - - 1.2.3.4");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("events");
    QTest::addColumn<QList<int>>("damaged");
    QTest::addColumn<bool>("torn");
    QTest::newRow("whole") << a + b << 2 << QList<int>() << false;
    QTest::newRow("empty") << QByteArray() << 0 << QList<int>() << false;
    // The first 12 bytes are "up 179896680": no newline, and a time one digit short.
    QTest::newRow("last line cut off") << a + b.left(12) << 1 << QList<int>() << true;
    QTest::newRow("a line damaged in the middle") << a + "down 17982756O0 x\n" + b << 2 << QList<int> {2} << false;
    QTest::newRow("a blank line") << a + "\n" + b << 2 << QList<int> {2} << false;
    QTest::newRow("damaged and torn") << QByteArray("\x1b[2J\n") + a + b.left(3) << 1 << QList<int> {1} << true;
    // The length is given because a byte array made from a plain literal would end at the NUL. The
    // line must come back as one damaged line, neither cut short at the NUL nor split there.
    QTest::newRow("a NUL inside") << a + QByteArray("up 1798966806\0 - - 1.2.3.4 00000000\n", 36) << 1 << QList<int> {2}
                                  << false;
}

void TestOutageLog::readingSkipsTornAndDamagedLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, events);
    QFETCH(QList<int>, damaged);
    QFETCH(bool, torn);
    const OutageLogText read = readOutageLog(text.toStdString());
    QCOMPARE(int(read.events.size()), events);
    QList<int> lines;
    for (const std::size_t line : read.damagedLines)
        lines << int(line);
    QCOMPARE(lines, damaged);
    QCOMPARE(read.tornLast, torn);
}

void TestOutageLog::aTornLastLineIsCutBeforeTheNextOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("eth0.outages");
    const QByteArray whole = withChecksum("down 1798966800 carrier-lost - -");
    // The torn rest has no newline. If it stayed, the next event would be written right behind it
    // and both would be lost in one damaged line.
    writeFile(path, whole + "up 17989");
    OutageLog log(path.toStdString());
    QCOMPARE(log.load(), OutageLog::Load::TornLineCut);
    // Loading alone has already shortened the file; the cut does not wait for the next append.
    QCOMPARE(readAll(path), whole);
    // The last event is the last whole line, so a watch started from it still knows that an outage
    // is open.
    QVERIFY(log.last() && log.last()->kind == OutageEvent::Kind::Down);
    QVERIFY(log.append(makeEvent(OutageEvent::Kind::Up, jan3 + 6, "-", nullptr, "1.2.3.4"), jan3 + 6));
    QCOMPARE(readAll(path), whole + withChecksum("up 1798966806 - - 1.2.3.4"));
}

void TestOutageLog::theLogStaysWithinItsBound_data()
{
    QTest::addColumn<QList<qint64>>("times"); // of the lines already there
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QList<qint64>>("kept"); // then, after one more at jan3
    const qint64 day = 86400;
    QTest::newRow("below the bound: appended only")
        << QList<qint64> {jan3 - 2 * day, jan3 - day} << 8 << QList<qint64> {jan3 - 2 * day, jan3 - day, jan3};
    QList<qint64> eight;
    for (int i = 8; i > 0; --i)
        eight << jan3 - i * day;
    // The eight run from the oldest to the newest, so mid(2) drops the two oldest. With the new
    // line the log holds 7, one below its bound.
    QTest::newRow("8 lines of 8: the newest 6 and the new one") << eight << 8 << (eight.mid(2) << jan3);
    // 2025-12-31 is in the fourteenth month back, 2026-01-01 in the
    // thirteenth, with January 2027 the first.
    QTest::newRow("older than 13 months: dropped")
        << QList<qint64> {1767182400, 1767268800} << 100 << QList<qint64> {1767268800, jan3};
}

// The append is given jan3 as the present time, from which the age of the old lines is counted. In
// the row about age two lines stand against a bound of 100, so the number of lines cannot be what
// drops one.
void TestOutageLog::theLogStaysWithinItsBound()
{
    QFETCH(QList<qint64>, times);
    QFETCH(int, maxLines);
    QFETCH(QList<qint64>, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("wan.outages");
    QByteArray text;
    for (const qint64 t : times)
        text +=
            QByteArray::fromStdString(serializeOutageLine(makeEvent(OutageEvent::Kind::Reconnect, t, "new-uptime")));
    writeFile(path, text);
    OutageLog log(path.toStdString(), std::size_t(maxLines));
    QCOMPARE(log.load(), OutageLog::Load::Fine);
    // errno is put into the message, as append itself reports only success or failure.
    QVERIFY2(log.append(makeEvent(OutageEvent::Kind::Reconnect, jan3, "new-uptime"), jan3), std::strerror(errno));
    const OutageLogText read = readOutageLog(readAll(path).toStdString());
    QList<qint64> got;
    for (const OutageEvent &e : read.events)
        got << qint64(e.at);
    QCOMPARE(got, kept);
    QVERIFY(read.damagedLines.empty() && !read.tornLast);
    // Nothing may be left beside the log once the append has returned, whether it had to trim or
    // not.
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestOutageLog::changesOfTheLink_data()
{
    QTest::addColumn<QString>("lastInLog"); // "", "down" or "up@ADDRESS"
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("steady: nothing") << "" << QStringList {"up@1.2.3.4", "up@1.2.3.4", "up@1.2.3.4"} << QStringList();
    QTest::newRow("carrier lost and back")
        << "" << QStringList {"up", "carrier", "carrier", "up"} << QStringList {"down:carrier-lost", "up"};
    QTest::newRow("the first cause seen is the outage's")
        << "" << QStringList {"up", "carrier", "route", "up"} << QStringList {"down:carrier-lost", "up"};
    QTest::newRow("interface set down, gone, no route")
        << "" << QStringList {"up", "admin", "up", "gone", "up", "route", "up"}
        << QStringList {"down:admin-down", "up", "down:interface-gone", "up", "down:no-route", "up"};
    // A change from one word to another while the link is down is no new event; the outage keeps
    // the first word.
    QTest::newRow("a gateway's connection word") << "" << QStringList {"up", "state:Getrennt", "state:Verbindet", "up"}
                                                 << QStringList {"down:state:Getrennt", "up"};
    // An unknown word is recorded as plain "down". Written as it came, it would make a line that
    // the parser refuses.
    QTest::newRow("a word the log does not know")
        << "" << QStringList {"up", "state:Xyz", "up"} << QStringList {"down:down", "up"};
    QTest::newRow("the router not answering: apart")
        << "" << QStringList {"up", "silent", "silent", "up"} << QStringList {"down:no-answer", "up"};
    QTest::newRow("a poll late: nothing known, nothing changes")
        << "" << QStringList {"up", "unread", "unread", "up"} << QStringList();
    QTest::newRow("reconnect shorter than an interval: the uptime")
        << "" << QStringList {"up@1.2.3.4", "up+restart@1.2.3.4"} << QStringList {"reconnect:new-uptime"};
    // The new address becomes the one to compare with, so the third reading, with the same
    // address, reports nothing more.
    QTest::newRow("reconnect shorter than an interval: the address")
        << "" << QStringList {"up@1.2.3.4", "up@1.2.3.9", "up@1.2.3.9"} << QStringList {"reconnect:new-address"};
    // A reading without an address must not replace the one remembered; otherwise the address
    // coming back would look like a reconnect.
    QTest::newRow("no address for a while is no new one")
        << "" << QStringList {"up@1.2.3.4", "up", "up@1.2.3.4"} << QStringList();
    QTest::newRow("the uptime restarting while down is no second entry")
        << "" << QStringList {"up", "silent", "up+restart"} << QStringList {"down:no-answer", "up"};
    QTest::newRow("down at the start") << "" << QStringList {"carrier", "up"}
                                       << QStringList {"down:carrier-lost", "up"};
    QTest::newRow("an outage still open in the log ends") << "down" << QStringList {"up", "up"} << QStringList {"up"};
    // The log already has the start of this outage, so the first reading adds no second down line
    // and only the end is reported.
    QTest::newRow("an outage still open in the log goes on")
        << "down" << QStringList {"carrier", "up"} << QStringList {"up"};
    // The changed address gives no event, as the log's last one is not carried into the
    // comparison. Only the restart in the second reading counts.
    QTest::newRow("at the start the address is not compared with the log's")
        << "up@1.2.3.4" << QStringList {"up@5.6.7.8", "up+restart@5.6.7.8"} << QStringList {"reconnect:new-uptime"};
}

void TestOutageLog::changesOfTheLink()
{
    QFETCH(QString, lastInLog);
    QFETCH(QStringList, readings);
    QFETCH(QStringList, events);
    std::optional<OutageEvent> last;
    if (lastInLog == "down")
        last = makeEvent(OutageEvent::Kind::Down, jan3 - 100, "carrier-lost");
    else if (!lastInLog.isEmpty())
        last = makeEvent(OutageEvent::Kind::Up, jan3 - 100, "-", nullptr, "1.2.3.4");
    OutageWatch watch(last);
    QStringList got;
    std::time_t now = jan3;
    for (const QString &code : readings) {
        const auto [r, report] = reading(code);
        // A reading gives at most one event. The clock moves on by a second for each reading,
        // whether or not there is one.
        if (const auto e = watch.see(r, report, now++)) {
            got << eventText(*e);
            if (e->kind == OutageEvent::Kind::Reconnect) {
                // Both addresses, the one before and the one now.
                QVERIFY(e->before && e->after);
                QCOMPARE(*e->after, report.publicIP);
            }
        }
    }
    QCOMPARE(got, events);
}

// A month is asked for as year * 12 plus the month counted from 0, so 2026 * 12 + 11 is December
// 2026 and 2027 * 12 is January 2027; 0 asks for no particular month.
void TestOutageLog::table_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("table");
    const QByteArray sixSeconds =
        withChecksum("down 1798966800 carrier-lost 11.22.33.2 -") + withChecksum("up 1798966806 - - 11.22.33.2");
    const QByteArray reconnect = withChecksum("reconnect 1798970400 new-uptime 11.22.33.2 11.22.33.9");
    // A router that does not answer is a fault of the LAN. It is listed like the others, but its
    // 30 seconds go into the last column and neither into the outages nor into the downtime.
    const QByteArray lan =
        withChecksum("down 1798974000 no-answer 11.22.33.9 -") + withChecksum("up 1798974030 - - 11.22.33.9");
    const QString head = "Outages in /s/eth0.outages (local time)\n"
                         "Start                End                       Length  Seen                          "
                         "                Address before -> after\n";
    // A reconnect counts as an outage of no length: in the first row the carrier loss and the
    // reconnect make 2 outages, with 6 seconds of downtime between them.
    const QString monthHead = "\nMonth    Outages        Downtime  Availability  LAN faults (not the ISP's)\n";
    // January up to 2027-01-03 12:00 is 216000 s: 6 s down is 99.9972 %.
    QTest::newRow("an outage, a reconnect, the router silent") << sixSeconds + reconnect + lan << 0
                                                               << head +
            "2027-01-03 09:00:00  2027-01-03 09:00:06      0:00:06  carrier lost                                  "
            "11.22.33.2 -> 11.22.33.2\n"
            "2027-01-03 10:00:00  2027-01-03 10:00:00      0:00:00  reconnect: the uptime began anew              "
            "11.22.33.2 -> 11.22.33.9\n"
            "2027-01-03 11:00:00  2027-01-03 11:00:30      0:00:30  router not answering (LAN)                    "
            "11.22.33.9 -> 11.22.33.9\n" +
            monthHead + "2027-01        2         0:00:06      99.997 %  1 (0:00:30)\n";
    // 2026-12-31 23:59:00 to 2027-01-01 00:01:00: a minute in each; all of
    // December is 2678400 s, 60 of them down 99.9977 %; January up to now
    // 216000 s, 60 down 99.9722 %.
    const QByteArray acrossTheYear =
        withChecksum("down 1798761540 state:Getrennt 1.2.3.4 -") + withChecksum("up 1798761660 - - 1.2.3.5");
    // An outage is counted in the month it began, while its downtime is shared out: December shows
    // 1 outage and January 0, each with one minute. Availability is cut and not rounded, so
    // 99.9977 prints as 99.997.
    QTest::newRow("across a month's end, asked for December") << acrossTheYear << 2026 * 12 + 11
                                                              << head +
            "2026-12-31 23:59:00  2027-01-01 00:01:00      0:02:00  connection \"Getrennt\"                         "
            "1.2.3.4 -> 1.2.3.5\n" +
            monthHead + "2026-12        1         0:01:00      99.997 %  0 (0:00:00)\n";
    QTest::newRow("across a month's end, asked for January") << acrossTheYear << 2027 * 12
                                                             << head +
            "2026-12-31 23:59:00  2027-01-01 00:01:00      0:02:00  connection \"Getrennt\"                         "
            "1.2.3.4 -> 1.2.3.5\n" +
            monthHead + "2027-01        0         0:01:00      99.972 %  0 (0:00:00)\n";
    // A second down line without an up between means that the first end was lost. That outage
    // counts, but with its length unknown it adds no downtime. The second is open and runs to
    // noon: 7200 of 216000 seconds, which leaves 96.666 %.
    QTest::newRow("still down, and an end that was lost")
        << withChecksum("down 1798966800 carrier-lost - -") + withChecksum("down 1798970400 no-route - -") << 0
        << head +
            "2027-01-03 09:00:00  (not recorded)                 ?  carrier lost                                  "
            "- -> -\n"
            "2027-01-03 10:00:00  (still down)             2:00:00  no default route                              "
            "- -> -\n" +
            monthHead + "2027-01        2         2:00:00      96.666 %  0 (0:00:00)\n";
    // A month without events still gets its line in the lower table, with full availability.
    QTest::newRow("none in the month asked for") << sixSeconds << 2026 * 12 + 10
                                                 << "Outages in /s/eth0.outages (local time)\nnone in 2026-11\n" +
            monthHead + "2026-11        0         0:00:00     100.000 %  0 (0:00:00)\n";
}

void TestOutageLog::table()
{
    QFETCH(QByteArray, log);
    QFETCH(int, month);
    QFETCH(QString, table);
    // Noon is the present time for the table: an open outage is measured up to it, and January has
    // lasted 216000 seconds by then, two and a half days.
    const std::time_t noon = jan3 + 3 * hour;
    const std::vector<OutageListing> logs {{"/s/eth0.outages", readOutageLog(log.toStdString())}};
    QCOMPARE(QString::fromStdString(formatOutageTable(logs, month, noon)), table);
}

void TestOutageLog::jsonForScripts()
{
    // A path from the command line with a terminal's escape and a quote:
    // neither reaches the output raw, and the JSON stays JSON.
    const QByteArray log = withChecksum("down 1798966800 no-answer 11.22.33.2 -") +
        withChecksum("up 1798966806 - - 11.22.33.2") + withChecksum("down 1798970400 state:Getrennt - -") + "torn";
    const std::vector<OutageListing> logs {{"/s/\x1b[31m\"x.outages", readOutageLog(log.toStdString())}};
    const std::string json = formatOutageJson(logs, 0, jan3 + 3 * hour);
    // Looked for in the raw bytes, before parsing, since those are what a terminal would be sent.
    QVERIFY(json.find('\x1b') == std::string::npos);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject first = document.object()["logs"].toArray()[0].toObject();
    // After parsing, the escape byte has become the four visible characters \x1b, while the quote
    // is an ordinary quote again.
    QCOMPARE(first["file"].toString(), QString("/s/\\x1b[31m\"x.outages"));
    QCOMPARE(first["torn_last_line"].toBool(), true);
    const QJsonObject outage = first["outages"].toArray()[0].toObject();
    QCOMPARE(outage["seconds"].toInt(), 6);
    QCOMPARE(outage["seen"].toString(), QString("no-answer"));
    QCOMPARE(outage["lan"].toBool(), true);
    QCOMPARE(outage["start_local"].toString(), QString("2027-01-03 09:00:00"));
    QCOMPARE(outage["address_before"].toString(), QString("11.22.33.2"));
    // A text with quotes of its own, and an outage still going on.
    const QJsonObject open = first["outages"].toArray()[1].toObject();
    QCOMPARE(open["seen_text"].toString(), QString("connection \"Getrennt\""));
    QCOMPARE(open["still_down"].toBool(), true);
    // The open outage began at 10:00 and is measured up to noon, the time passed in.
    QCOMPARE(open["seconds"].toInt(), 2 * 3600);
    // The key must be there with the value null. Had it been left out, the type would be Undefined
    // and this would fail.
    QCOMPARE(open["address_before"].type(), QJsonValue::Null);
    const QJsonObject month = first["months"].toArray()[0].toObject();
    QCOMPARE(month["month"].toString(), QString("2027-01"));
    // The unanswered router is not in this number; it is the one counted under lan_faults.
    QCOMPARE(month["outages"].toInt(), 1);
    QCOMPARE(month["downtime_seconds"].toInt(), 2 * 3600);
    QCOMPARE(month["lan_faults"].toInt(), 1);
    // (216000 - 7200) * 100000 / 216000, rounded down.
    QCOMPARE(month["availability_percent"].toString(), QString("96.666"));
}

void TestOutageLog::killsWhileAppendingLoseAtMostTheLastLine()
{
    // A child appends without pause, with a bound small enough that it
    // also trims (rewrites) the log again and again, and is killed at a
    // random moment; the log must then read whole but for a torn last
    // line, and the next child goes on from it.
    QTemporaryDir dir;
    const std::string path = dir.filePath("flap.outages").toStdString();
    int torn = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // The child must never leave this block. Its loop has no end but the kill; if it came out,
        // it would go on through the parent's test and remove the shared directory on the way.
        if (child == 0) {
            OutageLog log(path, 40);
            // Cuts off the torn line that the round before may have left. Without it that line
            // would end up in the middle of the log and fail the check for damaged lines.
            log.load();
            for (std::time_t t = jan3;; ++t)
                log.append(makeEvent(t % 2 ? OutageEvent::Kind::Up : OutageEvent::Kind::Down, t,
                                     t % 2 ? "-" : "carrier-lost", nullptr, t % 2 ? "1.2.3.4" : nullptr),
                           t);
        }
        // Between 1 and just under 20 milliseconds, so that the kill falls on different points of
        // appending and trimming.
        usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 20000)));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing is written while the log is read.
        waitpid(child, &status, 0);
        const OutageLogText read = readOutageLog(readAll(QString::fromStdString(path)).toStdString());
        QVERIFY2(read.damagedLines.empty(), qPrintable(QString("round %1").arg(round)));
        // The bound must hold at whatever moment the child died, in the middle of a trim too.
        QVERIFY(read.events.size() <= 40);
        torn += read.tornLast;
    }
    const OutageLogText read = readOutageLog(readAll(QString::fromStdString(path)).toStdString());
    // An empty log would pass all the checks in the loop, so this shows that the children really
    // wrote something.
    QVERIFY(!read.events.empty());
    // The number is only reported and not tested, as it depends on the timing of the kills.
    qInfo("%d of 30 kills left a torn last line", torn);
}

// The tests need no event loop, so this main makes no application object.
QTEST_APPLESS_MAIN(TestOutageLog)
#include "tst_outagelog.moc"
