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
    // Whoever read on the terminal that the port was held learns there too
    // that the wait is over.
    if (wasHeld)
        qWarning().noquote() << QStringLiteral("UDP port %1 is free again; listening").arg(port);
    wasHeld = false;
}

void FeedWatch::portHeld(quint16 port)
{
    show(windowText(QT_TRANSLATE_NOOP("MainWindow", "UDP-Port %1 ist belegt – es kommen keine Berichte an")).arg(port));
    // Started from a terminal, the reason belongs where its user looks; in
    // English, as every other line the program writes there. Once, however
    // often the window tries the port again.
    if (!wasHeld)
        qWarning().noquote()
            << QStringLiteral("UDP port %1 is held by another program; listening once it is free").arg(port);
    wasHeld = true;
}

void FeedWatch::reportArrived()
{
    sinceReport.start();
    show(QString());
    if (stale) {
        stale = false;
        emit staleChanged(false);
    }
    // A timer already running finds the new report when it fires and waits
    // again from there: no timer is restarted per report.
    if (!silence.isActive())
        silence.start(silentSeconds * second);
}

void FeedWatch::foreignArrived(const QHostAddress &sender)
{
    strayArrived(Stray::Foreign, sender);
}

void FeedWatch::malformedArrived(const QHostAddress &sender)
{
    strayArrived(Stray::Malformed, sender);
}

void FeedWatch::strayArrived(Stray kind, const QHostAddress &sender)
{
    strayKind = kind;
    straySender = sender;
    sinceStray.start();
    // While reports flow, a stray datagram among them is no news.
    if (!reportsFlow())
        show(strayText());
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
    // Datagrams that are no reports, still arriving since the last report
    // and within as long, are the likelier reason for the silence (the
    // router's address changed, --from names the wrong one, the sender now
    // sends something else).
    const qint64 seconds = quiet / unit;
    const qint64 sinceLastStray = sinceStray.isValid() ? sinceStray.elapsed() : limit;
    if (sinceLastStray < limit && sinceLastStray < quiet)
        show(strayText());
    else
        show(windowText(QT_TRANSLATE_NOOP("MainWindow", "Kein Bericht seit %1 s")).arg(seconds));
    if (!stale) {
        stale = true;
        emit staleChanged(true);
    }
    silence.start(int((seconds + 1) * unit - quiet));
}

bool FeedWatch::reportsFlow() const
{
    return sinceReport.isValid() && sinceReport.elapsed() < silentSeconds * second.count();
}

QString FeedWatch::strayText() const
{
    if (strayKind == Stray::Malformed)
        return windowText(QT_TRANSLATE_NOOP("MainWindow", "Datagramme von %1 sind keine Statusberichte"))
            .arg(straySender.toString());
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "Berichte von %1 werden verworfen (nicht in --from)"))
        .arg(straySender.toString());
}

void FeedWatch::show(const QString &message)
{
    if (message == line)
        return;
    line = message;
    emit messageChanged(line);
}
