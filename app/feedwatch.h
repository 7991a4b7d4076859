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
// and, when datagrams arrive but none of them is a report (their sender is
// not accepted, or they are not status reports at all), the latest sender
// of them, so that a mistyped --from address or a program sending something
// else to the port shows at a glance.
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

    // Bound: waiting for the first report. After portHeld, also said once
    // on stderr.
    void listening(quint16 port);
    void portHeld(quint16 port); // the bind failed; also said once on stderr
    void reportArrived();        // a report was accepted just now
    // Datagrams from a sender that is not accepted were dropped just now;
    // `sender` is the latest of them.
    void foreignArrived(const QHostAddress &sender);
    // Datagrams from an accepted sender were no status reports (wrong
    // length or tag); `sender` is the latest of them.
    void malformedArrived(const QHostAddress &sender);

    // How long one second of the texts lasts; tests shorten it.
    void setSecond(std::chrono::milliseconds length);

    QString message() const { return line; }

signals:
    void messageChanged(const QString &message);
    // Reports stopped for silentSeconds (true), or came again (false); the
    // message already tells of it when this comes.
    void staleChanged(bool stale);

private:
    // Why the latest datagram that was not a report was not one.
    enum class Stray {
        Foreign,   // its sender is not accepted
        Malformed, // not a status report
    };

    void strayArrived(Stray kind, const QHostAddress &sender);
    void lookAtSilence();
    bool reportsFlow() const;
    QString strayText() const;
    void show(const QString &message);

    QTimer silence;                          // single shot, coarse: the next look at the silence
    QElapsedTimer sinceReport;               // since the last report; invalid before the first
    QElapsedTimer sinceStray;                // since the last datagram that was no report; invalid before the first
    QHostAddress straySender;                // who sent it
    Stray strayKind = Stray::Foreign;        // and why it was none
    std::chrono::milliseconds second {1000}; // milliseconds per second of the texts, > 0
    QString line;                            // what the feed is doing; empty while reports flow
    bool wasHeld = false;                    // the port was held at least once
    bool stale = false;                      // reports came and stopped, none since
};
