#include "commandline.h"
#include "tobxmainwin.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Exit statuses, as the command-line tools of the system answer.
constexpr int NoWindow = 1;
constexpr int UsageError = 2;

// The desktop entry's id: the Wayland app_id, and what docks and task
// switchers link the window to its menu entry and icon by.
constexpr char DesktopFileName[] = "example.brevalon.TobrixMonitor";

// What Qt says while QApplication starts, held back until it is known
// whether a display could be opened: if none could, Qt's own lines (the
// plugin it tried, the plugins it has, its fatal message) end in an abort,
// and the monitor's one line says it instead.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler passOn = nullptr;
QList<HeldMessage> *heldMessages = nullptr;
const char *programName = "tobrix-monitor";

void sayNoDisplay()
{
    std::fprintf(stderr, "%s: cannot open a display; set DISPLAY or WAYLAND_DISPLAY\n", programName);
}

void holdStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // Qt gives up on every platform plugin it tried; its abort would
        // end with status 134 and a core file.
        sayNoDisplay();
        std::_Exit(NoWindow);
    }
    heldMessages->append({type, QByteArray(context.category), text});
}

void passOnHeldMessages()
{
    qInstallMessageHandler(passOn);
    for (const HeldMessage &held : std::as_const(*heldMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        passOn(held.type, context, held.text);
    }
    heldMessages->clear();
}

// Chooses the platform unless the user did, and says whether a display can
// be there at all. Qt's Wayland backend has no way to keep a window above
// the others, and with qt6-wayland installed Qt prefers it whenever
// WAYLAND_DISPLAY is set. GNOME and Plasma sessions also run XWayland
// (DISPLAY), where the X11 hint works; so X11 comes first there, with
// Wayland as the fallback when the X server cannot be reached. Nothing is
// tried that the environment does not name: the Wayland client library
// would add a line of its own about a missing XDG_RUNTIME_DIR.
bool choosePlatform(const CommandLine &commandLine)
{
    if (commandLine.platformChosen() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (x11)
        qputenv("QT_QPA_PLATFORM", wayland ? "xcb;wayland" : "xcb");
    else if (wayland)
        qputenv("QT_QPA_PLATFORM", "wayland");
    return x11 || wayland;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOBRIX_VERSION));
    if (argc > 0 && argv[0])
        programName = argv[0];

    // The whole command line is read before QApplication exists: --help and
    // --version must answer without a display too (help2man, a remote
    // shell), and wrong usage the same way with or without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine commandLine;
    const CommandLine::Outcome outcome = commandLine.parse(arguments);
    switch (outcome) {
    case CommandLine::ShowHelp:
    case CommandLine::ShowVersion: {
        // The help's usage line names the program as the core application
        // knows it.
        const QCoreApplication core(argc, argv);
        const QString text =
            outcome == CommandLine::ShowHelp ? commandLine.helpText() : commandLine.versionText() + '\n';
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    case CommandLine::Error:
        std::fprintf(stderr, "%s: %s\n", programName, commandLine.errorText().toLocal8Bit().constData());
        return UsageError;
    case CommandLine::Run:
        break;
    }

    if (!choosePlatform(commandLine)) {
        sayNoDisplay();
        return NoWindow;
    }
    // The X11 window's class (WM_CLASS) is the application name, and the
    // Wayland app_id the desktop file name: both the desktop entry's id, as
    // GTK applications name theirs, so that docks and task switchers find
    // the entry and its icon. The version answer and the help keep the
    // command's name.
    QCoreApplication::setApplicationName(QString::fromLatin1(DesktopFileName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));

    QList<HeldMessage> held;
    heldMessages = &held;
    passOn = qInstallMessageHandler(holdStartMessage);
    QApplication app(argc, argv);
    passOnHeldMessages();

    // Declared after the application object, so the window goes first.
    std::unique_ptr<TOBXMainWin> window(new (std::nothrow) TOBXMainWin);
    if (!window)
        return NoWindow;
    window->setAcceptedSenders(commandLine.acceptedSenders());

    window->show();
    return QApplication::exec();
}
