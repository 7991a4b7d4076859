/*
 * Runs the simulator from the command line to the exit status. The parsed options build one
 * StatusSender, whose socket must open before anything is sent. A flood then runs to its end
 * inside the call, while a paced run lives in the event loop. Both end in the same summary.
 */
#include "simulatoroptions.h"
#include "statussender.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

StatusSender *running = nullptr;

// Ctrl+C or a plain kill (as the demo run sends) still ends with the summary.
extern "C" void stopOnSignal(int)
{
    if (running)
        running->stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tobrix-simulator"));

    SimulatorOptions options;
    const OptionsResult parsed = parseSimulatorOptions(QCoreApplication::arguments(), options);
    if (parsed.status == OptionsResult::Help) {
        std::fputs(qPrintable(parsed.text), stdout);
        return 0;
    }
    if (parsed.status == OptionsResult::Error) {
        std::fprintf(stderr, "tobrix-simulator: %s (see --help)\n", qPrintable(parsed.text));
        return 2;
    }

    StatusSender sender(options);
    QString error;
    if (!sender.open(&error)) {
        std::fprintf(stderr, "tobrix-simulator: %s\n", qPrintable(error));
        return 1;
    }
    running = &sender;
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);

    if (options.flood) {
        sender.flood();
    } else {
        // The zero timer starts the run inside app.exec(), because a quit() issued before the loop
        // runs would be lost.
        QObject::connect(&sender, &StatusSender::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QTimer::singleShot(0, &sender, &StatusSender::startPaced);
        app.exec();
    }
    // The handlers go before the pointer and the local sender, so no late signal reaches a
    // destroyed object.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    running = nullptr;

    std::printf("%s\n", qPrintable(summaryLine(sender.stats())));
    if (options.printLast && !sender.lastSentReport().isEmpty())
        std::printf("last %s\n", sender.lastSentReport().toHex().constData());
    return sender.stats().notSent > 0 ? 1 : 0;
}
