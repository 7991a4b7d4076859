#include "commandline.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using Addresses = QList<QHostAddress>;

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void program_data();
    void program();
    void noDisplayNamesWhatWasTried_data();
    void noDisplayNamesWhatWasTried();
    void heldPortHealsInTheRunningProgram();
};

void TestCommandLine::outcome_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    QTest::addColumn<Addresses>("senders");
    QTest::addColumn<QString>("error");

    const auto run = int(CommandLine::Run);
    const auto error = int(CommandLine::Error);
    const QHostAddress first(QStringLiteral("127.0.0.1"));
    const QHostAddress second(QStringLiteral("127.0.0.2"));

    QTest::newRow("nothing: any sender") << QStringList {} << run << Addresses {} << QString();
    QTest::newRow("one sender") << QStringList {"--from", "127.0.0.2"} << run << Addresses {second} << QString();
    QTest::newRow("repeated, in order") << QStringList {"--from", "127.0.0.2", "--from=127.0.0.1"} << run
                                        << Addresses {second, first} << QString();
    QTest::newRow("help") << QStringList {"--help"} << int(CommandLine::ShowHelp) << Addresses {} << QString();
    QTest::newRow("-h") << QStringList {"-h"} << int(CommandLine::ShowHelp) << Addresses {} << QString();
    QTest::newRow("version") << QStringList {"--version"} << int(CommandLine::ShowVersion) << Addresses {} << QString();
    QTest::newRow("help beside an unknown option")
        << QStringList {"--bogus", "--help"} << int(CommandLine::ShowHelp) << Addresses {} << QString();
    QTest::newRow("unknown option") << QStringList {"--bogus"} << error << Addresses {} << "Unknown option 'bogus'.";
    QTest::newRow("positional argument") << QStringList {"127.0.0.1"} << error << Addresses {}
                                         << "Unexpected argument '127.0.0.1'.";
    QTest::newRow("--from without a value")
        << QStringList {"--from"} << error << Addresses {} << "Missing value after '--from'.";
    QTest::newRow("host name") << QStringList {"--from", "router.local"} << error << Addresses {}
                               << "--from needs an IPv4 address, not 'router.local'.";
    QTest::newRow("Qt's own options, taken by Qt later")
        << QStringList {"-platform", "offscreen", "-style=Fusion", "--stylesheet",
                        "a.qss",     "-reverse",  "--from",        "127.0.0.1"}
        << run << Addresses {first} << QString();
    QTest::newRow("Qt's option without its value")
        << QStringList {"-style"} << error << Addresses {} << "Missing value after '-style'.";
    QTest::newRow("IPv6 address, which the IPv4 socket never sees")
        << QStringList {"--from", "::1"} << error << Addresses {} << "--from needs an IPv4 address, not '::1'.";
}

void TestCommandLine::outcome()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QFETCH(Addresses, senders);
    QFETCH(QString, error);

    CommandLine commandLine;
    QCOMPARE(int(commandLine.parse(QStringList {"tobrix-monitor"} + arguments)), expected);
    QCOMPARE(commandLine.acceptedSenders(), senders);
    QCOMPARE(commandLine.errorText(), error);

    // A parser used again starts afresh.
    QCOMPARE(int(commandLine.parse({"tobrix-monitor"})), int(CommandLine::Run));
    QVERIFY(commandLine.acceptedSenders().isEmpty());
}

// The real program: help and version without any display, Qt's options
// taken by Qt, wrong usage answered with 2 and no display with 1, each in
// one line, with or without a display. A run that is still going after
// `grace` ms has passed the command line and opened its window.
void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    // QT_QPA_PLATFORM: "offscreen" stands for a display; "xcb" is a platform
    // chosen without its display; empty, nothing chosen and no display.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("exitCode"); // -1: still running
    QTest::addColumn<QString>("stdoutStart");
    QTest::addColumn<QString>("stderrHas");

    const QString noDisplay = TOBRIX_MONITOR ": cannot open a display; set DISPLAY or WAYLAND_DISPLAY\n";
    QTest::newRow("--help, no display") << QStringList {"--help"} << "xcb" << 0 << "Usage: " TOBRIX_MONITOR " [options]"
                                        << QString();
    QTest::newRow("--version, no display") << QStringList {"--version"} << "" << 0 << "tobrix-monitor 1.0.0\n"
                                           << QString();
    QTest::newRow("Qt option beside --version")
        << QStringList {"-style", "Fusion", "--version"} << "xcb" << 0 << "tobrix-monitor 1.0.0\n"
        << QString();
    QTest::newRow("unknown option") << QStringList {"--bogus"} << "offscreen" << 2 << QString()
                                    << TOBRIX_MONITOR ": Unknown option 'bogus'.\n";
    QTest::newRow("unknown option, no display")
        << QStringList {"--bogus"} << "" << 2 << QString() << TOBRIX_MONITOR ": Unknown option 'bogus'.\n";
    QTest::newRow("unknown option, platform without display")
        << QStringList {"--bogus"} << "xcb" << 2 << QString() << TOBRIX_MONITOR ": Unknown option 'bogus'.\n";
    QTest::newRow("Qt options pass, ours is checked")
        << QStringList {"-style", "Fusion", "-qwindowgeometry", "500x450", "--from", "nowhere"} << "offscreen" << 2
        << QString() << TOBRIX_MONITOR ": --from needs an IPv4 address, not 'nowhere'.\n";
    QTest::newRow("a Qt option with an h in it is not --help")
        << QStringList {"-stylesheet", "/dev/null", "--bogus"} << "offscreen" << 2 << QString()
        << TOBRIX_MONITOR ": Unknown option 'bogus'.\n";
    QTest::newRow("no display") << QStringList {} << "" << 1 << QString() << noDisplay;
    QTest::newRow("platform without its display")
        << QStringList {"--from", "127.0.0.1"} << "xcb" << 1 << QString() << noDisplay;
    QTest::newRow("-platform without its display")
        << QStringList {"-platform", "xcb", "-style=Fusion"} << "" << 1 << QString() << noDisplay;
    QTest::newRow("Qt options and --from run")
        << QStringList {"-style", "Fusion", "-stylesheet", "/dev/null", "--from", "127.0.0.1", "--from", "127.0.0.2"}
        << "offscreen" << -1 << QString() << QString();
    QTest::newRow("-platform chooses a display")
        << QStringList {"-platform", "offscreen", "-reverse", "--qwindowtitle", "t", "-widgetcount"} << "" << -1
        << QString() << QString();
}

void TestCommandLine::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutStart);
    QFETCH(QString, stderrHas);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    QProcess monitor;
    monitor.setProcessEnvironment(environment);
    monitor.setProgram(QStringLiteral(TOBRIX_MONITOR));
    monitor.setArguments(arguments);
    monitor.start();
    QVERIFY2(monitor.waitForStarted(), qPrintable(monitor.errorString()));

    constexpr int grace = 3000; // ms
    if (exitCode < 0) {
        QVERIFY2(!monitor.waitForFinished(grace), monitor.readAllStandardError().constData());
        monitor.kill();
        monitor.waitForFinished();
        return;
    }
    QVERIFY(monitor.waitForFinished(30000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(monitor.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(monitor.readAllStandardError());
    QVERIFY2(monitor.exitCode() == exitCode, qPrintable(err));
    QVERIFY2(out.startsWith(stdoutStart), qPrintable(out));
    // Every failure is said in exactly this one line.
    QCOMPARE(err, stderrHas);
    if (exitCode != 0)
        QCOMPARE(out, QString());
}

// A display that is named but cannot be opened: the line says which one was
// tried, not what to set. Nothing listens on these X displays or Wayland
// sockets.
void TestCommandLine::noDisplayNamesWhatWasTried_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("tried");           // after "cannot open a display; "

    QTest::newRow("DISPLAY") << QStringList {} << QStringList {"DISPLAY=:7657"} << R"(tried the X11 display ":7657")";
    QTest::newRow("-display before DISPLAY")
        << QStringList {"-display", ":7658"} << QStringList {"DISPLAY=:7657"} << R"(tried the X11 display ":7658")";
    QTest::newRow("-display alone") << QStringList {"-display", ":7658"} << QStringList {}
                                    << R"(tried the X11 display ":7658")";
    QTest::newRow("X11, then Wayland") << QStringList {} << QStringList {"DISPLAY=:7657", "WAYLAND_DISPLAY=tobrix-none"}
                                       << R"(tried the X11 display ":7657", then the Wayland display "tobrix-none")";
    QTest::newRow("-platform wayland, no socket named")
        << QStringList {"-platform", "wayland"} << QStringList {"DISPLAY=:7657"}
        << R"(tried the Wayland display "wayland-0")";
    QTest::newRow("QT_QPA_PLATFORM wayland")
        << QStringList {} << QStringList {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=tobrix-none"}
        << R"(tried the Wayland display "tobrix-none")";
    QTest::newRow("control characters shown as ?")
        << QStringList {} << QStringList {"DISPLAY=:7657\x1b[2J"} << R"(tried the X11 display ":7657?[2J")";
}

void TestCommandLine::noDisplayNamesWhatWasTried()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, tried);

    if (tried.contains(QStringLiteral("Wayland")) &&
        !QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so")))
        QSKIP("Qt's Wayland plugin (qt6-wayland) is not installed");

    // The Wayland client library looks for its socket here.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_MESSAGE_PATTERN"})
        variables.remove(QString::fromLatin1(name));
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const QString &variable : std::as_const(environment))
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));

    QProcess monitor;
    monitor.setProcessEnvironment(variables);
    monitor.start(QStringLiteral(TOBRIX_MONITOR), arguments);
    QVERIFY2(monitor.waitForStarted(), qPrintable(monitor.errorString()));
    QVERIFY(monitor.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(monitor.readAllStandardError());
    QVERIFY2(monitor.exitCode() == 1, qPrintable(err));
    QCOMPARE(err, TOBRIX_MONITOR ": cannot open a display; " + tried + '\n');
}

// The program started while another holds its port: it says so on stderr,
// takes the port once it is free and says that too, every line with the
// program's name in front, Qt's own included.
void TestCommandLine::heldPortHealsInTheRunningProgram()
{
    constexpr quint16 port = 26585;
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess monitor;
    monitor.setProcessEnvironment(environment);
    monitor.start(QStringLiteral(TOBRIX_MONITOR), QStringList());
    QVERIFY2(monitor.waitForStarted(), qPrintable(monitor.errorString()));
    QString err;
    const auto said = [&](const QString &line) {
        return QTest::qWaitFor(
            [&] {
                monitor.waitForReadyRead(50);
                err += QString::fromLocal8Bit(monitor.readAllStandardError());
                return err.contains(line);
            },
            10000);
    };
    const QString name = QStringLiteral(TOBRIX_MONITOR ": ");
    QVERIFY2(said(name + "UDP port 26585 is held by another program; listening once it is free\n"), qPrintable(err));

    holder.reset();
    QVERIFY2(said(name + "UDP port 26585 is free again; listening\n"), qPrintable(err));
    // The program holds the port now.
    QUdpSocket late;
    QVERIFY(!late.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    monitor.terminate();
    QVERIFY(monitor.waitForFinished(10000));
    err += QString::fromLocal8Bit(monitor.readAllStandardError());
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QStringLiteral("UDP port")).size(), 2);
    for (const QString &line : lines)
        QVERIFY2(line.startsWith(name), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
