#include "statussender.h"

#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>

namespace {

// How long one datagram may wait for room in the socket before it is counted
// as not sent, and how long each wait lasts.
constexpr qint64 GiveUpNanoseconds = 1'000'000'000;
constexpr int WaitMilliseconds = 10;
// A paced run wakes at least this often to notice a stop request.
constexpr int LongestSleepMilliseconds = 100;

} // namespace

QString summaryLine(const SendStats &stats)
{
    const auto counted = [](qint64 n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    QString line = QStringLiteral("sent %1 (%2 malformed)")
                       .arg(counted(stats.sent, "datagram", "datagrams"))
                       .arg(stats.sentMalformed);
    if (stats.notSent > 0)
        line += QStringLiteral(", %1 not sent").arg(stats.notSent);
    line += QStringLiteral(" in %1 s").arg(stats.seconds, 0, 'f', 3);
    // n datagrams make n - 1 intervals; dividing n by the run's length would
    // count the last datagram's interval, which a stopped run never finished.
    if (stats.sent >= 2 && stats.sendSpan > 0)
        line += QStringLiteral(", %1 per second").arg((stats.sent - 1) / stats.sendSpan, 0, 'f', 1);
    if (stats.retries > 0)
        line += QStringLiteral(", %1").arg(counted(stats.retries, "retry", "retries"));
    return line;
}

StatusSender::StatusSender(const SimulatorOptions &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , datagrams(options.fixed, options.seed, 1.0 / options.rate, options.malformedShare)
    , socket(new QUdpSocket(this))
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &StatusSender::sendDue);
}

bool StatusSender::open(QString *error)
{
    // Bound to the family of the destination, so that an IPv4 destination
    // gets plain IPv4 datagrams rather than mapped ones.
    const bool v4 = options.host.protocol() == QAbstractSocket::IPv4Protocol;
    if (!socket->bind(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6, 0)) {
        *error = socket->errorString();
        return false;
    }
    return true;
}

void StatusSender::startPaced()
{
    clock.start();
    sendDue();
}

void StatusSender::flood()
{
    clock.start();
    while (!limitReached())
        sendOne();
    finish();
}

// Datagram k (from 0) is due k / rate seconds after the start. Each wake-up
// sends all that are due, so a rate beyond the timer's resolution is still
// kept on average.
void StatusSender::sendDue()
{
    const auto due = [this] {
        return datagrams.produced() <= clock.nsecsElapsed() * 1e-9 * options.rate;
    };
    while (!limitReached() && due())
        sendOne();
    // A counted run lasts until its last interval is over, so that n reports
    // at rate r take n / r seconds, as they would from a router.
    if (stopRequested || durationOver() || (countReached() && due())) {
        finish();
        return;
    }
    const double dueSeconds = datagrams.produced() / options.rate;
    const double waitMs = dueSeconds * 1e3 - clock.nsecsElapsed() * 1e-6;
    timer->start(std::clamp(int(std::ceil(waitMs)), 0, LongestSleepMilliseconds));
}

bool StatusSender::limitReached() const
{
    return stopRequested || countReached() || durationOver();
}

bool StatusSender::countReached() const
{
    return options.count > 0 && datagrams.produced() >= options.count;
}

bool StatusSender::durationOver() const
{
    return options.duration > 0 && clock.nsecsElapsed() >= options.duration * 1e9;
}

void StatusSender::sendOne()
{
    const QByteArray datagram = datagrams.next();
    const bool malformed = datagrams.lastKind() != DatagramKind::WellFormed;

    // A full send buffer (EAGAIN; ENOBUFS where the stack reports it) is
    // waited out and the same datagram tried again; only if it still cannot
    // go after GiveUpNanoseconds is it counted as not sent.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (socket->writeDatagram(datagram, options.host, options.port) == datagram.size()) {
            const double now = clock.nsecsElapsed() * 1e-9;
            if (sendStats.sent == 0)
                firstSentAt = now;
            sendStats.sendSpan = now - firstSentAt;
            ++sendStats.sent;
            if (malformed)
                ++sendStats.sentMalformed;
            else
                lastReport = datagram;
            return;
        }
        if (!reportedError) {
            std::fprintf(stderr, "tobrix-simulator: %s\n", qPrintable(socket->errorString()));
            reportedError = true;
        }
        if (socket->error() == QAbstractSocket::DatagramTooLargeError || waited.nsecsElapsed() >= GiveUpNanoseconds ||
            stopRequested)
            break;
        ++sendStats.retries;
        if (socket->error() == QAbstractSocket::TemporaryError) {
            pollfd room = {int(socket->socketDescriptor()), POLLOUT, 0};
            ::poll(&room, 1, WaitMilliseconds);
        } else {
            // Other errors (no buffer space, a route gone for a moment) leave
            // the socket writable; a short pause keeps this from spinning.
            ::poll(nullptr, 0, 1);
        }
    }
    ++sendStats.notSent;
}

void StatusSender::finish()
{
    timer->stop();
    sendStats.seconds = clock.nsecsElapsed() * 1e-9;
    emit finished();
}
