#include "tobxmainwin.h"
#include "ui_tobxmainwin.h"

#include "aboutdlg.h"
#include "announcer.h"
#include "feedwatch.h"
#include "focuscue.h"
#include "panelaccessible.h"
#include "plotter.h"
#include "valuelabelaccessible.h"
#include "windowtext.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHostAddress>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkProxy>
#include <QShortcut>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUdpSocket>
#include <QWindow>

#include <utility>

namespace {

constexpr int RateHistoryLength = 61;    // reports, ages -60..0
constexpr int SnrHistoryLength = 121;    // reports, ages -120..0
constexpr double RateRangeTop = 409600;  // bytes/s (400 KiB/s) with auto scaling off
constexpr double RateRangeFloor = 10240; // bytes/s: auto scaling never zooms in further
constexpr double SnrRangeTop = 30;       // dB with auto scaling off
// dB added below and above equal SNR ends: a steady link keeps every kept
// value the same, and an axis with equal ends has no ticks and draws the
// curve on the x axis.
constexpr double SnrSteadyMargin = 1;
// Datagrams handled before the event loop gets its turn again. A flood keeps
// the socket from ever running dry, so reading until it does would keep the
// window from repainting or answering for as long as the flood lasts. With
// auto scaling on, a report costs up to 0.1 ms (three axes laid out anew),
// so a batch stays within a few milliseconds.
constexpr int DatagramBatch = 64;
// While another program holds the port, the window tries it again this
// often (ms): a user who closes the other program sees reports within a
// few seconds, and a failing bind is one system call.
constexpr int BindRetryInterval = 3000;

QString mebibytes(quint64 bytes)
{
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 MiB")).arg(bytes >> 20);
}

// Whole MiB of a + b. The plain 64-bit sum wraps once both counters come
// near 2^64 and would show a tiny number, so the MiB are added separately
// and the two sub-MiB remainders (each below 2^20, so their sum cannot
// wrap) contribute the carry. The result stays below 2^45.
QString mebibyteSum(quint64 a, quint64 b)
{
    const quint64 mebibyteMask = (quint64(1) << 20) - 1;
    const quint64 carry = ((a & mebibyteMask) + (b & mebibyteMask)) >> 20;
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 MiB")).arg((a >> 20) + (b >> 20) + carry);
}

QString decibelMilliwatts(qint32 value)
{
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 dBm")).arg(value);
}

QString twoDigits(quint32 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Adds the newest value at age 0: every kept point grows one report older
// and the oldest beyond `limit` drops out. Built as a new list of at most
// `limit` points: the chart shares the old one, so changing it in place
// would copy it anyway, and Qt 6 keeps a list's room in front of its first
// point through such a copy. Appending and dropping the oldest in place
// thus grew the history's storage by one point with every report, without
// end (16 MB per history after a million reports).
void advanceHistory(QList<QPointF> &history, double value, int limit)
{
    const qsizetype kept = qMin(history.size(), qsizetype(limit - 1));
    QList<QPointF> next;
    next.reserve(kept + 1);
    for (qsizetype i = history.size() - kept; i < history.size(); ++i)
        next.append(QPointF(history.at(i).x() - 1.0, history.at(i).y()));
    next.append(QPointF(0.0, value));
    history = std::move(next);
}

// Top of an auto-scaled rate axis: the largest kept rate, but at least the
// floor, so an idle link does not blow noise up to full height.
double rateRangeTop(const QList<QPointF> &history)
{
    double top = 0;
    for (const QPointF &point : history)
        top = qMax(top, point.y());
    return qMax(top, RateRangeFloor);
}

// Green from 15 dB on, yellow from 8, red below: how usable the link is.
QColor snrColor(qint32 snr)
{
    if (snr >= 15)
        return QColor(0, 160, 0);
    if (snr >= 8)
        return QColor(128, 128, 0);
    return QColor(160, 0, 0);
}

// A long tooltip broken into lines of about ToolTipLineLength average
// characters in `font`. Qt shows a plain-text tooltip on one line as long
// as the screen allows (one sentence here was about 1000 pixels wide), and
// a rich-text one as narrow as its own guess makes it.
QString inLines(const QString &text, const QFont &font)
{
    constexpr int ToolTipLineLength = 45; // characters: a comfortable line to read
    QTextLayout layout(text, font);
    const qreal width = ToolTipLineLength * QFontMetricsF(font).averageCharWidth();
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TOBXMainWin::TOBXMainWin()
    : QMainWindow(nullptr)
    , ui(std::make_unique<Ui::MainWindow>())
{
    ValueLabelAccessible::install();
    ui->setupUi(this);

    connect(ui->action_Quit, &QAction::triggered, this, &TOBXMainWin::close);
    connect(ui->action_AutoScale, &QAction::triggered, this, &TOBXMainWin::changeAutoScale);
    connect(ui->action_SNR, &QAction::triggered, this, &TOBXMainWin::changeShowSNR);
    connect(ui->action_Status, &QAction::triggered, this, &TOBXMainWin::changeShowStatus);
    connect(ui->action_AlwaysOnTop, &QAction::triggered, this, &TOBXMainWin::changeAlwaysOnTop);
    connect(ui->action_About, &QAction::triggered, this, &TOBXMainWin::showAbout);

    showStatus = true;
    autoScale = false;
    alwaysOnTop = false;

    // The installed theme's icon follows the desktop's icon theme; the
    // embedded copy serves a build that was never installed.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("example.brevalon.TobrixMonitor"),
                                   QIcon(QStringLiteral(":/icons/example.brevalon.TobrixMonitor.png"))));
    // Wayland lets no client keep its window above the others, and Qt's
    // Wayland backend drops the hint without a word: rather than a switch
    // that does nothing, say why it is not there.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        ui->action_AlwaysOnTop->setEnabled(false);
        const QString why =
            windowText(QT_TRANSLATE_NOOP("MainWindow",
                                         "Unter Wayland kann ein Programm sein Fenster nicht über anderen halten. In "
                                         "einer Sitzung mit XWayland (DISPLAY gesetzt) startet der Monitor unter X11, "
                                         "dort geht es."));
        ui->action_AlwaysOnTop->setToolTip(inLines(why, QToolTip::font()));
        ui->menu_Anzeige->setToolTipsVisible(true);
    }

    setUpCharts();
    showSNR = false;

    // F10 opens the menu bar, as on GNOME, where screen reader users look
    // for it; Alt alone and Alt with a letter still work.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(ui->menu_Datei->menuAction()); });
    // A menu opened again with Alt and a letter after Escape left the menu
    // bar, and its command chosen, kept the focus in the menu bar with no
    // menu open: a screen reader said nothing, and after About only the
    // window's name. The focus goes back where it was before the menu.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now != menuBar() && isAncestorOf(now))
            lastFocus = now;
    });
    connect(menuBar(), &QMenuBar::triggered, this,
            [this] { QTimer::singleShot(0, this, &TOBXMainWin::giveFocusBack); });

    // Charts and panels in the Tab order, in reading order, so that a
    // screen reader user can reach each one by the keyboard.
    auto *focusCue = new FocusCue(this);
    focusCue->setObjectName(QStringLiteral("focusCue"));
    QWidget *const reachable[] = {ui->plotRX, ui->plotTX, ui->plotSNR, ui->boxVolume, ui->boxStatus};
    for (QWidget *widget : reachable)
        focusCue->add(widget);
    // Inside a panel the arrow keys reach each value, which a screen reader
    // reads with its place ("Signal, -80 dBm, 7 of 13").
    for (QGroupBox *panel : {ui->boxVolume, ui->boxStatus}) {
        const QList<QLabel *> values = PanelAccessible::values(panel);
        focusCue->addItems(panel, QList<QWidget *>(values.cbegin(), values.cend()));
    }

    // A widget of the status bar rather than a status bar message: hovering
    // the menus clears messages, and this line must stay until it changes.
    feedState = new QLabel(ui->statusbar);
    feedState->setObjectName(QStringLiteral("feedState"));
    feedState->setTextFormat(Qt::PlainText);
    ui->statusbar->addWidget(feedState, 1);
    feedWatch = new FeedWatch(this);
    feedWatch->setObjectName(QStringLiteral("feedWatch"));
    connect(feedWatch, &FeedWatch::messageChanged, feedState, &QLabel::setText);
    // A screen reader user hears when the reports stop and come again,
    // wherever the focus is, and hears values read meanwhile called stale.
    auto *announcer = new Announcer(this);
    announcer->setObjectName(QStringLiteral("announcer"));
    connect(feedWatch, &FeedWatch::staleChanged, this, [this, announcer](bool stale) {
        const QString note = stale ? windowText(QT_TRANSLATE_NOOP("MainWindow", "veraltet")) : QString();
        for (Plotter *chart : {ui->plotRX, ui->plotTX, ui->plotSNR})
            chart->setValueNote(note);
        PanelAccessible::setStale(ui->boxVolume, stale);
        PanelAccessible::setStale(ui->boxStatus, stale);
        announcer->announce(stale ? feedWatch->message()
                                  : windowText(QT_TRANSLATE_NOOP("MainWindow", "Berichte kommen wieder an")));
    });

    udpSocket = new QUdpSocket(this);
    // The reports arrive on a local port: a system-wide proxy must not take
    // the listener elsewhere, and asking for one costs start-up time.
    udpSocket->setProxy(QNetworkProxy::NoProxy);
    bindRetry = new QTimer(this);
    bindRetry->setObjectName(QStringLiteral("bindRetry"));
    bindRetry->setInterval(BindRetryInterval);
    bindRetry->setTimerType(Qt::CoarseTimer);
    connect(bindRetry, &QTimer::timeout, this, &TOBXMainWin::listen);
    listen();
    connect(udpSocket, &QUdpSocket::readyRead, this, &TOBXMainWin::newUdpData);
}

TOBXMainWin::~TOBXMainWin() = default;

// A failed bind (port taken) is not fatal: the window opens all the same,
// says why it stays empty and tries again until the port is free, so that
// closing the other program is enough.
void TOBXMainWin::listen()
{
    // AnyIPv4, not Any: in Qt 6 Any is the dual-stack address and would also
    // listen on IPv6.
    if (udpSocket->bind(QHostAddress::AnyIPv4, StatusPort)) {
        bindRetry->stop();
        feedWatch->listening(StatusPort);
    } else {
        feedWatch->portHeld(StatusPort);
        bindRetry->start();
    }
}

void TOBXMainWin::newUdpData()
{
    QByteArray datagram;
    QHostAddress sender;
    quint16 senderPort = 0;
    bool reported = false;
    int admitted = 0;           // datagrams from accepted senders, reports or not
    QHostAddress lastForeign;   // the latest sender dropped, if any
    QHostAddress lastMalformed; // the latest accepted sender of a datagram that was no report

    for (int handled = 0; handled < DatagramBatch && udpSocket->hasPendingDatagrams(); ++handled) {
        // -1 means "no datagram or an error"; reading into an empty buffer
        // still takes the datagram off the queue, so the loop cannot stall
        // and the decoder just sees a datagram it rejects.
        const qint64 size = udpSocket->pendingDatagramSize();
        datagram.resize(size > 0 ? size : 0);
        udpSocket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
        // On a shared network anyone can send to the port; when the router's
        // address is known, everyone else's datagrams are not reports at all
        // and must not move the charts.
        if (!allowedFrom.isEmpty() && !allowedFrom.contains(sender)) {
            ++foreignDatagramCount;
            lastForeign = sender;
            continue;
        }
        ++admitted;
        if (status.decode(datagram))
            reported = true;
        else
            lastMalformed = sender;
        // Also after a rejected datagram: the charts advance with the last
        // accepted values, so they keep moving one step per datagram.
        updateCharts();
    }
    // A notification of nothing but dropped datagrams brought no report,
    // not even a rejected one: rewriting the panels from the record would
    // show the empty record before the first report. Without --from every
    // call rewrites them, also with nothing pending.
    if (allowedFrom.isEmpty() || admitted > 0)
        updatePanels();
    if (reported)
        feedWatch->reportArrived();
    if (!lastForeign.isNull())
        feedWatch->foreignArrived(lastForeign);
    if (!lastMalformed.isNull())
        feedWatch->malformedArrived(lastMalformed);
    // Whatever is left stays in the socket, in arrival order. Each read
    // re-arms the socket's notification, so readyRead comes again on the
    // loop's next turn while a datagram waits. A call posted from here would
    // be worse than none: it could empty the queue ahead of a notification
    // already due, and a readyRead answered without a read leaves the socket
    // silent for good.
}

void TOBXMainWin::changeAutoScale()
{
    if (autoScale) {
        autoScale = false;
        ui->plotRX->setYRange(0, RateRangeTop, UnitBytePerSecond);
        ui->plotTX->setYRange(0, RateRangeTop, UnitBytePerSecond);
        ui->plotSNR->setYRange(0, SnrRangeTop, UnitDBm);
    } else {
        // The automatic ranges follow with the next report.
        autoScale = true;
    }
    ui->action_AutoScale->setChecked(autoScale);
}

void TOBXMainWin::changeShowSNR()
{
    showSNR = !showSNR;
    ui->plotSNR->setVisible(showSNR);
    ui->action_SNR->setChecked(showSNR);
}

void TOBXMainWin::changeShowStatus()
{
    showStatus = !showStatus;
    ui->boxVolume->setVisible(showStatus);
    ui->boxStatus->setVisible(showStatus);
    ui->action_Status->setChecked(showStatus);
}

void TOBXMainWin::changeAlwaysOnTop()
{
    Qt::WindowFlags flags = windowFlags();
    alwaysOnTop = !alwaysOnTop;
    flags.setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    if (QWindow *native = windowHandle()) {
        // setWindowFlags would destroy the native window and make a new
        // one, which the window manager places anew. The shown window takes
        // the hint as it is (on X11 a _NET_WM_STATE_ABOVE request), and the
        // widget is only told, so place and size stay.
        overrideWindowFlags(flags);
        native->setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    } else {
        setWindowFlags(flags);
    }
    ui->action_AlwaysOnTop->setChecked(alwaysOnTop);
}

void TOBXMainWin::showAbout()
{
    // A fresh dialog each time; its local event loop keeps the socket and
    // the charts behind it running.
    AboutDlg dialog(this);
    dialog.exec();
}

void TOBXMainWin::giveFocusBack()
{
    if (menuBar()->hasFocus() && !menuBar()->activeAction() && lastFocus)
        lastFocus->setFocus(Qt::PopupFocusReason);
}

void TOBXMainWin::setUpCharts()
{
    ui->plotRX->setTitle(windowText(QT_TRANSLATE_NOOP("MainWindow", "Download")));
    ui->plotRX->setXRange(-(RateHistoryLength - 1), 0, UnitSecond);
    ui->plotRX->setYRange(0, RateRangeTop, UnitBytePerSecond);
    ui->plotRX->setColor(QColor(0, 128, 0));

    ui->plotTX->setTitle(windowText(QT_TRANSLATE_NOOP("MainWindow", "Upload")));
    ui->plotTX->setXRange(-(RateHistoryLength - 1), 0, UnitSecond);
    ui->plotTX->setYRange(0, RateRangeTop, UnitBytePerSecond);
    ui->plotTX->setColor(QColor(128, 0, 0));

    ui->plotSNR->setTitle(windowText(QT_TRANSLATE_NOOP("MainWindow", "Signal-Rausch-Verhältnis")));
    ui->plotSNR->setXRange(-(SnrHistoryLength - 1), 0, UnitSecond);
    ui->plotSNR->setYRange(0, SnrRangeTop, UnitDBm);
    ui->plotSNR->setColor(QColor(0, 0, 128));
    ui->plotSNR->hide();
}

void TOBXMainWin::updateCharts()
{
    // Each chart gets its history on every report, also while hidden, so
    // showing the SNR chart shows its recent past at once.
    advanceHistory(rxHistory, status.currentRxRate, RateHistoryLength);
    if (autoScale)
        ui->plotRX->setYRange(0, rateRangeTop(rxHistory), UnitBytePerSecond);
    ui->plotRX->setData(rxHistory);

    advanceHistory(txHistory, status.currentTxRate, RateHistoryLength);
    if (autoScale)
        ui->plotTX->setYRange(0, rateRangeTop(txHistory), UnitBytePerSecond);
    ui->plotTX->setData(txHistory);

    // Both levels are signed dBm in -128..127, so the difference fits easily.
    const qint32 snr = status.rssi - status.noise;
    advanceHistory(snrHistory, snr, SnrHistoryLength);
    if (autoScale) {
        // Exactly the kept span, no margin, unless it is a single value.
        double low = snrHistory.constFirst().y();
        double high = low;
        for (const QPointF &point : std::as_const(snrHistory)) {
            low = qMin(low, point.y());
            high = qMax(high, point.y());
        }
        if (low == high) {
            low -= SnrSteadyMargin;
            high += SnrSteadyMargin;
        }
        ui->plotSNR->setYRange(low, high, UnitDBm);
    }
    ui->plotSNR->setData(snrHistory);
    ui->plotSNR->setColor(snrColor(snr));
}

void TOBXMainWin::updatePanels()
{
    ValueLabelAccessible::show(ui->totalTxBytes, mebibytes(status.totalTxBytes));
    ValueLabelAccessible::show(ui->totalRxBytes, mebibytes(status.totalRxBytes));
    ValueLabelAccessible::show(ui->totalSumBytes, mebibyteSum(status.totalTxBytes, status.totalRxBytes));
    ValueLabelAccessible::show(ui->unbilledTxBytes, mebibytes(status.unbilledTxBytes));
    ValueLabelAccessible::show(ui->unbilledRxBytes, mebibytes(status.unbilledRxBytes));
    ValueLabelAccessible::show(ui->unbilledSumBytes, mebibyteSum(status.unbilledTxBytes, status.unbilledRxBytes));
    ValueLabelAccessible::show(ui->openTxBytes, mebibytes(status.openTxBytes));
    ValueLabelAccessible::show(ui->openRxBytes, mebibytes(status.openRxBytes));
    ValueLabelAccessible::show(ui->openSumBytes, mebibyteSum(status.openTxBytes, status.openRxBytes));

    // Texts from the wire go into labels that are fixed to plain text in the
    // form, so markup from any sender on the network is shown, not rendered.
    ValueLabelAccessible::show(ui->username, status.username);
    ValueLabelAccessible::show(ui->state, status.state);
    ValueLabelAccessible::show(ui->ssid, status.ssid);
    ValueLabelAccessible::show(ui->bssid, status.bssid);
    ValueLabelAccessible::show(ui->channel, QStringLiteral("%1").arg(status.channel));
    ValueLabelAccessible::show(ui->publicIP, status.publicIP);

    ValueLabelAccessible::show(ui->rssi, decibelMilliwatts(status.rssi));
    ValueLabelAccessible::show(ui->noise, decibelMilliwatts(status.noise));
    ValueLabelAccessible::show(ui->snr, decibelMilliwatts(status.rssi - status.noise));
    // 'g' with six significant digits: 54000 kbit/s -> "54", 5500 -> "5.5".
    ValueLabelAccessible::show(
        ui->rate, windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 MBit/s")).arg(status.rate / 1000.0, 0, 'g', 6));

    const quint32 up = status.uptime;
    ValueLabelAccessible::show(
        ui->uptime,
        windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 Tage, %2:%3:%4"))
            .arg(QString::number(up / 86400), twoDigits(up / 3600 % 24), twoDigits(up / 60 % 60), twoDigits(up % 60)));
    ValueLabelAccessible::show(ui->buildNo, QStringLiteral("%1").arg(status.buildNo));

    // An unknown code keeps whatever the label showed before.
    switch (status.hwRev) {
    case '1':
        ValueLabelAccessible::show(ui->hwRev, QStringLiteral("WRT54G V1"));
        break;
    case '2':
        ValueLabelAccessible::show(ui->hwRev, QStringLiteral("WRT54G >=V2"));
        break;
    case '?':
        ValueLabelAccessible::show(ui->hwRev, windowText(QT_TRANSLATE_NOOP("MainWindow", "Störung")));
        break;
    case 'u':
        ValueLabelAccessible::show(ui->hwRev, windowText(QT_TRANSLATE_NOOP("MainWindow", "unbekannt")));
        break;
    default:
        break;
    }
}
