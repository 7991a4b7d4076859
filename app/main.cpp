#include "commandline.h"
#include "startup.h"
#include "tobxmainwin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <new>

namespace {

// Exit statuses, as the command-line tools of the system answer.
constexpr int NoWindow = 1;
constexpr int UsageError = 2;

// The desktop entry's id: the Wayland app_id, and what docks and task
// switchers link the window to its menu entry and icon by.
constexpr char DesktopFileName[] = "example.brevalon.TobrixMonitor";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOBRIX_VERSION));
    if (argc > 0 && argv[0])
        Startup::setProgramName(argv[0]);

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
        std::fprintf(stderr, "%s: %s\n", Startup::programName(), commandLine.errorText().toLocal8Bit().constData());
        return UsageError;
    case CommandLine::Run:
        break;
    }

    if (!Startup::choosePlatform(commandLine)) {
        Startup::sayNoDisplay();
        return NoWindow;
    }
    // The X11 window's class (WM_CLASS) is the application name, and the
    // Wayland app_id the desktop file name: both the desktop entry's id, as
    // GTK applications name theirs, so that docks and task switchers find
    // the entry and its icon. The version answer and the help keep the
    // command's name.
    QCoreApplication::setApplicationName(QString::fromLatin1(DesktopFileName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));

    Startup::StartMessages startMessages;
    QApplication app(argc, argv);
    startMessages.release();

    // Declared after the application object, so the window goes first.
    std::unique_ptr<TOBXMainWin> window(new (std::nothrow) TOBXMainWin);
    if (!window)
        return NoWindow;
    window->setAcceptedSenders(commandLine.acceptedSenders());

    window->show();
    return QApplication::exec();
}
