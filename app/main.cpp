#include "commandline.h"
#include "tobxmainwin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <new>

namespace {

// Wrong usage, as the command-line tools of the system answer it.
constexpr int UsageError = 2;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOBRIX_VERSION));

    // --help and --version must answer without a display too (help2man, a
    // remote shell), where QApplication cannot start, so they are looked for
    // before it exists and answered by a core application alone.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        CommandLine early;
        const CommandLine::Outcome outcome = early.parse(arguments);
        if (outcome == CommandLine::ShowHelp || outcome == CommandLine::ShowVersion) {
            const QCoreApplication core(argc, argv);
            const QString text = outcome == CommandLine::ShowHelp ? early.helpText() : early.versionText() + '\n';
            std::fputs(text.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }

    // QApplication takes its own options out of the arguments first, so
    // whatever is left and not the monitor's is an error.
    QApplication app(argc, argv);
    CommandLine commandLine;
    if (commandLine.parse(QCoreApplication::arguments()) != CommandLine::Run) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", argv[0],
                     commandLine.errorText().toLocal8Bit().constData(), argv[0]);
        return UsageError;
    }

    // Declared after the application object, so the window goes first.
    std::unique_ptr<TOBXMainWin> window(new (std::nothrow) TOBXMainWin);
    if (!window)
        return 1;
    window->setAcceptedSenders(commandLine.acceptedSenders());

    window->show();
    return QApplication::exec();
}
