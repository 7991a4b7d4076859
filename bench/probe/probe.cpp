// Preloaded into a Qt program by bench_session (LD_PRELOAD), so that the
// program itself carries no measuring code. Controlled by the environment:
//
//   TOBRIX_PROBE_FD       descriptor to report to; without it the probe stays idle
//   TOBRIX_PROBE_QUIT_MS  quit the application this long after the first frame
//   TOBRIX_PROBE_TRIGGER  after the first frame, trigger the action of this
//                         object name in the shown window (a menu entry)
//   TOBRIX_PROBE_RESIZE   after the first frame, resize the shown window to
//                         WIDTHxHEIGHT, as a window manager does when it
//                         maximizes a window (Xvfb runs none)
//
// Reports, one line each:
//   frame <ns>   CLOCK_MONOTONIC when the first frame of a window was shown:
//                right after the window has handled its first expose, in
//                which Qt paints the widgets and flushes them to the screen
//   expose <ns>  CLOCK_MONOTONIC when that expose arrived, before the painting
//   cpu <ns>     CPU time the process (all its threads) had used by then
//   paints <n>   at the end: paint events delivered to Plotter widgets

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int reportFd = -1;
qint64 plotterPaints = 0;

void report(const char *key, long long value)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", key, value);
    if (n > 0 && write(reportFd, line, size_t(n)) < 0) {
        // The bench went away; nothing is left to tell.
    }
}

long long monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long processCpuNs()
{
    timespec used;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1000000000LL + used.tv_nsec;
}

class Probe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits("Plotter"))
            ++plotterPaints;
        if (!frameSeen && event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow *>(watched)->isExposed()) {
            frameSeen = true;
            // The window handles its expose here and now, painting and
            // flushing its widgets, so that the clock is read right after
            // the first frame and before any other queued work.
            report("expose", monotonicNs());
            watched->event(event);
            report("frame", monotonicNs());
            report("cpu", processCpuNs());
            if (const char *quitMs = std::getenv("TOBRIX_PROBE_QUIT_MS"))
                QTimer::singleShot(std::atoi(quitMs), QCoreApplication::instance(), &QCoreApplication::quit);
            adjustWindows();
            return true;
        }
        return false;
    }

private:
    // What a user would do to the window once it is up.
    static void adjustWindows()
    {
        const QString trigger = QString::fromLocal8Bit(qgetenv("TOBRIX_PROBE_TRIGGER"));
        const QStringList size = QString::fromLocal8Bit(qgetenv("TOBRIX_PROBE_RESIZE")).split(QLatin1Char('x'));
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (!trigger.isEmpty()) {
                if (QAction *action = window->findChild<QAction *>(trigger))
                    action->trigger();
            }
            if (size.size() == 2)
                window->resize(size[0].toInt(), size[1].toInt());
        }
    }

    bool frameSeen = false;
};

void reportPaints()
{
    report("paints", plotterPaints);
}

void installProbe()
{
    const char *fd = std::getenv("TOBRIX_PROBE_FD");
    if (!fd)
        return;
    reportFd = std::atoi(fd);
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new Probe(app));
    qAddPostRoutine(reportPaints);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
