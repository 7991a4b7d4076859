/*
 * Checks that a state saved through StateFile comes back unchanged, and that a missing or unusable
 * file leaves the caller's state alone. The tests work on real files, with a fresh QTemporaryDir
 * for each run, so no test depends on another. someState supplies the values to save and also
 * fills the target of loads that must not succeed, so that same can tell whether the load wrote
 * into it. Failures are judged by the result and by fragments of the message, not its full
 * wording.
 */
#include "statefile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Months are counted as year * 12 plus a month from 0 to 11, so this is 24323, the number written
// out in the file texts below.
const int december = 2026 * 12 + 11;

SavedState someState()
{
    SavedState s;
    s.interface = "eth0";
    s.bootId = "5c6d1b2e-0000-4000-8000-000000000001";
    s.month = december;
    // The largest 64-bit value, so a detour through a signed or floating-point type would show up
    // as a difference after loading.
    s.rxMonth = 18446744073709551615ull;
    s.txMonth = 12345;
    s.rxCounter = 987654321;
    s.txCounter = 0;
    return s;
}

// Compares field by field, so a new field of SavedState goes unchecked by the round-trip tests
// until it is added here.
bool same(const SavedState &a, const SavedState &b)
{
    return a.interface == b.interface && a.bootId == b.bootId && a.month == b.month && a.rxMonth == b.rxMonth &&
        a.txMonth == b.txMonth && a.rxCounter == b.rxCounter && a.txCounter == b.txCounter;
}

// A failed QVERIFY returns from this helper only; the calling test is marked as failed but runs
// on. The file is closed by QFile's destructor, so the bytes can be read back once the call
// returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestStateFile : public QObject
{
    Q_OBJECT

private slots:
    void savedStateComesBack();
    void missingFileStartsAtZero();
    void unusableFileIsDiscardedWithAWarning_data();
    void unusableFileIsDiscardedWithAWarning();
    void killBetweenWriteAndRenameKeepsTheOldFile();
    void unwritableFolderFailsWithAReason();
    void preparesMissingFolders();
};

void TestStateFile::savedStateComesBack()
{
    QTemporaryDir dir;
    const StateFile file((dir.path() + "/eth0.state").toStdString());
    std::string error;
    QVERIFY(file.save(someState(), &error));
    // A finished save leaves no temporary file behind, as it was renamed to the real name.
    QVERIFY(!QFile::exists(dir.path() + "/eth0.state.tmp"));

    SavedState loaded;
    QCOMPARE(file.load("eth0", december, loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, someState()));
    // An older month loads too: the meter starts the new month from it.
    QCOMPARE(file.load("eth0", december + 1, loaded, nullptr), StateFile::Load::Loaded);
}

void TestStateFile::missingFileStartsAtZero()
{
    QTemporaryDir dir;
    const StateFile file((dir.path() + "/none.state").toStdString());
    // Filled with values other than the defaults, so a load that cleared or changed the state
    // would be noticed.
    SavedState untouched = someState();
    std::string warning;
    QCOMPARE(file.load("eth0", december, untouched, &warning), StateFile::Load::Missing);
    QVERIFY(warning.empty());
    QVERIFY(same(untouched, someState()));
}

void TestStateFile::unusableFileIsDiscardedWithAWarning_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("why");

    // The rows below differ from this text in one place each. They edit a copy, because
    // QByteArray::replace changes the array it is called on.
    const QByteArray good = "tobrix-agent state 1\ninterface eth0\nboot b\nmonth 24323\n"
                            "rx-month 1\ntx-month 2\nrx-counter 3\ntx-counter 4\n";
    QTest::newRow("good, as a control") << good << "eth0"
                                        << "";
    QTest::newRow("empty") << QByteArray() << "eth0"
                           << "not a state file";
    // Drops the last three bytes, a space, the 4 and the line break, so the text ends in a key
    // without a value.
    QTest::newRow("cut mid-line") << good.left(good.size() - 3) << "eth0"
                                  << "not a state file";
    QTest::newRow("a key missing") << QByteArray(good).replace("tx-counter 4\n", "") << "eth0"
                                   << "not a state file";
    QTest::newRow("a key twice") << good + "rx-month 9\n"
                                 << "eth0"
                                 << "not a state file";
    QTest::newRow("negative number") << QByteArray(good).replace("rx-month 1", "rx-month -1") << "eth0"
                                     << "not a state file";
    // This is 2 to the power of 64, one more than the rxMonth of someState, which must still load.
    QTest::newRow("beyond 64 bits") << QByteArray(good).replace("rx-month 1", "rx-month 18446744073709551616") << "eth0"
                                    << "not a state file";
    QTest::newRow("other header") << QByteArray(good).replace("state 1", "state 2") << "eth0"
                                  << "not a state file";
    // The length is passed explicitly because the first byte is zero and would otherwise end the
    // string at once.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x13\n", 4) << "eth0"
                                    << "not a state file";
    // 24324 is one month after the december passed to load.
    QTest::newRow("from the future") << QByteArray(good).replace("month 24323", "month 24324") << "eth0"
                                     << "month that has not begun";
    QTest::newRow("for another interface") << good << "wlan0"
                                           << "saved for interface eth0";
}

void TestStateFile::unusableFileIsDiscardedWithAWarning()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, interface);
    QFETCH(QString, why);

    QTemporaryDir dir;
    const QString path = dir.path() + "/x.state";
    writeFile(path, content);
    SavedState state = someState();
    std::string warning;
    const StateFile::Load result =
        StateFile(path.toStdString()).load(interface.toStdString(), december, state, &warning);
    // An empty reason marks the control row. Its success shows that the base text is valid, so the
    // other rows are refused for their one change. The 4 comes from the last line of the text and
    // differs from the 0 that someState put there.
    if (why.isEmpty()) {
        QCOMPARE(result, StateFile::Load::Loaded);
        QCOMPARE(state.txCounter, quint64(4));
        return;
    }
    QCOMPARE(result, StateFile::Load::Discarded);
    QVERIFY2(QString::fromStdString(warning).contains(why), warning.c_str());
    QVERIFY(QString::fromStdString(warning).contains(path));
    // The warning must stay on one line even when the content holds line breaks or binary bytes.
    QVERIFY(warning.find('\n') == std::string::npos);
    QVERIFY(same(state, someState()));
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
    const pid_t child = fork();
    if (child == 0) {
        // The child uses no QVERIFY, since a failure would return into the test framework and run
        // the remaining tests twice. SIGKILL also skips destructors, so the child can't delete the
        // temporary folder the parent still needs.
        file.writeTemporary(newer, nullptr);
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Had the child reached _exit(0), it would count as a normal exit and fail here.
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QVERIFY(QFile::exists(QString::fromStdString(path) + ".tmp"));

    SavedState loaded;
    QCOMPARE(file.load("eth0", december, loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, old));

    // A half-written temporary file is only ever overwritten.
    writeFile(QString::fromStdString(path) + ".tmp", "tobrix-agent state 1\ninterf");
    QVERIFY(file.save(newer, nullptr));
    QCOMPARE(file.load("eth0", december, loaded, nullptr), StateFile::Load::Loaded);
    QVERIFY(same(loaded, newer));
}

void TestStateFile::unwritableFolderFailsWithAReason()
{
    QTemporaryDir dir;
    std::string error;
    // The folder "gone" was never created: save reports that and doesn't create it, which is the
    // job of prepareDirectory.
    QVERIFY(!StateFile((dir.path() + "/gone/eth0.state").toStdString()).save(someState(), &error));
    QVERIFY2(QString::fromStdString(error).contains("cannot write"), error.c_str());

    // Permission bits don't stop root, so the rest would prove nothing; the check above needs no
    // permissions and has already run.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders");
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
    const std::string path = (dir.path() + "/eth0.state").toStdString();
    // Emptied so that the message of the earlier failure can't satisfy the next check.
    error.clear();
    QVERIFY(!StateFile::prepareDirectory(path, &error));
    QVERIFY(!error.empty());
    QVERIFY(!StateFile(path).save(someState(), &error));
    QVERIFY(QString::fromStdString(error).contains("cannot write"));
    // Gives the owner write permission back before QTemporaryDir removes the folder.
    chmod(dir.path().toLocal8Bit().constData(), 0700);
}

void TestStateFile::preparesMissingFolders()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/a/b/tobrix-agent";
    std::string error;
    // Takes the path of the state file, not of its folder, and has to create three levels here: a,
    // b and tobrix-agent.
    QVERIFY(StateFile::prepareDirectory((folder + "/eth0.state").toStdString(), &error));
    QVERIFY(QFileInfo(folder).isDir());

    // A file where the folder should be is unusable.
    writeFile(dir.path() + "/plain", "x");
    QVERIFY(!StateFile::prepareDirectory((dir.path() + "/plain/eth0.state").toStdString(), &error));
    QVERIFY(!error.empty());
}

QTEST_APPLESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
