#pragma once

#include "datagramsource.h"
#include "simulatoroptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <csignal>

class QTimer;
class QUdpSocket;

// What a run sent, as the kernel took it: a datagram that could not be handed
// over, even after waiting for room, is counted as not sent.
struct SendStats
{
    qint64 sent = 0;          // datagrams the kernel accepted
    qint64 sentMalformed = 0; // of those, malformed
    qint64 notSent = 0;       // given up after retrying
    qint64 retries = 0;       // attempts repeated because the socket had no room
    double seconds = 0;       // from the first send to the end
    double sendSpan = 0;      // from the first accepted datagram to the last
};

// One line for the terminal, e.g. "sent 100 datagrams (10 malformed) in
// 100.000 s, 1.0 per second". The rate counts the intervals between the
// datagrams sent, so a run stopped early does not claim more than it kept;
// with fewer than two datagrams there is no interval and no rate.
QString summaryLine(const SendStats &stats);

// Sends the datagrams of a DatagramSource to one address: paced by a timer at
// the options' rate, or in flood mode as fast as the socket takes them.
class StatusSender : public QObject
{
    Q_OBJECT

public:
    explicit StatusSender(const SimulatorOptions &options, QObject *parent = nullptr);

    // Prepares the socket; false with a message if that fails.
    bool open(QString *error);

    // Sends until the count or duration is reached or stop() is called. The
    // paced run needs a running event loop and emits finished() at its end;
    // the flood returns when it is over.
    void startPaced();
    void flood();
    // Ends the run at the next datagram; safe to call from a signal handler.
    void stop() { stopRequested = 1; }

    const SendStats &stats() const { return sendStats; }
    // The newest well-formed datagram the kernel accepted; empty if none.
    const QByteArray &lastSentReport() const { return lastReport; }

signals:
    void finished();

private slots:
    void sendDue();

private:
    bool limitReached() const;
    bool countReached() const;
    bool durationOver() const;
    void sendOne();
    void finish();

    SimulatorOptions options;
    DatagramSource datagrams;
    QUdpSocket *socket;
    QTimer *timer;
    QElapsedTimer clock;
    SendStats sendStats;
    QByteArray lastReport;
    double firstSentAt = 0;
    volatile std::sig_atomic_t stopRequested = 0;
    bool reportedError = false;
};
