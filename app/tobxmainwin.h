#pragma once

#include "routerstatus.h"

#include <QHostAddress>
#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QPointer>

#include <memory>

class FeedWatch;
class QLabel;
class QTimer;
class QUdpSocket;

namespace Ui {
class MainWindow;
}

// The monitor's only window: listens for the router's status datagrams and
// shows each report in the charts and the two panels.
class TOBXMainWin : public QMainWindow
{
    Q_OBJECT

public:
    // The port the router sends its status datagrams to.
    static constexpr quint16 StatusPort = StatusLayout::StatusPort;

    TOBXMainWin();
    ~TOBXMainWin() override;

    // Shows only the reports sent from these addresses and drops the rest;
    // an empty list, the default, accepts any sender.
    void setAcceptedSenders(const QList<QHostAddress> &senders) { allowedFrom = senders; }
    // Datagrams dropped because their sender was not accepted.
    quint64 foreignDatagrams() const { return foreignDatagramCount; }

private slots:
    void newUdpData();
    void changeAutoScale();
    void changeShowSNR();
    void changeShowStatus();
    void changeAlwaysOnTop();
    void showAbout();
    void giveFocusBack();

private:
    void listen();
    void setUpCharts();
    void updateCharts();
    void updatePanels();

    std::unique_ptr<Ui::MainWindow> ui; // generated form; its widgets belong to the window
    QUdpSocket *udpSocket = nullptr;    // child of the window, bound once it can be
    QTimer *bindRetry = nullptr;        // child of the window: runs while the port is held
    FeedWatch *feedWatch = nullptr;     // child of the window: what the feed is doing
    QLabel *feedState = nullptr;        // in the status bar, shows feedWatch's line
    RouterStatus status;                // the last accepted report
    bool autoScale = false;             // y ranges follow the kept values
    QList<QPointF> rxHistory;           // (age in reports -60..0, bytes/s), oldest first
    QList<QPointF> txHistory;           // (age in reports -60..0, bytes/s), oldest first
    QList<QPointF> snrHistory;          // (age in reports -120..0, dB), oldest first
    bool showSNR = false;               // the SNR chart is visible
    bool showStatus = true;             // both panels are visible
    bool alwaysOnTop = false;           // the window asks to stay above others
    QList<QHostAddress> allowedFrom;    // senders shown; empty: any sender
    quint64 foreignDatagramCount = 0;   // datagrams dropped for their sender
    QPointer<QWidget> lastFocus;        // the last widget inside with the focus, menu bar aside
};
