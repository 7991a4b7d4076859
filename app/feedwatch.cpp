#include "feedwatch.h"

#include "windowtext.h"

#include <QtDebug>

FeedWatch::FeedWatch(QObject *parent)
    : QObject(parent)
{
    silence.setSingleShot(true);
    silence.setTimerType(Qt::CoarseTimer);
    connect(&silence, &QTimer::timeout, this, &FeedWatch::lookAtSilence);
}

void FeedWatch::listening(quint16 port)
{
    show(windowText(QT_TRANSLATE_NOOP("MainWindow", "Warte auf Statusberichte an UDP-Port %1")).arg(port));
}

void FeedWatch::portHeld(quint16 port)
{
    const QString message =
        windowText(QT_TRANSLATE_NOOP("MainWindow", "UDP-Port %1 ist belegt – es kommen keine Berichte an")).arg(port);
    show(message);
    // Started from a terminal, the reason belongs where its user looks.
    qWarning().noquote() << message;
}

void FeedWatch::reportArrived()
{
    sinceReport.start();
    show(QString());
    // A timer already running finds the new report when it fires and waits
    // again from there: no timer is restarted per report.
    if (!silence.isActive())
        silence.start(silentSeconds * second);
}

void FeedWatch::foreignArrived(const QHostAddress &sender)
{
    foreignSender = sender;
    sinceForeign.start();
    // While accepted reports flow, someone else sending is no news.
    if (!reportsFlow())
        show(foreignText());
}

void FeedWatch::setSecond(std::chrono::milliseconds length)
{
    second = length;
}

void FeedWatch::lookAtSilence()
{
    const qint64 unit = second.count();
    const qint64 quiet = sinceReport.elapsed();
    const qint64 limit = silentSeconds * unit;
    if (quiet < limit) {
        silence.start(int(limit - quiet));
        return;
    }
    // Whole seconds, counted up each time the silence completes one more;
    // a coarse timer that fires a little early just looks again shortly.
    // A sender still dropped within as long is the likelier reason for the
    // silence (the router's address changed, --from names the wrong one).
    const qint64 seconds = quiet / unit;
    if (sinceForeign.isValid() && sinceForeign.elapsed() < limit)
        show(foreignText());
    else
        show(windowText(QT_TRANSLATE_NOOP("MainWindow", "Kein Bericht seit %1 s")).arg(seconds));
    silence.start(int((seconds + 1) * unit - quiet));
}

bool FeedWatch::reportsFlow() const
{
    return sinceReport.isValid() && sinceReport.elapsed() < silentSeconds * second.count();
}

QString FeedWatch::foreignText() const
{
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "Berichte von %1 werden verworfen (nicht in --from)"))
        .arg(foreignSender.toString());
}

void FeedWatch::show(const QString &message)
{
    if (message == line)
        return;
    line = message;
    emit messageChanged(line);
}
