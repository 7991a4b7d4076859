#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// Puts into one line what the status feed is doing: waiting for its first
// report, unable to listen because another program holds the port, nothing
// while reports flow, or how long the last report is past once they stop;
// and, when only senders that are not accepted still send, the latest of
// them, so that a mistyped --from address shows at a glance.
//
// While reports flow it costs one clock reading per notification. Its timer
// is a single shot that looks at the silence only when the last report could
// be silentSeconds old: every few seconds while reports flow, once a second
// after they stopped.
class FeedWatch : public QObject
{
    Q_OBJECT

public:
    // Silence this long after a report, in seconds, is shown.
    static constexpr int silentSeconds = 5;

    explicit FeedWatch(QObject *parent = nullptr);

    void listening(quint16 port); // bound: waiting for the first report
    void portHeld(quint16 port);  // the bind failed; also said once on stderr
    void reportArrived();         // a report was accepted just now
    // Datagrams from a sender that is not accepted were dropped just now;
    // `sender` is the latest of them.
    void foreignArrived(const QHostAddress &sender);

    // How long one second of the texts lasts; tests shorten it.
    void setSecond(std::chrono::milliseconds length);

    QString message() const { return line; }

signals:
    void messageChanged(const QString &message);

private:
    void lookAtSilence();
    bool reportsFlow() const;
    QString foreignText() const;
    void show(const QString &message);

    QTimer silence;                          // single shot, coarse: the next look at the silence
    QElapsedTimer sinceReport;               // since the last report; invalid before the first
    QElapsedTimer sinceForeign;              // since the last dropped datagram; invalid before the first
    QHostAddress foreignSender;              // who sent the last dropped datagram
    std::chrono::milliseconds second {1000}; // milliseconds per second of the texts, > 0
    QString line;                            // what the feed is doing; empty while reports flow
};
