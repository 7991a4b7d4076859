/*
 * Tests saving and loading of the agent's per-interface state through StateFile, against real
 * files in a temporary folder that each test creates for itself. One group saves a SavedState and
 * compares the bytes or the reloaded value; another hands load a literal, often deliberately
 * broken, file and checks its result, its warning and that the caller's state is left alone. The
 * crash and lock tests fork a child that is ended with SIGKILL, then look from the parent at what
 * is left behind. Rows that must get past the checksum are re-summed with withChecksum, so that
 * the refusal comes from the content and not from a stale sum.
 */
#include "statefile.h"
#include "zlibcrc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Months are counted as year times 12 plus a month from 0 to 11, so this is 24312 + 11 = 24323.
// The literal files below spell out 24323 and 24322, and have to change along with it.
const int december = 2026 * 12 + 11;

// The reference state, with values at the edges of their types so that a narrowing conversion
// shows up as a mismatch. The billing day and the counters note keep their defaults, and rows
// further down rely on this state being written as format 3.
SavedState someState()
{
    SavedState s;
    s.key = "eth0";
    s.bootId = "5c6d1b2e-0000-4000-8000-000000000001";
    s.month = december;
    s.rxMonth = 9223372036854775808ull; // 2^63, the most a month may hold
    // This is the field that the file carries on its "ifindex" line; the value is the largest
    // signed 32-bit number.
    s.series = 2147483647;
    s.txMonth = 12345;
    s.rxCounter = 987654321;
    s.txCounter = 0;
    s.previousMonth = december - 1;
    // Above 2^31 - 1 yet below 2^32, so it would come back changed if it passed through a signed
    // 32-bit integer.
    s.rxPrevious = 4000000000;
    s.txPrevious = 77;
    return s;
}

// Compares field by field across all 13 fields the tests use. A field added to SavedState has to
// be added here as well, or a save that loses it would still pass the round-trip tests.
bool same(const SavedState &a, const SavedState &b)
{
    return a.key == b.key && a.bootId == b.bootId && a.month == b.month && a.rxMonth == b.rxMonth &&
        a.txMonth == b.txMonth && a.rxCounter == b.rxCounter && a.txCounter == b.txCounter && a.series == b.series &&
        a.previousMonth == b.previousMonth && a.rxPrevious == b.rxPrevious && a.txPrevious == b.txPrevious &&
        a.billingDay == b.billingDay && a.countersNote == b.countersNote;
}

// The file's checksum line, computed here rather than by the code under
// test: CRC-32 as zlib has it, over everything before the line.
QByteArray withChecksum(const QByteArray &body)
{
    // The sum is eight lower-case hex digits, padded on the left with zeros: a CRC of 0xab12 gives
    // "checksum 0000ab12". The body must already end in a newline, since the checksum line is
    // appended directly and that newline is part of what is summed.
    return body + "checksum " + QByteArray::number(zlibCrc32(body), 16).rightJustified(8, '0') + "\n";
}

// Replaces whatever the path held. The QFile destructor closes the file and flushes it, so the
// bytes are there for the next reader once this returns. A failing QVERIFY returns only from this
// helper: the failure is recorded, but the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name without the suffix. A new test must be declared
// here to run at all.
class TestStateFile : public QObject
{
    Q_OBJECT

private slots:
    void savedStateComesBack();
    void billingDayChoosesTheFormat_data();
    void billingDayChoosesTheFormat();
    void missingFileStartsAtZero();
    void unusableFileIsDiscardedWithAWarning_data();
    void unusableFileIsDiscardedWithAWarning();
    void killBetweenWriteAndRenameKeepsTheOldFile();
    void everyKillPointLeavesALoadableState_data();
    void everyKillPointLeavesALoadableState();
    void damagedNewestFallsBackToThePreviousSave();
    void anyNameComesBackByteForByte_data();
    void anyNameComesBackByteForByte();
    void fileOfAnotherKeyIsForeign_data();
    void fileOfAnotherKeyIsForeign();
    void oneHolderOfTheLock();
    void onlyARegularFileIsRead_data();
    void onlyARegularFileIsRead();
    void unwritableFolderFailsWithAReason();
    void preparesMissingFolders();
};

void TestStateFile::savedStateComesBack()
{
    QTemporaryDir dir;
    const StateFile file((dir.path() + "/eth0.state").toStdString());
    std::string error;
    QVERIFY(file.save(someState(), &error));
    // The temporary file is renamed into place, so a finished save leaves none behind.
    QVERIFY(!QFile::exists(dir.path() + "/eth0.state.tmp"));

    SavedState loaded;
    // The warning pointer is optional: load is called with a null one here and in several tests
    // below.
    QCOMPARE(file.load("eth0", loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, someState()));
}

// Day 1 writes format 3, byte for byte as agents without a billing day
// wrote it, so that they still read it; any other day writes format 4,
// which is format 3 with a billing-day line. A source's counters note
// (a gateway's) makes it format 5: format 4 with a note, any day.
void TestStateFile::billingDayChoosesTheFormat_data()
{
    QTest::addColumn<int>("billingDay");
    QTest::addColumn<QByteArray>("note");
    QTest::addColumn<QByteArray>("expected"); // the file, checksum left out

    // The eleven lines that formats 3, 4 and 5 have in common, in the order they are written. They
    // are literal text and not built from someState(), so a change in the writer's order, spelling
    // or number format fails the comparison.
    const QByteArray lines = "interface eth0\nboot 5c6d1b2e-0000-4000-8000-000000000001\nmonth 24323\n"
                             "rx-month 9223372036854775808\ntx-month 12345\nrx-counter 987654321\ntx-counter 0\n"
                             "ifindex 2147483647\nprevious-month 24322\nrx-previous 4000000000\ntx-previous 77\n";
    const QByteArray none;
    QTest::newRow("day 1: format 3") << 1 << none << "tobrix-agent state 3\n" + lines;
    QTest::newRow("day 2: format 4") << 2 << none << "tobrix-agent state 4\n" + lines + "billing-day 2\n";
    QTest::newRow("day 15: format 4") << 15 << none << "tobrix-agent state 4\n" + lines + "billing-day 15\n";
    QTest::newRow("day 31: format 4") << 31 << none << "tobrix-agent state 4\n" + lines + "billing-day 31\n";
    const QByteArray note = "gateway-1:4294960000:12:1001:1767400000:0";
    QTest::newRow("a note, day 1: format 5")
        << 1 << note << "tobrix-agent state 5\n" + lines + "billing-day 1\ncounters-note " + note + "\n";
    QTest::newRow("a note, day 15: format 5")
        << 15 << note << "tobrix-agent state 5\n" + lines + "billing-day 15\ncounters-note " + note + "\n";
    // A space and a percent sign are written as % and two hex digits: "a b%" becomes "a%20b%25".
    // Without escaping the percent sign, a note that already contains something like "%20" would
    // come back as a different one.
    QTest::newRow("a note with a space and a percent sign")
        << 1 << QByteArray("a b%") << "tobrix-agent state 5\n" + lines + "billing-day 1\ncounters-note a%20b%25\n";
}

void TestStateFile::billingDayChoosesTheFormat()
{
    QFETCH(int, billingDay);
    QFETCH(QByteArray, note);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    const QString path = dir.path() + "/eth0.state";
    const StateFile file(path.toStdString());
    SavedState state = someState();
    state.billingDay = billingDay;
    state.countersNote = note.toStdString();
    QVERIFY(file.save(state, nullptr));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Compares the whole file, checksum included, so an extra line or a changed byte fails even if
    // load would accept it.
    QCOMPARE(saved.readAll(), withChecksum(expected));

    SavedState loaded;
    QCOMPARE(file.load("eth0", loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, state));
}

// A file that does not exist is the normal first start and no fault: the result is Missing,
// without a warning. The state is filled in beforehand to show that load writes nothing into it,
// so the zero start comes from what the caller passes in.
void TestStateFile::missingFileStartsAtZero()
{
    QTemporaryDir dir;
    const StateFile file((dir.path() + "/none.state").toStdString());
    SavedState untouched = someState();
    std::string warning;
    QCOMPARE(file.load("eth0", untouched, &warning), StateFile::Load::Missing);
    QVERIFY(warning.empty());
    QVERIFY(same(untouched, someState()));
}

// Each row holds a file's bytes, the key to ask for and a text that the warning must contain; an
// empty text means that the file has to load. The control rows prove that the base text is good,
// so that a refused variant is refused for its one change.
void TestStateFile::unusableFileIsDiscardedWithAWarning_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("why");

    // A version 1 file: eight lines, no checksum and no ifindex. Its tx-counter of 4 is also what
    // the test uses to tell the hand-written files from those derived from someState().
    const QByteArray good = "tobrix-agent state 1\ninterface eth0\nboot b\nmonth 24323\n"
                            "rx-month 1\ntx-month 2\nrx-counter 3\ntx-counter 4\n";
    QTest::newRow("good, as a control") << good << "eth0"
                                        << "";
    QTest::newRow("empty") << QByteArray() << "eth0"
                           << "not a state file";
    // Dropping three bytes takes away " 4" and the newline, so the text ends in a bare
    // "tx-counter".
    QTest::newRow("cut mid-line") << good.left(good.size() - 3) << "eth0"
                                  << "not a state file";
    QTest::newRow("a key missing") << QByteArray(good).replace("tx-counter 4\n", "") << "eth0"
                                   << "not a state file";
    QTest::newRow("a key twice") << good + "rx-month 9\n"
                                 << "eth0"
                                 << "not a state file";
    QTest::newRow("negative number") << QByteArray(good).replace("rx-month 1", "rx-month -1") << "eth0"
                                     << "not a state file";
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds. It must be
    // refused and not wrap round to 0.
    QTest::newRow("beyond 64 bits") << QByteArray(good).replace("rx-month 1", "rx-month 18446744073709551616") << "eth0"
                                    << "not a state file";
    // The header promises version 2, but the lines are those of version 1, without the ifindex and
    // checksum lines that version 2 has.
    QTest::newRow("other header") << QByteArray(good).replace("state 1", "state 2") << "eth0"
                                  << "not a state file";
    // The length is passed explicitly because the data starts with a NUL, at which a plain C
    // string would end.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x13\n", 4) << "eth0"
                                    << "not a state file";
    // Strict: whole decimal numbers and nothing after them.
    QTest::newRow("a NUL after a number")
        << QByteArray(good).replace("rx-month 1", QByteArray("rx-month 1\0x", 12)) << "eth0"
        << "not a state file";
    QTest::newRow("leading zero") << QByteArray(good).replace("rx-month 1", "rx-month 01") << "eth0"
                                  << "not a state file";
    QTest::newRow("plus sign") << QByteArray(good).replace("rx-month 1", "rx-month +1") << "eth0"
                               << "not a state file";
    QTest::newRow("space before") << QByteArray(good).replace("rx-month 1", "rx-month  1") << "eth0"
                                  << "not a state file";
    // This number does fit into 64 bits, but a month total may be at most 2^63, so the range check
    // has to refuse it and not the number parser.
    QTest::newRow("a month total of 2^64 - 1")
        << QByteArray(good).replace("rx-month 1", "rx-month 18446744073709551615") << "eth0"
        << "not a state file";
    // The checksum of the current format catches what still parses.
    const QByteArray current = QByteArray::fromStdString(serializeState(someState()));
    // Taken from the writer itself, unlike the literal texts above, so the rows derived from it
    // follow the current format. someState() has no billing day or note of its own, which makes it
    // version 3.
    QTest::newRow("current format, as a control") << current << "eth0"
                                                  << "";
    // Both spellings are valid numbers of the same length, so the checksum alone can tell that the
    // line was changed.
    QTest::newRow("a flipped digit") << QByteArray(current).replace("rx-counter 987654321", "rx-counter 987654329")
                                     << "eth0"
                                     << "damaged";
    QTest::newRow("checksum missing") << current.left(current.lastIndexOf("checksum")) << "eth0"
                                      << "damaged";
    QTest::newRow("something after the checksum") << current + "rx-month 1\n"
                                                  << "eth0"
                                                  << "damaged";
    // A month later than the clock's is the clock's fault, not the file's.
    QTest::newRow("from a later month: loads") << QByteArray(good).replace("month 24323", "month 24399") << "eth0"
                                               << "";
    // Version 2, as agents before the escaped names wrote it, loads; what
    // version 3 has beyond it does not belong there.
    const QByteArray version2 = "tobrix-agent state 2\ninterface eth0\nboot b\nmonth 24323\nrx-month 1\n"
                                "tx-month 2\nrx-counter 3\ntx-counter 4\nifindex 2\n";
    QTest::newRow("version 2: loads") << withChecksum(version2) << "eth0"
                                      << "";
    // The sum is right, so it is the line itself that is refused: previous-month came with version
    // 3, and the header decides which lines may appear.
    QTest::newRow("version 2 with a previous month") << withChecksum(version2 + "previous-month 24322\n") << "eth0"
                                                     << "not a state file";
    QTest::newRow("version 2 without its checksum") << version2 << "eth0"
                                                    << "not a state file";
    // Version 3 with a right checksum, but what its writer never writes.
    QByteArray version3 = current.left(current.lastIndexOf("checksum"));
    QTest::newRow("version 3 re-summed, as a control") << withChecksum(version3) << "eth0"
                                                       << "";
    // Version 4 is version 3 with a billing day from 2 to 31, nothing else.
    const QByteArray version4 = QByteArray(version3).replace("state 3", "state 4");
    QTest::newRow("version 4 re-summed, as a control") << withChecksum(version4 + "billing-day 15\n") << "eth0"
                                                       << "";
    QTest::newRow("version 4 without its billing day") << withChecksum(version4) << "eth0"
                                                       << "not a state file";
    // Day 1 is written as version 3, so a version 4 file that says 1 is something the writer does
    // not produce, and it is refused although 1 is a valid day.
    QTest::newRow("version 4 with billing day 1") << withChecksum(version4 + "billing-day 1\n") << "eth0"
                                                  << "not a state file";
    QTest::newRow("billing day 0") << withChecksum(version4 + "billing-day 0\n") << "eth0"
                                   << "not a state file";
    QTest::newRow("billing day 32") << withChecksum(version4 + "billing-day 32\n") << "eth0"
                                    << "not a state file";
    // The same rule as for the counters: one spelling for each number, so a leading zero is
    // refused even though 15 is in range.
    QTest::newRow("billing day 015") << withChecksum(version4 + "billing-day 015\n") << "eth0"
                                     << "not a state file";
    QTest::newRow("billing day twice") << withChecksum(version4 + "billing-day 15\nbilling-day 15\n") << "eth0"
                                       << "not a state file";
    QTest::newRow("billing day in version 3") << withChecksum(version3 + "billing-day 15\n") << "eth0"
                                              << "not a state file";
    QTest::newRow("billing day in version 2") << withChecksum(version2 + "billing-day 15\n") << "eth0"
                                              << "not a state file";
    // The replacement is made after the sum was computed for day 15. The file then says 16, which
    // is a valid day as well, and only the checksum shows the change.
    QTest::newRow("version 4's billing day, flipped")
        << withChecksum(version4 + "billing-day 15\n").replace("billing-day 15", "billing-day 16") << "eth0"
        << "damaged";
    // Version 5 is version 4 with a counters note, the billing day always.
    const QByteArray version5 = QByteArray(version4).replace("state 4", "state 5");
    QTest::newRow("version 5 re-summed, as a control")
        << withChecksum(version5 + "billing-day 1\ncounters-note gateway-1:1:2:3:4:0\n") << "eth0"
        << "";
    QTest::newRow("version 5 without its note") << withChecksum(version5 + "billing-day 15\n") << "eth0"
                                                << "not a state file";
    // The line is there with nothing after its space. A state without a note is written as version
    // 3 or 4, so an empty note has no place in version 5.
    QTest::newRow("version 5 with an empty note")
        << withChecksum(version5 + "billing-day 1\ncounters-note \n") << "eth0"
        << "not a state file";
    QTest::newRow("version 5 without its billing day")
        << withChecksum(version5 + "counters-note gateway-1:1:2:3:4:0\n") << "eth0"
        << "not a state file";
    QTest::newRow("a note in version 4") << withChecksum(version4 +
                                                         "billing-day 15\ncounters-note gateway-1:1:2:3:4:0\n")
                                         << "eth0"
                                         << "not a state file";
    QTest::newRow("a note of 201 bytes") << withChecksum(version5 + "billing-day 1\ncounters-note " +
                                                         QByteArray(201, 'n') + "\n")
                                         << "eth0"
                                         << "not a state file";
    // The key asked for is the name just as it stands in the file. That way the row cannot end as
    // a file of another key, and the refusal is down to the unescaped byte.
    QTest::newRow("a raw control byte in the name")
        << withChecksum(QByteArray(version3).replace("interface eth0", "interface e\x01th0")) << "e\x01th0"
        << "not a state file";
    QTest::newRow("a raw space in the name")
        << withChecksum(QByteArray(version3).replace("interface eth0", "interface e th0")) << "e th0"
        << "not a state file";
    // "%0a" would decode to the newline in the key asked for, but hex letters in an escape have to
    // be upper case, so that a name has just one spelling in the file.
    QTest::newRow("a lower-case escape") << withChecksum(
                                                QByteArray(version3).replace("interface eth0", "interface e%0ath0"))
                                         << "e\nth0"
                                         << "not a state file";
    QTest::newRow("an escape cut short") << withChecksum(
                                                QByteArray(version3).replace("interface eth0", "interface eth0%4"))
                                         << "eth0"
                                         << "not a state file";
    // "%65" is the letter e, so decoding would give exactly "eth0". It is refused because a byte
    // that needs no escape must not have one.
    QTest::newRow("a plain letter escaped")
        << withChecksum(QByteArray(version3).replace("interface eth0", "interface %65th0")) << "eth0"
        << "not a state file";
    // The previous month must be earlier than the current one; here both are 24323.
    QTest::newRow("previous month not before the month")
        << withChecksum(QByteArray(version3).replace("previous-month 24322", "previous-month 24323")) << "eth0"
        << "not a state file";
}

// One body for both outcomes. A file that loads must overwrite the preset state without any
// warning; one that does not must give Discarded, a one-line warning with the path and the reason,
// and a state equal to the one passed in.
void TestStateFile::unusableFileIsDiscardedWithAWarning()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, interface);
    QFETCH(QString, why);

    QTemporaryDir dir;
    const QString path = dir.path() + "/x.state";
    writeFile(path, content);
    // A day of its own, so that a file that says none is seen to load as day 1.
    SavedState before = someState();
    before.billingDay = 9;
    SavedState state = before;
    std::string warning;
    const StateFile::Load result = StateFile(path.toStdString()).load(interface.toStdString(), state, &warning);
    if (why.isEmpty()) {
        QCOMPARE(result, StateFile::Load::Loaded);
        // The only version 4 row that loads says day 15. The others, including the version 5
        // control, either say 1 or have no such line, and must replace the preset 9 with 1.
        QCOMPARE(state.billingDay, content.startsWith("tobrix-agent state 4") ? 15 : 1);
        // The day and the note have been checked by now. Setting them back to the defaults lets
        // the one comparison below serve the rows of all versions.
        state.billingDay = 1;
        QCOMPARE(state.countersNote,
                 std::string(content.startsWith("tobrix-agent state 5") ? "gateway-1:1:2:3:4:0" : ""));
        state.countersNote.clear();
        // Versions 1 and 2 lack some of the fields, so for them the tx-counter of 4 is the proof
        // that the file was read. The later versions stem from someState(), whose tx counter is 0,
        // and must match it in full.
        QVERIFY(state.txCounter == 4 || same(state, someState()));
        QVERIFY2(warning.empty(), warning.c_str());
        return;
    }
    QCOMPARE(result, StateFile::Load::Discarded);
    QVERIFY2(QString::fromStdString(warning).contains(why), warning.c_str());
    QVERIFY(QString::fromStdString(warning).contains(path));
    // The warning stays on one line even where the file or the key contains a newline.
    QVERIFY(warning.find('\n') == std::string::npos);
    QVERIFY(same(state, before));
}

// A kill after the temporary file is written but before the rename: the old
// state is what the next start reads, and the next save goes through.
void TestStateFile::killBetweenWriteAndRenameKeepsTheOldFile()
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/eth0.state").toStdString();
    const StateFile file(path);
    SavedState old = someState();
    QVERIFY(file.save(old, nullptr));

    SavedState newer = old;
    newer.rxMonth = 1;
    // The child does just the first step of a save and then kills itself. SIGKILL cannot be
    // caught, so no destructor runs in the child: nothing tidies up the temporary file, and the
    // QTemporaryDir copy there does not delete the folder the parent is still using.
    const pid_t child = fork();
    if (child == 0) {
        file.writeTemporary(newer, nullptr);
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Shows that the child got as far as writing the file; without this the test would also pass
    // if nothing had been written.
    QVERIFY(QFile::exists(QString::fromStdString(path) + ".tmp"));

    SavedState loaded;
    QCOMPARE(file.load("eth0", loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, old));

    // A half-written temporary file is only ever overwritten.
    writeFile(QString::fromStdString(path) + ".tmp", "tobrix-agent state 1\ninterf");
    QVERIFY(file.save(newer, nullptr));
    QCOMPARE(file.load("eth0", loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, newer));
}

// A save is three steps: write and flush the temporary file, rename the
// state file to the previous generation, rename the temporary file to the
// state file. A kill after any of them leaves the old or the new state.
void TestStateFile::everyKillPointLeavesALoadableState_data()
{
    QTest::addColumn<int>("steps"); // done before the kill
    QTest::addColumn<bool>("newer");

    // Two saves come first, so the folder starts with old as the state file and first as ".prev".
    // After step 1 that still holds, with next in ".tmp". After step 2 the state file is gone and
    // old is in ".prev", which load must use. After step 3 next is the state file.
    QTest::newRow("after writing the temporary file") << 1 << false;
    QTest::newRow("between the two renames") << 2 << false;
    QTest::newRow("after the last rename") << 3 << true;
}

// The rx total tells the generations apart: 2^63 in first, 100 in old and 200 in next. Loading
// 2^63 would mean falling back one save too far. The save at the end also has to work after step
// 2, when there is no state file to move aside.
void TestStateFile::everyKillPointLeavesALoadableState()
{
    QFETCH(int, steps);
    QFETCH(bool, newer);

    QTemporaryDir dir;
    const std::string path = (dir.path() + "/eth0.state").toStdString();
    const StateFile file(path);
    const SavedState first = someState();
    SavedState old = first;
    old.rxMonth = 100;
    QVERIFY(file.save(first, nullptr));
    QVERIFY(file.save(old, nullptr));
    SavedState next = old;
    next.rxMonth = 200;

    const pid_t child = fork();
    if (child == 0) {
        // Short-circuiting picks the steps: with steps at 1 only writeTemporary runs, 2 adds
        // keepPrevious and 3 adds replaceWithTemporary. The order is the one a save uses, so a
        // change in save has to be repeated here.
        const bool ok = file.writeTemporary(next, nullptr) && (steps < 2 || file.keepPrevious(nullptr)) &&
            (steps < 3 || file.replaceWithTemporary(nullptr));
        // The kill comes only if every step asked for succeeded. Otherwise the child exits with 1,
        // and the parent's WIFSIGNALED check fails instead of judging a folder in the wrong
        // condition.
        if (ok)
            raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    SavedState loaded;
    std::string warning;
    QCOMPARE(file.load("eth0", loaded, &warning), StateFile::Load::Loaded);
    // Finding the state file missing and a good ".prev" beside it is an expected result of a kill,
    // so it loads without a warning.
    QVERIFY2(warning.empty(), warning.c_str());
    QCOMPARE(loaded.rxMonth, newer ? next.rxMonth : old.rxMonth);

    // And the next save goes through from there.
    QVERIFY(file.save(next, nullptr));
    QCOMPARE(file.load("eth0", loaded, nullptr), StateFile::Load::Loaded);
    QCOMPARE(loaded.rxMonth, next.rxMonth);
}

// Two saves put 100 into ".prev" and 160 into the state file. Changing 160 to 760 leaves a valid
// number under a wrong checksum, so load must return 100 and, unlike after a kill between the
// renames, say so in the warning.
void TestStateFile::damagedNewestFallsBackToThePreviousSave()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/eth0.state";
    const StateFile file(path.toStdString());
    SavedState old = someState();
    old.rxMonth = 100;
    SavedState newest = old;
    newest.rxMonth = 160;
    QVERIFY(file.save(old, nullptr));
    QVERIFY(file.save(newest, nullptr));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    writeFile(path, QByteArray(good).replace("rx-month 160", "rx-month 760"));
    SavedState loaded;
    std::string warning;
    QCOMPARE(file.load("eth0", loaded, &warning), StateFile::Load::Loaded);
    QCOMPARE(loaded.rxMonth, quint64(100));
    QVERIFY2(QString::fromStdString(warning).contains("damaged") &&
                 QString::fromStdString(warning).contains("previous save"),
             warning.c_str());

    // Both damaged: nothing loads, and the warning names both, each once.
    writeFile(path + ".prev", "tobrix-agent state 2\n");
    warning.clear();
    QCOMPARE(file.load("eth0", loaded, &warning), StateFile::Load::Discarded);
    const QString both = QString::fromStdString(warning);
    // The space after each path matters: the state file's path is also the beginning of the
    // ".prev" path, and the space keeps one from being counted as the other.
    QVERIFY2(both.startsWith(path + " ") && both.count(path + ".prev ") == 1 && both.count("damaged") == 2,
             warning.c_str());
    QVERIFY(warning.find('\n') == std::string::npos);
}

// The kernel takes any byte but "/" and NUL in an interface's name, and a
// gateway names its UDN as it likes: each comes back from the file as it
// was, and the file stays plain ASCII, one value a line.
void TestStateFile::anyNameComesBackByteForByte_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("a control byte") << QByteArray("t\x01x");
    // Written raw, this name would break its line in two and add a second "month" line to the
    // file.
    QTest::newRow("a newline") << QByteArray("eth0\nmonth 1");
    QTest::newRow("spaces, leading and trailing") << QByteArray(" a b ");
    // The "%41" in the name is plain text. If the percent sign were not escaped on writing, it
    // would come back as the letter A.
    QTest::newRow("equals and percent signs") << QByteArray("a=b%41%");
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80");
    QTest::newRow("UTF-8") << QByteArray("wl\xc3\xa4n");
    QTest::newRow("DEL and tab") << QByteArray("\x7f\t");
    QTest::newRow("80 bytes, the longest") << QByteArray(80, '\x1b');
}

void TestStateFile::anyNameComesBackByteForByte()
{
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/x.state";
    const StateFile file(path.toStdString());
    SavedState state = someState();
    state.key = name.toStdString();
    // The boot id has a space and a control byte too, so its line has to be escaped in the same
    // way as the name's.
    state.bootId = "boot id\x02";
    QVERIFY(file.save(state, nullptr));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // One header, eleven value lines and one checksum line make 13. A newline that got through
    // unescaped would make it more.
    QCOMPARE(text.count('\n'), 13);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one. The test therefore holds on either kind of platform.
    QVERIFY(std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));

    SavedState loaded;
    std::string warning;
    QCOMPARE(file.load(name.toStdString(), loaded, &warning), StateFile::Load::Loaded);
    QVERIFY2(warning.empty(), warning.c_str());
    QVERIFY(same(loaded, state));
}

// Another key's file, newest or previous generation, is someone else's
// month: never loaded, named in the warning beside the key asked for.
void TestStateFile::fileOfAnotherKeyIsForeign_data()
{
    QTest::addColumn<QString>("newest"); // "other", "missing" or "damaged"
    QTest::addColumn<QString>("named");  // the file the warning names
    QTest::newRow("newest of another interface") << "other"
                                                 << "x.state";
    QTest::newRow("newest gone, previous of another") << "missing"
                                                      << "x.state.prev";
    QTest::newRow("newest damaged, previous of another") << "damaged"
                                                         << "x.state.prev";
}

void TestStateFile::fileOfAnotherKeyIsForeign()
{
    QFETCH(QString, newest);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QString path = dir.path() + "/x.state";
    const StateFile file(path.toStdString());
    SavedState other = someState();
    other.key = "wlan\x01";
    QVERIFY(file.save(other, nullptr));
    // The second save moves the first one to ".prev", so both generations belong to the other key
    // before one of them is removed or damaged.
    QVERIFY(file.save(other, nullptr));
    if (newest == "missing")
        QVERIFY(QFile::remove(path));
    else if (newest == "damaged")
        writeFile(path, "tobrix-agent state 3\n");

    SavedState loaded = someState();
    loaded.rxMonth = 5;
    std::string warning;
    QCOMPARE(file.load("eth0", loaded, &warning), StateFile::Load::Foreign);
    // The 5 set beforehand is still there: a foreign file leaves the caller's state as it was.
    QCOMPARE(loaded.rxMonth, quint64(5));
    const QString text = QString::fromStdString(warning);
    // The other key's control byte must appear as the four characters \x01, so that the warning
    // stays readable. The space after the file name keeps "x.state" from matching inside
    // "x.state.prev".
    QVERIFY2(text.contains(dir.path() + "/" + named + " ") && text.contains("wlan\\x01") && text.contains("eth0"),
             warning.c_str());
}

// One agent per state file: the second is told the first's pid, and the
// lock goes with its holder, even one that is killed.
void TestStateFile::oneHolderOfTheLock()
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/eth0.state").toStdString();
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    // The child takes the lock, reports y or n through the pipe and then sleeps in pause with the
    // lock still held. The parent's read waits for that byte, so it cannot try the lock before the
    // child has it.
    const pid_t holder = fork();
    if (holder == 0) {
        StateFile file(path);
        const char ok = file.lock(nullptr) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) == 1)
            pause();
        _exit(1);
    }
    char ok = 0;
    QCOMPARE(read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, 'y');

    StateFile second(path);
    std::string error;
    QVERIFY(!second.lock(&error));
    QVERIFY2(QString::fromStdString(error).contains(QString("in use by another agent (pid %1)").arg(holder)) &&
                 QString::fromStdString(error).contains(QString::fromStdString(path)),
             error.c_str());
    // The same process asking twice through two objects is refused too.
    StateFile third(path);
    QVERIFY(!third.lock(nullptr));

    QCOMPARE(kill(holder, SIGKILL), 0);
    int status = 0;
    // Waiting for the child makes sure that it has really ended, and its lock with it, before the
    // second object tries again; kill alone only sends the signal.
    QCOMPARE(waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    ::close(ready[1]);
    QVERIFY(second.lock(&error));
    // Now the holder is this very process, through another object. The refusal has to name its own
    // pid, which shows that the pid of the killed child was replaced.
    QVERIFY(!third.lock(&error));
    QVERIFY2(QString::fromStdString(error).contains(QString("(pid %1)").arg(getpid())), error.c_str());
}

// A FIFO at the path must not hold the start, and nothing but a regular file
// is taken for a state.
void TestStateFile::onlyARegularFileIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
}

void TestStateFile::onlyARegularFileIsRead()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.path() + "/eth0.state";
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a load that opened it in the plain way would hang the test instead of failing it.
    if (kind == "fifo")
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));
    SavedState loaded;
    std::string warning;
    QCOMPARE(StateFile(path.toStdString()).load("eth0", loaded, &warning), StateFile::Load::Discarded);
    QVERIFY2(QString::fromStdString(warning).contains("is not a regular file"), warning.c_str());
    std::string error;
    QVERIFY(!StateFile::checkPath(path.toStdString(), &error));
    // A path with nothing at it passes the check, since the first save has yet to create the file.
    QVERIFY(StateFile::checkPath((dir.path() + "/absent.state").toStdString(), &error));

    // Nor does one where the temporary file goes hold a save.
    const QString other = dir.path() + "/wlan0.state";
    // For writing it is the other way round: a plain open of a FIFO waits for a reader. The save
    // must report an error in both cases, and not wait or write into something that is no file.
    if (kind == "fifo")
        QCOMPARE(mkfifo((other + ".tmp").toLocal8Bit().constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(other + ".tmp"));
    error.clear();
    QVERIFY(!StateFile(other.toStdString()).save(someState(), &error));
    QVERIFY2(QString::fromStdString(error).contains("cannot write"), error.c_str());
}

void TestStateFile::unwritableFolderFailsWithAReason()
{
    QTemporaryDir dir;
    std::string error;
    // save does not create missing folders. That is left to prepareDirectory, which has to be
    // called before the first save.
    QVERIFY(!StateFile((dir.path() + "/gone/eth0.state").toStdString()).save(someState(), &error));
    QVERIFY2(QString::fromStdString(error).contains("cannot write"), error.c_str());

    if (geteuid() == 0)
        QSKIP("root writes into read-only folders");
    // Mode 0500 lets the owner list and enter the folder but not create anything in it. Root is
    // not held back by these bits, hence the skip above.
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
    const std::string path = (dir.path() + "/eth0.state").toStdString();
    error.clear();
    // The folder does exist, so this shows that prepareDirectory also fails for one that cannot be
    // written to, and not just for one it cannot create.
    QVERIFY(!StateFile::prepareDirectory(path, &error));
    QVERIFY(!error.empty());
    QVERIFY(!StateFile(path).save(someState(), &error));
    QVERIFY(QString::fromStdString(error).contains("cannot write"));
    // Gives the write permission back, so that QTemporaryDir can delete the folder when the test
    // ends.
    chmod(dir.path().toLocal8Bit().constData(), 0700);
}

// prepareDirectory takes the path of the state file, not of its folder, and creates all the
// folders above the file; here three levels are missing at once.
void TestStateFile::preparesMissingFolders()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/a/b/tobrix-agent";
    std::string error;
    QVERIFY(StateFile::prepareDirectory((folder + "/eth0.state").toStdString(), &error));
    QVERIFY(QFileInfo(folder).isDir());

    // A file where the folder should be is unusable.
    writeFile(dir.path() + "/plain", "x");
    QVERIFY(!StateFile::prepareDirectory((dir.path() + "/plain/eth0.state").toStdString(), &error));
    QVERIFY(!error.empty());
}

// Generates a main that runs the tests without creating a QCoreApplication, which nothing here
// needs. The include after it brings in moc's output, needed because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_APPLESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
