#include "aboutdlg.h"
#include "announcer.h"
#include "feedwatch.h"
#include "plotter.h"
#include "statusdatagram.h"
#include "tobxmainwin.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUdpSocket>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>

namespace {

constexpr quint16 StatusPort = TOBXMainWin::StatusPort;

const char *const valueLabels[] = {
    "totalTxBytes",
    "totalRxBytes",
    "totalSumBytes",
    "unbilledTxBytes",
    "unbilledRxBytes",
    "unbilledSumBytes",
    "openTxBytes",
    "openRxBytes",
    "openSumBytes",
    "username",
    "state",
    "ssid",
    "bssid",
    "channel",
    "rate",
    "rssi",
    "noise",
    "snr",
    "publicIP",
    "uptime",
    "buildNo",
    "hwRev",
};

std::unique_ptr<TOBXMainWin> openWindow()
{
    auto window = std::make_unique<TOBXMainWin>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QLabel *label(const TOBXMainWin &window, const QString &name)
{
    return window.findChild<QLabel *>(name);
}

const Plotter *chart(const TOBXMainWin &window, const QString &name)
{
    return window.findChild<Plotter *>(name);
}

QList<double> xs(const PointSeries &series)
{
    QList<double> values;
    for (const QPointF &point : series)
        values << point.x();
    return values;
}

QList<double> ys(const PointSeries &series)
{
    QList<double> values;
    for (const QPointF &point : series)
        values << point.y();
    return values;
}

// -count + 1, ..., -1, 0: the ages of a full history.
QList<double> ages(int count)
{
    QList<double> values;
    for (int age = count - 1; age >= 0; --age)
        values << -double(age);
    return values;
}

QAction *action(const TOBXMainWin &window, const char *name)
{
    return window.findChild<QAction *>(name);
}

QStringList entries(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *entry : menu->actions())
        texts << (entry->isSeparator() ? QStringLiteral("--") : entry->text());
    return texts;
}

// Chooses "Ü&ber..." and, from the modal dialog's own event loop, calls
// `step` every 10 ms until it returns true; then closes the dialog. Gives up
// after five seconds so that a failing test cannot hang. The timer starts
// before exec(), as a user's later input would arrive.
void whileAboutIsOpen(const TOBXMainWin &window, const std::function<bool(AboutDlg *)> &step)
{
    QElapsedTimer clock;
    clock.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        auto *dialog = qobject_cast<AboutDlg *>(QApplication::activeModalWidget());
        if (dialog && (step(dialog) || clock.hasExpired(5000)))
            dialog->reject();
    });
    ticker.start(10);
    action(window, "action_About")->trigger(); // returns once the dialog is closed
}

// The tooltip Qt shows at the moment, if any: a label window of its own.
const QLabel *shownToolTip()
{
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<const QLabel *>(widget);
    }
    return nullptr;
}

} // namespace

class TestTOBXMainWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The window as it opens, and its switches.
    void startState();
    void showStatusHidesBothPanels();
    void alwaysOnTopTogglesHintAndStaysVisible();
    void ctrlQEndsEventLoopWithZero();
    void waylandSwitchTooltipWraps();

    // Panel texts for single reports.
    void panelText_data();
    void panelText();
    void hardwareRevisionKeepsLastKnown_data();
    void hardwareRevisionKeepsLastKnown();
    void markupFromNetworkShowsLiterally_data();
    void markupFromNetworkShowsLiterally();

    // The socket path.
    void queuedDatagramsHandledInOneNotification();
    void manyQueuedDatagramsLeaveTheEventLoopTurns();
    void onlyAcceptedSendersReachTheWindow_data();
    void onlyAcceptedSendersReachTheWindow();
    void droppedSenderNamedWhileNoReportFlows();
    void heldPortOpensWindowAndHealsOnceFree();
    void statusBarFollowsTheFeed();
    void staleFeedAnnouncedOnceAndValuesSaySo();

    // The chart row and its histories.
    void historiesStartAtAgeZero();
    void historiesKeepTheirLimits();
    void plottedValue_data();
    void plottedValue();
    void rejectedBeforeFirstReportPlotsNewRecord();
    void autoScale_data();
    void autoScale();
    void snrColour_data();
    void snrColour();
    void showingSnrShowsItsHistory();
    void assistiveTechnologyReadsChartsAndValues();
    void tabReachesChartsAndPanelsWithACueOnlyWhileThere();
    void arrowKeysWalkThePanelValues();
    void f10OpensTheMenuBar();
    void commandFromMenuGivesTheFocusBack();

    // The About dialog opened from the menu.
    void aboutIsBuiltAfreshEachTime();
    void reportsUpdateWindowBehindAbout();

private:
    bool send(const QByteArray &datagram, QUdpSocket *from = nullptr);
    bool deliver(const TOBXMainWin &window, QList<StatusDatagram> reports);

    QUdpSocket sender;  // ephemeral port on loopback
    quint32 serial = 0; // build number that marks the last delivered report
};

void TestTOBXMainWin::initTestCase()
{
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));

    // A monitor or simulator started by hand would take the reports meant for
    // the windows under test, and every wait below would run into its
    // timeout: say so at once instead.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, StatusPort))
        QFAIL("UDP port 26585 is held by another program; stop it and run the tests again");
}

bool TestTOBXMainWin::send(const QByteArray &datagram, QUdpSocket *from)
{
    QUdpSocket *socket = from ? from : &sender;
    return socket->writeDatagram(datagram, QHostAddress::LocalHost, StatusPort) == datagram.size();
}

// Sends accepted reports in order, ten at a time, and waits after each batch
// until the panels show the batch's last one: the build number is stamped
// with a running serial for that.
bool TestTOBXMainWin::deliver(const TOBXMainWin &window, QList<StatusDatagram> reports)
{
    const QLabel *buildNo = label(window, "buildNo");
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const QString mark = QString::number(++serial);
        if (!send(reports[i].buildNo(serial)))
            return false;
        if ((i + 1) % 10 == 0 || i + 1 == reports.size()) {
            if (!QTest::qWaitFor([&] { return buildNo->text() == mark; }))
                return false;
        }
    }
    return true;
}

void TestTOBXMainWin::startState()
{
    const auto window = openWindow();
    QVERIFY(window);

    QCOMPARE(window->windowTitle(), QStringLiteral("tobrix Router Monitor"));
    // Designed at 428 x 412; the toolkit widens the window only as far as
    // the panels need with the fonts at hand.
    QCOMPARE(window->size(), QSize(428, 412).expandedTo(window->minimumSizeHint()));
    // The icon theme's, or where no theme holds it (as here) the embedded one.
    QVERIFY(window->testAttribute(Qt::WA_SetWindowIcon));
    QCOMPARE(window->windowIcon().availableSizes(), QList<QSize> {QSize(48, 48)});

    QStringList titles;
    for (const QAction *entry : window->menuBar()->actions())
        titles << entry->text();
    QCOMPARE(titles, (QStringList {"&Datei", "&Anzeige", "&Hilfe"}));
    QCOMPARE(entries(window->findChild<QMenu *>("menu_Datei")), QStringList {"&Beenden"});
    QCOMPARE(entries(window->findChild<QMenu *>("menu_Anzeige")),
             (QStringList {"SNR-&Graph anzeigen", "&Status anzeigen", "--", "&Automatische Skalierung",
                           "&Immer im Vordergrund"}));
    QCOMPARE(entries(window->findChild<QMenu *>("menu_Hilfe")), QStringList {"Ü&ber..."});
    QCOMPARE(action(*window, "action_Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // "&Status anzeigen" is the only checked entry; four are checkable.
    const struct
    {
        const char *name;
        bool checkable;
        bool checked;
    } switches[] = {
        {"action_Quit", false, false}, {"action_AutoScale", true, false}, {"action_SNR", true, false},
        {"action_Status", true, true}, {"action_About", false, false},    {"action_AlwaysOnTop", true, false},
    };
    for (const auto &expected : switches) {
        const QAction *entry = action(*window, expected.name);
        QVERIFY2(entry, expected.name);
        QCOMPARE(entry->isCheckable(), expected.checkable);
        QCOMPARE(entry->isChecked(), expected.checked);
    }

    QVERIFY(window->findChild<QGroupBox *>("boxVolume")->isVisible());
    QVERIFY(window->findChild<QGroupBox *>("boxStatus")->isVisible());

    const struct
    {
        const char *name;
        const char *title;
        double xMin;
        double yMax;
        ScaleUnit yUnit;
        QColor color;
        bool visible;
    } charts[] = {
        {"plotRX", "Download", -60, 409600, UnitBytePerSecond, QColor(0, 128, 0), true},
        {"plotTX", "Upload", -60, 409600, UnitBytePerSecond, QColor(128, 0, 0), true},
        {"plotSNR", "Signal-Rausch-Verhältnis", -120, 30, UnitDBm, QColor(0, 0, 128), false},
    };
    for (const auto &expected : charts) {
        const Plotter *plot = chart(*window, expected.name);
        QVERIFY2(plot, expected.name);
        QCOMPARE(plot->chartTitle(), QString::fromUtf8(expected.title));
        QCOMPARE(plot->horizontalScale().min, expected.xMin);
        QCOMPARE(plot->horizontalScale().max, 0.0);
        QCOMPARE(plot->horizontalScale().unit, UnitSecond);
        QCOMPARE(plot->verticalScale().min, 0.0);
        QCOMPARE(plot->verticalScale().max, expected.yMax);
        QCOMPARE(plot->verticalScale().unit, expected.yUnit);
        QCOMPARE(plot->curveColor(), expected.color);
        QCOMPARE(plot->isVisible(), expected.visible);
        QVERIFY(plot->series().isEmpty());
        QCOMPARE(plot->sizePolicy(), QSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
        QCOMPARE(plot->minimumSize(), QSize(64, 64));
    }
    // Download and Upload side by side above the panels.
    const Plotter *rx = chart(*window, "plotRX");
    const Plotter *tx = chart(*window, "plotTX");
    QCOMPARE(rx->y(), tx->y());
    QVERIFY(rx->geometry().right() < tx->x());
    QVERIFY(rx->geometry().bottom() < window->findChild<QGroupBox *>("boxVolume")->y());

    for (const char *name : valueLabels) {
        const QLabel *value = label(*window, name);
        QVERIFY2(value, name);
        QCOMPARE(value->text(), QStringLiteral("-"));
        QVERIFY(value->font().bold());
        QCOMPARE(value->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
}

void TestTOBXMainWin::showStatusHidesBothPanels()
{
    const auto window = openWindow();
    QVERIFY(window);
    QAction *showStatus = action(*window, "action_Status");
    const auto *volume = window->findChild<QGroupBox *>("boxVolume");
    const auto *status = window->findChild<QGroupBox *>("boxStatus");

    showStatus->trigger();
    QVERIFY(!volume->isVisible());
    QVERIFY(!status->isVisible());
    QVERIFY(!showStatus->isChecked());

    showStatus->trigger();
    QVERIFY(volume->isVisible());
    QVERIFY(status->isVisible());
    QVERIFY(showStatus->isChecked());
}

// The shown window takes the hint as it is: hidden and shown again, or made
// anew, a window is placed anew by the window manager (on Wayland always).
void TestTOBXMainWin::alwaysOnTopTogglesHintAndStaysVisible()
{
    const auto window = openWindow();
    QVERIFY(window);
    QAction *onTop = action(*window, "action_AlwaysOnTop");
    QVERIFY(onTop->isEnabled());
    window->setGeometry(QRect(QPoint(37, 53), window->size() + QSize(21, 13)));
    const QRect geometry = window->geometry();
    const QPointer<QWindow> native = window->windowHandle();
    QVERIFY(native);
    QSignalSpy shownOrHidden(native.data(), &QWindow::visibleChanged);

    for (const bool on : {true, false}) {
        onTop->trigger();
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        QCOMPARE(window->windowHandle(), native.data());
        QCOMPARE(native->flags().testFlag(Qt::WindowStaysOnTopHint), on);
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), geometry);
        QCOMPARE(onTop->isChecked(), on);
    }
    QCOMPARE(shownOrHidden.count(), 0);
}

void TestTOBXMainWin::ctrlQEndsEventLoopWithZero()
{
    const auto window = openWindow();
    QVERIFY(window);
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    QTimer::singleShot(0, window.get(), [&window] { QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier); });
    // Ends a loop that the shortcut failed to end, so the test fails instead
    // of hanging; stopped with this test so it cannot end a later loop.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QApplication::exit(99); });
    guard.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window->isVisible());
}

// Only where the window runs under Wayland (tests/desktop runs it there,
// under weston): the disabled switch's tooltip wraps to a few lines
// instead of one line about as wide as a screen.
void TestTOBXMainWin::waylandSwitchTooltipWraps()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        QSKIP("not under Wayland");
    const auto window = openWindow();
    QVERIFY(window);
    const QAction *onTop = action(*window, "action_AlwaysOnTop");
    QVERIFY(!onTop->isEnabled());
    QVERIFY(window->findChild<QMenu *>("menu_Anzeige")->toolTipsVisible());

    // As the menu shows it on hovering the entry.
    QToolTip::showText(window->mapToGlobal(QPoint(20, 20)), onTop->toolTip(), window.get());
    QTRY_VERIFY(shownToolTip());
    const QLabel *tip = shownToolTip();
    // The whole sentence, only broken into lines.
    QCOMPARE(QString(tip->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')),
             QStringLiteral("Unter Wayland kann ein Programm sein Fenster nicht über anderen "
                            "halten. In einer Sitzung mit XWayland (DISPLAY gesetzt) startet der "
                            "Monitor unter X11, dort geht es."));
    const QFontMetrics metrics(tip->font());
    const QString shown = QStringLiteral("%1 x %2").arg(tip->width()).arg(tip->height());
    QVERIFY2(tip->height() >= 3 * metrics.lineSpacing(), qPrintable(shown));
    // Lines a reader takes in at a glance: neither a column nor a banner.
    QVERIFY2(tip->width() >= 30 * metrics.averageCharWidth(), qPrintable(shown));
    QVERIFY2(tip->width() <= 60 * metrics.averageCharWidth(), qPrintable(shown));
    QVERIFY2(tip->width() < tip->screen()->availableGeometry().width(), qPrintable(shown));
    QToolTip::hideText();
}

void TestTOBXMainWin::panelText_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");

    const quint64 max64 = ~quint64(0);

    QTest::newRow("1 MiB minus 1 byte") << QByteArray(StatusDatagram().totalTx(1048575)) << "totalTxBytes"
                                        << "0 MiB";
    QTest::newRow("exactly 1 MiB") << QByteArray(StatusDatagram().totalRx(1048576)) << "totalRxBytes"
                                   << "1 MiB";
    QTest::newRow("4 MiB minus 1 byte") << QByteArray(StatusDatagram().unbilledTx(4 * 1048576 - 1)) << "unbilledTxBytes"
                                        << "3 MiB";
    QTest::newRow("largest counter") << QByteArray(StatusDatagram().openRx(max64)) << "openRxBytes"
                                     << "17592186044415 MiB";
    QTest::newRow("halves add up to 1 MiB")
        << QByteArray(StatusDatagram().totalTx(524288).totalRx(524288)) << "totalSumBytes"
        << "1 MiB";
    QTest::newRow("half is not yet a MiB")
        << QByteArray(StatusDatagram().totalTx(524288).totalRx(524287)) << "totalSumBytes"
        << "0 MiB";
    // The plain 64-bit sum wraps to 2^64 - 2 and would show 17592186044415.
    QTest::newRow("sum beyond 2^64, total")
        << QByteArray(StatusDatagram().totalTx(max64).totalRx(max64)) << "totalSumBytes"
        << "35184372088831 MiB";
    QTest::newRow("sum beyond 2^64, unbilled")
        << QByteArray(StatusDatagram().unbilledTx(max64).unbilledRx(1)) << "unbilledSumBytes"
        << "17592186044416 MiB";
    QTest::newRow("sum, session") << QByteArray(StatusDatagram().openTx(3 * 1048576ull).openRx(5 * 1048576ull))
                                  << "openSumBytes"
                                  << "8 MiB";

    QTest::newRow("signal") << QByteArray(StatusDatagram().rssi(-75).noise(-90)) << "rssi"
                            << "-75 dBm";
    QTest::newRow("noise") << QByteArray(StatusDatagram().rssi(-75).noise(-90)) << "noise"
                           << "-90 dBm";
    QTest::newRow("snr 15") << QByteArray(StatusDatagram().rssi(-75).noise(-90)) << "snr"
                            << "15 dBm";
    QTest::newRow("snr -15") << QByteArray(StatusDatagram().rssi(-90).noise(-75)) << "snr"
                             << "-15 dBm";
    QTest::newRow("snr extremes") << QByteArray(StatusDatagram().rssi(127).noise(-128)) << "snr"
                                  << "255 dBm";

    QTest::newRow("rate 0") << QByteArray(StatusDatagram().rateByte(0)) << "rate"
                            << "0 MBit/s";
    QTest::newRow("rate 0.5") << QByteArray(StatusDatagram().rateByte(1)) << "rate"
                              << "0.5 MBit/s";
    QTest::newRow("rate 5.5") << QByteArray(StatusDatagram().rateByte(11)) << "rate"
                              << "5.5 MBit/s";
    QTest::newRow("rate 54") << QByteArray(StatusDatagram().rateByte(108)) << "rate"
                             << "54 MBit/s";
    QTest::newRow("rate 127.5") << QByteArray(StatusDatagram().rateByte(255)) << "rate"
                                << "127.5 MBit/s";

    QTest::newRow("uptime 0") << QByteArray(StatusDatagram().uptime(0)) << "uptime"
                              << "0 Tage, 00:00:00";
    QTest::newRow("uptime 86399") << QByteArray(StatusDatagram().uptime(86399)) << "uptime"
                                  << "0 Tage, 23:59:59";
    QTest::newRow("uptime 90061") << QByteArray(StatusDatagram().uptime(90061)) << "uptime"
                                  << "1 Tage, 01:01:01";
    QTest::newRow("uptime max") << QByteArray(StatusDatagram().uptime(4294967295u)) << "uptime"
                                << "49710 Tage, 06:28:15";

    QTest::newRow("channel 255") << QByteArray(StatusDatagram().channel(255)) << "channel"
                                 << "255";
    QTest::newRow("build unsigned") << QByteArray(StatusDatagram().buildNo(4294967295u)) << "buildNo"
                                    << "4294967295";
    QTest::newRow("user") << QByteArray(StatusDatagram().username("hans  \x01")) << "username"
                          << "hans  \x01";
    QTest::newRow("state Latin-1") << QByteArray(StatusDatagram().state("verbunden \xe4")) << "state"
                                   << "verbunden ä";
    QTest::newRow("ssid") << QByteArray(StatusDatagram().ssid("Funknetz")) << "ssid"
                          << "Funknetz";
    QTest::newRow("bssid") << QByteArray(StatusDatagram().bssid(QByteArray::fromHex("001a2b3c4d5e"))) << "bssid"
                           << "00:1a:2b:3c:4d:5e";
    QTest::newRow("public ip") << QByteArray(StatusDatagram().publicIP(QByteArray::fromHex("0a000001"))) << "publicIP"
                               << "10.0.0.1";

    QTest::newRow("hardware 1") << QByteArray(StatusDatagram().hwRev('1')) << "hwRev"
                                << "WRT54G V1";
    QTest::newRow("hardware 2") << QByteArray(StatusDatagram().hwRev('2')) << "hwRev"
                                << "WRT54G >=V2";
    QTest::newRow("hardware ?") << QByteArray(StatusDatagram().hwRev('?')) << "hwRev"
                                << "Störung";
    QTest::newRow("hardware u") << QByteArray(StatusDatagram().hwRev('u')) << "hwRev"
                                << "unbekannt";
}

void TestTOBXMainWin::panelText()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, label);
    QFETCH(QString, text);

    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(send(datagram));
    QTRY_COMPARE(::label(*window, label)->text(), text);
}

void TestTOBXMainWin::hardwareRevisionKeepsLastKnown_data()
{
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<QString>("text");

    QTest::newRow("u then x") << QByteArray("ux") << "unbekannt";
    QTest::newRow("x first") << QByteArray("x") << "-";
    QTest::newRow("2 then zero byte") << QByteArray("2\0", 2) << "WRT54G >=V2";
    QTest::newRow("? then 1") << QByteArray("?1") << "WRT54G V1";
}

void TestTOBXMainWin::hardwareRevisionKeepsLastKnown()
{
    QFETCH(QByteArray, codes);
    QFETCH(QString, text);

    const auto window = openWindow();
    QVERIFY(window);
    // One report per notification; the build number shows each has arrived.
    for (int i = 0; i < codes.size(); ++i) {
        QVERIFY(send(StatusDatagram().hwRev(codes[i]).buildNo(i + 1)));
        QTRY_COMPARE(label(*window, "buildNo")->text(), QString::number(i + 1));
    }
    QCOMPARE(label(*window, "hwRev")->text(), text);
}

void TestTOBXMainWin::markupFromNetworkShowsLiterally_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");

    QTest::newRow("user") << QByteArray(StatusDatagram().username("<b>fett</b>")) << "username"
                          << "<b>fett</b>";
    QTest::newRow("state") << QByteArray(StatusDatagram().state("<i>Verbunden</i>")) << "state"
                           << "<i>Verbunden</i>";
    QTest::newRow("ssid") << QByteArray(StatusDatagram().ssid("<img src=\"/etc/x.png\">")) << "ssid"
                          << "<img src=\"/etc/x.png\">";
}

void TestTOBXMainWin::markupFromNetworkShowsLiterally()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, label);
    QFETCH(QString, text);

    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(send(datagram));
    const QLabel *value = ::label(*window, label);
    QTRY_COMPARE(value->text(), text);
    // Rendered as rich text the label would only be as wide as "fett" or an
    // image; shown literally it needs the width of every character.
    QVERIFY(Qt::mightBeRichText(text));
    QVERIFY(value->sizeHint().width() >= QFontMetrics(value->font()).horizontalAdvance(text));
}

void TestTOBXMainWin::queuedDatagramsHandledInOneNotification()
{
    const auto window = openWindow();
    QVERIFY(window);

    // A second sender on another loopback address and port: any sender is
    // accepted.
    QUdpSocket otherSender;
    QVERIFY(otherSender.bind(QHostAddress("127.0.0.2"), 0));

    // Queued before the event loop runs again, so one call sees all three.
    QVERIFY(send(StatusDatagram().username("erster").buildNo(1).rxRate(100).rssi(-60).noise(-90)));
    QVERIFY(send(StatusDatagram().username("zu lang").buildNo(2).rxRate(999).overLong()));
    QVERIFY(send(StatusDatagram().username("falsche Marke").buildNo(3).rxRate(999).tag(0x0102), &otherSender));
    QVERIFY(send(StatusDatagram().username("zweiter").buildNo(4).rxRate(400).rssi(-70).noise(-90), &otherSender));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "newUdpData"));

    // Every datagram advanced the charts, the rejected ones with the values
    // of the last accepted report; the panels show the last accepted one.
    const Plotter *rx = chart(*window, "plotRX");
    const Plotter *snr = chart(*window, "plotSNR");
    QCOMPARE(xs(rx->series()), ages(4));
    QCOMPARE(ys(rx->series()), (QList<double> {100, 100, 100, 400}));
    QCOMPARE(ys(snr->series()), (QList<double> {30, 30, 30, 20}));
    QCOMPARE(label(*window, "username")->text(), QStringLiteral("zweiter"));
    QCOMPARE(label(*window, "buildNo")->text(), QStringLiteral("4"));

    // The socket's own notification now finds nothing to read: no chart
    // moves, and the panels are rewritten with the same record.
    QTest::qWait(50);
    QCOMPARE(rx->series().size(), 4);
    QCOMPARE(label(*window, "username")->text(), QStringLiteral("zweiter"));
}

void TestTOBXMainWin::onlyAcceptedSendersReachTheWindow_data()
{
    QTest::addColumn<QList<QHostAddress>>("accepted");
    QTest::addColumn<QList<double>>("rates");
    QTest::addColumn<QString>("buildNo");
    QTest::addColumn<quint64>("dropped");

    const QHostAddress first(QStringLiteral("127.0.0.1"));
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    QTest::newRow("any sender by default") << QList<QHostAddress> {} << QList<double> {100, 400} << "2" << 0ull;
    QTest::newRow("only 127.0.0.2") << QList<QHostAddress> {second} << QList<double> {400} << "2" << 2ull;
    QTest::newRow("only 127.0.0.1") << QList<QHostAddress> {first} << QList<double> {100} << "1" << 2ull;
    QTest::newRow("both") << QList<QHostAddress> {second, first} << QList<double> {100, 400} << "2" << 0ull;
    // Nothing accepted: charts and panels stay as they were, not even the
    // empty record is shown.
    QTest::newRow("neither") << QList<QHostAddress> {QHostAddress(QStringLiteral("127.0.0.3"))} << QList<double> {}
                             << "-" << 4ull;
}

void TestTOBXMainWin::onlyAcceptedSendersReachTheWindow()
{
    QFETCH(QList<QHostAddress>, accepted);
    QFETCH(QList<double>, rates);
    QFETCH(QString, buildNo);
    QFETCH(quint64, dropped);

    const auto window = openWindow();
    QVERIFY(window);
    window->setAcceptedSenders(accepted);
    QUdpSocket secondSender;
    QVERIFY(secondSender.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));

    // Each sender sends one good and one malformed datagram, all queued
    // before one call: a malformed datagram from an accepted sender still
    // moves the charts, one from any other sender does not.
    QVERIFY(send(StatusDatagram().buildNo(1).rxRate(100)));
    QVERIFY(send(StatusDatagram().buildNo(9).rxRate(900).tag(0x0102)));
    QVERIFY(send(StatusDatagram().buildNo(2).rxRate(400), &secondSender));
    QVERIFY(send(StatusDatagram().buildNo(8).rxRate(800).overLong(), &secondSender));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "newUdpData"));

    QList<double> expected;
    for (const double rate : std::as_const(rates))
        expected << rate << rate;
    QCOMPARE(ys(chart(*window, "plotRX")->series()), expected);
    QCOMPARE(label(*window, "buildNo")->text(), buildNo);
    QCOMPARE(window->foreignDatagrams(), dropped);
    if (rates.isEmpty()) {
        for (const char *name : valueLabels)
            QCOMPARE(label(*window, name)->text(), QStringLiteral("-"));
    }
}

// A wrong --from address must show: while no accepted report flows, the
// status bar names the latest sender whose datagrams were dropped. One
// second of the texts lasts 100 ms here.
void TestTOBXMainWin::droppedSenderNamedWhileNoReportFlows()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->setAcceptedSenders({QHostAddress(QHostAddress::LocalHost)});
    auto *watch = window->findChild<FeedWatch *>();
    QVERIFY(watch);
    constexpr int second = 100; // ms
    watch->setSecond(std::chrono::milliseconds(second));
    const QLabel *state = label(*window, "feedState");
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QString dropped = QStringLiteral("Berichte von 127.0.0.2 werden verworfen (nicht in --from)");

    QVERIFY(send(StatusDatagram().buildNo(7), &other));
    QTRY_COMPARE(state->text(), dropped);
    QCOMPARE(label(*window, "buildNo")->text(), QStringLiteral("-"));

    // Reports from the accepted sender clear it, and others sending
    // meanwhile change nothing.
    QVERIFY(deliver(*window, {StatusDatagram()}));
    QCOMPARE(state->text(), QString());
    QVERIFY(send(StatusDatagram().buildNo(7), &other));
    QTRY_COMPARE(window->foreignDatagrams(), quint64(2));
    QCOMPARE(state->text(), QString());

    // Once the accepted sender falls silent, a sender still dropped is named
    // instead of the silence; when it stops too, the silence is counted.
    QElapsedTimer sending;
    sending.start();
    while (!sending.hasExpired(qint64(7) * second)) {
        QVERIFY(send(StatusDatagram(), &other));
        QTest::qWait(second / 2);
    }
    QCOMPARE(state->text(), dropped);
    QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Kein Bericht seit ")), 20 * second);
}

void TestTOBXMainWin::manyQueuedDatagramsLeaveTheEventLoopTurns()
{
    const auto window = openWindow();
    QVERIFY(window);
    const QLabel *buildNo = label(*window, "buildNo");
    const Plotter *snr = chart(*window, "plotSNR");

    // Report n carries build number n and an SNR of n (signal n - 128 over
    // noise -128), so the 121 points of the SNR history tell which reports
    // were handled, and in which order. All are queued before the event loop
    // runs again, as in a flood. 200 of them fit into Linux's default receive
    // buffer (its 212992 bytes hold 256), so the kernel drops none.
    constexpr int count = 200;
    for (int n = 1; n <= count; ++n)
        QVERIFY(send(StatusDatagram().buildNo(n).rxRate(n).rssi(qint8(n - 128)).noise(-128)));

    // Runs on every turn of the event loop and notes each new state of the
    // window: the last report in the panels and the SNR history.
    QList<QPair<int, QList<double>>> seen;
    QTimer observer;
    connect(&observer, &QTimer::timeout, &observer, [&] {
        const int shown = buildNo->text().toInt(); // 0 for "-"
        if (seen.isEmpty() || seen.last().first != shown)
            seen.append({shown, ys(snr->series())});
    });
    observer.start(0);
    QTRY_COMPARE(buildNo->text(), QString::number(count));
    observer.stop();

    const auto reports = [](int first, int last) {
        QList<double> values;
        for (int n = first; n <= last; ++n)
            values << n;
        return values;
    };
    // The loop had a turn while datagrams were still waiting: the window
    // did not read until the socket ran dry.
    QVERIFY2(std::any_of(seen.cbegin(), seen.cend(),
                         [](const auto &state) { return state.first > 0 && state.first < count; }),
             "the event loop got no turn until every queued datagram was handled");
    // Whenever the loop looked, every report up to the one in the panels had
    // reached the charts, each once and in arrival order.
    for (const auto &[shown, history] : std::as_const(seen))
        QCOMPARE(history, reports(qMax(1, shown - 120), shown));
    QCOMPARE(ys(chart(*window, "plotRX")->series()), reports(count - 60, count));
    QCOMPARE(label(*window, "snr")->text(), QStringLiteral("200 dBm"));
}

void TestTOBXMainWin::heldPortOpensWindowAndHealsOnceFree()
{
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, StatusPort, QAbstractSocket::DontShareAddress));

    // Said once on stderr, in English, however often the window tries the
    // port again; any other message, or this one twice, fails the test. The
    // offscreen platform's note about size hints comes with every shown
    // window there.
    const QString held = QStringLiteral("UDP-Port 26585 ist belegt – es kommen keine Berichte an");
    QTest::ignoreMessage(QtWarningMsg, "UDP port 26585 is held by another program; listening once it is free");
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support propagateSizeHints)")));
    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(label(*window, "feedState")->text(), held);

    // The report goes to the holder, never to the window, also after the
    // window has tried the port again.
    const auto *retry = window->findChild<QTimer *>("bindRetry");
    QVERIFY(retry);
    QVERIFY(retry->isActive());
    QSignalSpy retried(retry, &QTimer::timeout);
    QVERIFY(retried.wait(retry->interval() + 2000));
    QVERIFY(send(StatusDatagram().username("niemand").buildNo(7)));
    QTRY_VERIFY(holder->hasPendingDatagrams());
    QTest::qWait(50);
    QCOMPARE(label(*window, "username")->text(), QStringLiteral("-"));
    QCOMPARE(label(*window, "buildNo")->text(), QStringLiteral("-"));
    QCOMPARE(label(*window, "feedState")->text(), held);

    // The other program ends: within one more try the window listens, says
    // so, and the next report fills the panels.
    QTest::ignoreMessage(QtWarningMsg, "UDP port 26585 is free again; listening");
    holder.reset();
    QTRY_COMPARE_WITH_TIMEOUT(label(*window, "feedState")->text(),
                              QStringLiteral("Warte auf Statusberichte an UDP-Port 26585"), retry->interval() + 2000);
    QVERIFY(!retry->isActive());
    QVERIFY(deliver(*window, {StatusDatagram().username("wieder da")}));
    QCOMPARE(label(*window, "username")->text(), QStringLiteral("wieder da"));
    QCOMPARE(label(*window, "feedState")->text(), QString());
    QCOMPARE(chart(*window, "plotRX")->series().size(), 1);
}

// Waiting, empty while reports arrive, the silence counted up after five
// seconds of it, empty again with the next report. One second of the texts
// lasts 200 ms here.
void TestTOBXMainWin::statusBarFollowsTheFeed()
{
    const auto window = openWindow();
    QVERIFY(window);
    const QLabel *state = label(*window, "feedState");
    QVERIFY(state);
    QVERIFY(window->statusBar()->isAncestorOf(state));
    QCOMPARE(state->text(), QStringLiteral("Warte auf Statusberichte an UDP-Port 26585"));
    QVERIFY(state->isVisible());

    auto *watch = window->findChild<FeedWatch *>();
    QVERIFY(watch);
    constexpr int second = 200; // ms
    watch->setSecond(std::chrono::milliseconds(second));
    // Each change with the time since the last report was sent: a text can
    // come late on a busy machine, but never early.
    struct Log
    {
        QElapsedTimer sinceSent;
        QStringList texts;
        QList<qint64> times;
    };
    // Shared with the connection, which may outlive this function's locals.
    const auto log = std::make_shared<Log>();
    QElapsedTimer &sinceSent = log->sinceSent;
    QStringList &texts = log->texts;
    QList<qint64> &times = log->times;
    connect(watch, &FeedWatch::messageChanged, window.get(), [log](const QString &text) {
        log->texts << text;
        log->times << log->sinceSent.elapsed();
    });

    // Datagrams that are no reports: the panels are rewritten from the new
    // record all the same, and the status bar says that what arrives is no
    // report, to assistive technology as well.
    QVERIFY(send(StatusDatagram().tag(0x0102)));
    QVERIFY(send(StatusDatagram().overLong()));
    QVERIFY(send(QByteArray(StatusDatagram()).left(148)));
    QTRY_COMPARE(chart(*window, "plotRX")->series().size(), 3);
    QCOMPARE(label(*window, "totalSumBytes")->text(), QStringLiteral("0 MiB"));
    const QString malformed = QStringLiteral("Datagramme von 127.0.0.1 sind keine Statusberichte");
    QCOMPARE(state->text(), malformed);
    QCOMPARE(texts, QStringList {malformed});
    QAccessibleInterface *const stateAccessible =
        QAccessible::queryAccessibleInterface(window->findChild<QLabel *>("feedState"));
    QVERIFY(stateAccessible);
    QCOMPARE(stateAccessible->text(QAccessible::Name), malformed);
    texts.clear();
    times.clear();

    sinceSent.start();
    QVERIFY(deliver(*window, {StatusDatagram().username("da").rxRate(4096)}));
    QCOMPARE(state->text(), QString());
    QCOMPARE(stateAccessible->text(QAccessible::Name), QString());
    // Among reports, one that is not is no news.
    QVERIFY(send(StatusDatagram().tag(0x0102)));
    QTRY_COMPARE(chart(*window, "plotRX")->series().size(), 5);
    QCOMPARE(state->text(), QString());
    sinceSent.restart();
    QVERIFY(deliver(*window, {StatusDatagram().username("da").rxRate(4096)}));
    const PointSeries rx = chart(*window, "plotRX")->series();

    const QString silentFor = QStringLiteral("Kein Bericht seit %1 s");
    QTRY_VERIFY_WITH_TIMEOUT(texts.size() >= 4, 10000);
    QCOMPARE(texts.mid(0, 4), (QStringList {QString(), silentFor.arg(5), silentFor.arg(6), silentFor.arg(7)}));
    for (int n = 5; n <= 7; ++n)
        QVERIFY2(times.at(n - 4) >= qint64(n) * second,
                 qPrintable(QStringLiteral("%1 s after %2 ms").arg(n).arg(times.at(n - 4))));
    QCOMPARE(state->text(), texts.last());
    // The charts and panels keep the last report meanwhile.
    QCOMPARE(chart(*window, "plotRX")->series(), rx);
    QCOMPARE(label(*window, "username")->text(), QStringLiteral("da"));

    // The next report clears it, and the silence counts from there.
    texts.clear();
    times.clear();
    sinceSent.restart();
    QVERIFY(deliver(*window, {StatusDatagram().username("wieder")}));
    QCOMPARE(state->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(texts.size() >= 2, 10000);
    QCOMPARE(texts.mid(0, 2), (QStringList {QString(), silentFor.arg(5)}));
    QVERIFY(times.at(1) >= qint64(5) * second);
}

// A screen reader hears the reports stop once, and once that they came
// again, from a notification that takes no focus and shows nothing; values
// and charts read meanwhile say they are stale. One second of the texts
// lasts 200 ms here.
void TestTOBXMainWin::staleFeedAnnouncedOnceAndValuesSaySo()
{
    const auto window = openWindow();
    QVERIFY(window);
    auto *watch = window->findChild<FeedWatch *>();
    auto *announcer = window->findChild<Announcer *>();
    QVERIFY(watch && announcer);
    QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(announcer);
    QCOMPARE(notice->role(), QAccessible::Notification);
    QCOMPARE(announcer->size(), QSize(0, 0));
    QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
    constexpr int second = 200; // ms
    watch->setSecond(std::chrono::milliseconds(second));
    QSignalSpy staleness(watch, &FeedWatch::staleChanged);
    QSignalSpy lines(watch, &FeedWatch::messageChanged);
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>("boxStatus"));
    QAccessibleInterface *value = QAccessible::queryAccessibleInterface(label(*window, "rssi"));
    QAccessibleInterface *rx = QAccessible::queryAccessibleInterface(const_cast<Plotter *>(chart(*window, "plotRX")));

    QVERIFY(deliver(*window, {StatusDatagram().rxRate(10240).rssi(-60).noise(-90)}));
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("7 von 13"));
    QCOMPARE(rx->text(QAccessible::Description), QStringLiteral("10 KiByte/s"));
    // Kein Bericht seit 5, 6 and 7 s: said once.
    QTRY_VERIFY_WITH_TIMEOUT(lines.size() >= 4, 10000);
    QCOMPARE(staleness.size(), 1);
    QCOMPARE(staleness.at(0).at(0).toBool(), true);
    QCOMPARE(announcer->lastAnnouncement(), QStringLiteral("Kein Bericht seit 5 s"));
    QVERIFY(announcer->isVisible());
    QCOMPARE(notice->text(QAccessible::Name), QStringLiteral("Kein Bericht seit 5 s"));
    QVERIFY(panel->text(QAccessible::Description).startsWith(QStringLiteral("veraltet. Benutzer")));
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("veraltet, 7 von 13"));
    QCOMPARE(rx->text(QAccessible::Description), QStringLiteral("10 KiByte/s, veraltet"));

    QVERIFY(deliver(*window, {StatusDatagram().rxRate(20480)}));
    QCOMPARE(staleness.size(), 2);
    QCOMPARE(staleness.at(1).at(0).toBool(), false);
    QCOMPARE(announcer->lastAnnouncement(), QStringLiteral("Berichte kommen wieder an"));
    QVERIFY(panel->text(QAccessible::Description).startsWith(QStringLiteral("Benutzer")));
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("7 von 13"));
    QCOMPARE(rx->text(QAccessible::Description), QStringLiteral("20 KiByte/s"));
    // More reports are no news.
    QVERIFY(deliver(*window, {StatusDatagram(), StatusDatagram()}));
    QCOMPARE(staleness.size(), 2);
}

void TestTOBXMainWin::historiesStartAtAgeZero()
{
    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *rx = chart(*window, "plotRX");
    const Plotter *tx = chart(*window, "plotTX");
    const Plotter *snr = chart(*window, "plotSNR");

    QVERIFY(deliver(*window, {StatusDatagram().rxRate(1000).txRate(2000).rssi(-60).noise(-90)}));
    QCOMPARE(rx->series(), (PointSeries {{0, 1000}}));
    QCOMPARE(tx->series(), (PointSeries {{0, 2000}}));
    QCOMPARE(snr->series(), (PointSeries {{0, 30}}));

    QVERIFY(deliver(*window, {StatusDatagram().rxRate(3000).txRate(4000).rssi(-70).noise(-90)}));
    QCOMPARE(rx->series(), (PointSeries {{-1, 1000}, {0, 3000}}));
    QCOMPARE(tx->series(), (PointSeries {{-1, 2000}, {0, 4000}}));
    QCOMPARE(snr->series(), (PointSeries {{-1, 30}, {0, 20}}));
}

void TestTOBXMainWin::historiesKeepTheirLimits()
{
    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *rx = chart(*window, "plotRX");
    const Plotter *tx = chart(*window, "plotTX");
    const Plotter *snr = chart(*window, "plotSNR");

    // Report n (from 1) carries receive rate n, send rate 2n and SNR n % 40,
    // so every kept point shows which report it came from.
    const auto reports = [](int first, int last) {
        QList<StatusDatagram> list;
        for (int n = first; n <= last; ++n)
            list << StatusDatagram().rxRate(n).txRate(2 * n).rssi(qint8(-90 + n % 40)).noise(-90);
        return list;
    };
    const auto values = [](int first, int last, int factor, int modulus) {
        QList<double> list;
        for (int n = first; n <= last; ++n)
            list << (modulus ? n % modulus : factor * n);
        return list;
    };

    QVERIFY(deliver(*window, reports(1, 70)));
    QCOMPARE(xs(rx->series()), ages(61));
    QCOMPARE(ys(rx->series()), values(10, 70, 1, 0));
    QCOMPARE(xs(tx->series()), ages(61));
    QCOMPARE(ys(tx->series()), values(10, 70, 2, 0));
    QCOMPARE(xs(snr->series()), ages(70));
    QCOMPARE(ys(snr->series()), values(1, 70, 1, 40));

    QVERIFY(deliver(*window, reports(71, 130)));
    QCOMPARE(xs(rx->series()), ages(61));
    QCOMPARE(ys(rx->series()), values(70, 130, 1, 0));
    QCOMPARE(xs(snr->series()), ages(121));
    QCOMPARE(ys(snr->series()), values(10, 130, 1, 40));

    // Not only the points but the storage behind a history stays near its
    // limit, however many reports came. The hidden SNR chart never paints,
    // so its series stays the very list the window keeps.
    QVERIFY(deliver(*window, reports(131, 300)));
    QCOMPARE(ys(snr->series()), values(180, 300, 1, 40));
    QVERIFY(snr->series().capacity() <= qsizetype(2 * 121));
}

void TestTOBXMainWin::plottedValue_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("chart");
    QTest::addColumn<double>("value");

    QTest::newRow("largest receive rate")
        << QByteArray(StatusDatagram().rxRate(4294967295u)) << "plotRX" << 4294967295.0;
    QTest::newRow("largest send rate") << QByteArray(StatusDatagram().txRate(4294967295u)) << "plotTX" << 4294967295.0;
    QTest::newRow("snr 30") << QByteArray(StatusDatagram().rssi(-60).noise(-90)) << "plotSNR" << 30.0;
    QTest::newRow("snr -5") << QByteArray(StatusDatagram().rssi(-95).noise(-90)) << "plotSNR" << -5.0;
    QTest::newRow("snr extremes") << QByteArray(StatusDatagram().rssi(-128).noise(127)) << "plotSNR" << -255.0;
}

void TestTOBXMainWin::plottedValue()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, chart);
    QFETCH(double, value);

    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *plot = ::chart(*window, chart);
    QVERIFY(send(datagram));
    QTRY_COMPARE(plot->series().size(), 1);
    QCOMPARE(plot->series().first(), QPointF(0, value));
}

void TestTOBXMainWin::rejectedBeforeFirstReportPlotsNewRecord()
{
    const auto window = openWindow();
    QVERIFY(window);

    QVERIFY(send(StatusDatagram().rxRate(5000).txRate(6000).rssi(-50).noise(-90).tag(0x0102)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "newUdpData"));

    QCOMPARE(chart(*window, "plotRX")->series(), (PointSeries {{0, 0}}));
    QCOMPARE(chart(*window, "plotTX")->series(), (PointSeries {{0, 0}}));
    QCOMPARE(chart(*window, "plotSNR")->series(), (PointSeries {{0, 0}}));
    // The panels now show the new record instead of "-".
    QCOMPARE(label(*window, "totalSumBytes")->text(), QStringLiteral("0 MiB"));
    QCOMPARE(label(*window, "uptime")->text(), QStringLiteral("0 Tage, 00:00:00"));
}

void TestTOBXMainWin::autoScale_data()
{
    QTest::addColumn<QList<quint32>>("rates");
    QTest::addColumn<QList<int>>("snrs");
    QTest::addColumn<double>("rateTop");
    QTest::addColumn<double>("snrLow");
    QTest::addColumn<double>("snrHigh");

    QTest::newRow("rates below the floor, snr 12 to 27")
        << QList<quint32> {100, 10239, 0} << QList<int> {20, 12, 27, 15} << 10240.0 << 12.0 << 27.0;
    // Equal SNR ends, as on a steady link, are widened by 1 dB either way.
    QTest::newRow("largest rate 50000, snr all 20: 19 to 21")
        << QList<quint32> {20000, 50000, 3000} << QList<int> {20, 20, 20} << 50000.0 << 19.0 << 21.0;
    QTest::newRow("one rate 10241, one negative snr: -8 to -6")
        << QList<quint32> {10241} << QList<int> {-7} << 10241.0 << -8.0 << -6.0;
    QTest::newRow("snr 20 and 21 kept as they are")
        << QList<quint32> {0} << QList<int> {21, 20} << 10240.0 << 20.0 << 21.0;
}

void TestTOBXMainWin::autoScale()
{
    QFETCH(QList<quint32>, rates);
    QFETCH(QList<int>, snrs);
    QFETCH(double, rateTop);
    QFETCH(double, snrLow);
    QFETCH(double, snrHigh);

    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *rx = chart(*window, "plotRX");
    const Plotter *tx = chart(*window, "plotTX");
    const Plotter *snr = chart(*window, "plotSNR");
    QAction *autoScale = action(*window, "action_AutoScale");
    const auto ranges = [&] {
        return QList<double> {rx->verticalScale().min, rx->verticalScale().max,  tx->verticalScale().min,
                              tx->verticalScale().max, snr->verticalScale().min, snr->verticalScale().max};
    };
    const QList<double> fixed {0, 409600, 0, 409600, 0, 30};

    // Fill the histories first (rates on both charts), then switch it on:
    // nothing rescales until the next report.
    QList<StatusDatagram> reports;
    for (qsizetype i = 0; i < qMax(rates.size(), snrs.size()); ++i) {
        const quint32 rate = rates.value(i, rates.last());
        const int value = snrs.value(i, snrs.last());
        reports << StatusDatagram().rxRate(rate).txRate(rate).rssi(qint8(value - 90)).noise(-90);
    }
    QVERIFY(deliver(*window, reports));
    QCOMPARE(ranges(), fixed);
    autoScale->trigger();
    QVERIFY(autoScale->isChecked());
    QCOMPARE(ranges(), fixed);

    // Repeating the last report leaves the kept extremes as they are.
    QVERIFY(deliver(*window, {reports.last()}));
    QCOMPARE(ranges(), (QList<double> {0, rateTop, 0, rateTop, snrLow, snrHigh}));
    QCOMPARE(rx->verticalScale().unit, UnitBytePerSecond);
    QCOMPARE(snr->verticalScale().unit, UnitDBm);

    // Switching it off restores the fixed ranges at once.
    autoScale->trigger();
    QVERIFY(!autoScale->isChecked());
    QCOMPARE(ranges(), fixed);
}

void TestTOBXMainWin::snrColour_data()
{
    QTest::addColumn<int>("snr");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("15") << 15 << QColor(0, 160, 0);
    QTest::newRow("14") << 14 << QColor(128, 128, 0);
    QTest::newRow("8") << 8 << QColor(128, 128, 0);
    QTest::newRow("7") << 7 << QColor(160, 0, 0);
    QTest::newRow("-5") << -5 << QColor(160, 0, 0);
}

void TestTOBXMainWin::snrColour()
{
    QFETCH(int, snr);
    QFETCH(QColor, colour);

    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *plot = chart(*window, "plotSNR");
    QCOMPARE(plot->curveColor(), QColor(0, 0, 128));

    // The chart is hidden and still follows the newest value.
    QVERIFY(deliver(*window, {StatusDatagram().rssi(qint8(-90 + snr)).noise(-90)}));
    QCOMPARE(plot->curveColor(), colour);
}

void TestTOBXMainWin::showingSnrShowsItsHistory()
{
    const auto window = openWindow();
    QVERIFY(window);
    const Plotter *snr = chart(*window, "plotSNR");
    const Plotter *rx = chart(*window, "plotRX");
    QAction *showSnr = action(*window, "action_SNR");

    QList<StatusDatagram> reports;
    for (int n = 0; n < 100; ++n)
        reports << StatusDatagram().rssi(qint8(-90 + n % 30)).noise(-90);
    QVERIFY(deliver(*window, reports));
    const int rxAlone = rx->height();

    showSnr->trigger();
    QVERIFY(snr->isVisible());
    QVERIFY(showSnr->isChecked());
    QCOMPARE(xs(snr->series()), ages(100));
    QTRY_VERIFY(rx->height() < rxAlone);
    // Across the full width, below the two rate charts.
    const Plotter *tx = chart(*window, "plotTX");
    QCOMPARE(snr->x(), rx->x());
    QCOMPARE(snr->geometry().right(), tx->geometry().right());
    QVERIFY(snr->y() > rx->geometry().bottom());

    showSnr->trigger();
    QVERIFY(!snr->isVisible());
    QVERIFY(!showSnr->isChecked());
    QTRY_COMPARE(rx->height(), rxAlone);
}

void TestTOBXMainWin::assistiveTechnologyReadsChartsAndValues()
{
    const auto window = openWindow();
    QVERIFY(window);

    const struct
    {
        const char *label;
        const char *caption;
    } values[] = {
        {"totalTxBytes", "Gesamt, Gesendet"},
        {"totalRxBytes", "Gesamt, Empfangen"},
        {"totalSumBytes", "Gesamt, Summe"},
        {"unbilledTxBytes", "Abzurechnen, Gesendet"},
        {"unbilledRxBytes", "Abzurechnen, Empfangen"},
        {"unbilledSumBytes", "Abzurechnen, Summe"},
        {"openTxBytes", "Sitzung, Gesendet"},
        {"openRxBytes", "Sitzung, Empfangen"},
        {"openSumBytes", "Sitzung, Summe"},
        {"username", "Benutzer"},
        {"state", "Status"},
        {"ssid", "SSID"},
        {"bssid", "BSSID"},
        {"channel", "Kanal"},
        {"rate", "Datenrate"},
        {"rssi", "Signal"},
        {"noise", "Rauschen"},
        {"snr", "SNR"},
        {"publicIP", "Externe IP"},
        {"uptime", "Laufzeit"},
        {"buildNo", "Firmware"},
        {"hwRev", "Hardware"},
    };
    QCOMPARE(std::size(values), std::size(valueLabels));
    // Every value label is one object, read as its captions, which the
    // panel shows beside or above it, and the text it shows; the text alone
    // is its value. It points at no other object: its name is whole.
    QStringList captions;
    for (QLabel *caption : window->findChildren<QLabel *>()) {
        if (caption->accessibleName().isEmpty())
            captions << caption->text();
    }
    QList<QAccessibleInterface *> panelValues;
    for (const auto &value : values) {
        const QLabel *shown = label(*window, value.label);
        QVERIFY2(shown, value.label);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(const_cast<QLabel *>(shown));
        QVERIFY(iface);
        panelValues << iface;
        QCOMPARE(iface->text(QAccessible::Name), QString::fromUtf8(value.caption) + QStringLiteral(", -"));
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("-"));
        QVERIFY(iface->relations().isEmpty());
        for (const QString &part : QString::fromUtf8(value.caption).split(QStringLiteral(", ")))
            QVERIFY2(captions.contains(part), qPrintable(part));
    }
    // A panel holds its values alone, in reading order: no caption heard
    // twice, no divider line. Its title names the panel, not its values.
    QList<QAccessibleInterface *> heard;
    for (const char *name : {"boxVolume", "boxStatus"}) {
        QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>(name));
        QVERIFY(panel);
        QCOMPARE(panel->role(), QAccessible::Grouping);
        QVERIFY(panel->relations().isEmpty());
        for (int i = 0; i < panel->childCount(); ++i) {
            heard << panel->child(i);
            QCOMPARE(panel->indexOfChild(panel->child(i)), i);
            QCOMPARE(panel->child(i)->parent(), panel);
        }
    }
    QCOMPARE(
        QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>("boxStatus"))->text(QAccessible::Name),
        QStringLiteral("Übersicht"));
    QCOMPARE(heard, panelValues);
    // Each value is an item, and each panel is described by all of its
    // values in screen order: a screen reader reads that on focus and when
    // asked, while it skips labels of fewer than three words.
    QStringList volumeNames, statusNames;
    for (QAccessibleInterface *value : std::as_const(panelValues)) {
        QCOMPARE(value->role(), QAccessible::ListItem);
        (value->parent()->object()->objectName() == QLatin1String("boxVolume") ? volumeNames : statusNames)
            << value->text(QAccessible::Name);
    }
    QCOMPARE(statusNames.size(), 13);
    QCOMPARE(volumeNames.size(), 9);
    QCOMPARE(QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>("boxVolume"))
                 ->text(QAccessible::Description),
             volumeNames.join(QStringLiteral(". ")));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>("boxStatus"))
                 ->text(QAccessible::Description),
             statusNames.join(QStringLiteral(". ")));
    QAccessibleInterface *caption = QAccessible::queryAccessibleInterface(window->findChild<QLabel *>("label_34"));
    QCOMPARE(caption->parent()->indexOfChild(caption), -1);

    // That a new value is announced is seen only through a real bridge:
    // Qt drops accessibility events on the offscreen platform. The AT-SPI
    // test (tests/desktop/) listens for them.
    QVERIFY(deliver(*window, {StatusDatagram().username("ich").ssid("").rxRate(10240).txRate(0).rssi(-60).noise(-90)}));
    // An empty value (a wired router has no SSID) leaves the caption alone.
    QCOMPARE(QAccessible::queryAccessibleInterface(label(*window, "ssid"))->text(QAccessible::Name),
             QStringLiteral("SSID"));
    QCOMPARE(QAccessible::queryAccessibleInterface(label(*window, "username"))->text(QAccessible::Name),
             QStringLiteral("Benutzer, ich"));
    QCOMPARE(QAccessible::queryAccessibleInterface(label(*window, "rssi"))->text(QAccessible::Value),
             QStringLiteral("-60 dBm"));

    // Each chart: its title and its newest value with the unit, in as many
    // decimals as its y axis labels show (the hidden SNR chart's depend on
    // the height it last had).
    const int snrDecimals = chart(*window, "plotSNR")->verticalScale().decimals;
    const struct
    {
        const char *chart;
        const char *name;
        QString description;
    } charts[] = {
        {"plotRX", "Download", QStringLiteral("10 KiByte/s")},
        {"plotTX", "Upload", QStringLiteral("0 KiByte/s")},
        {"plotSNR", "Signal-Rausch-Verhältnis", QStringLiteral("%1 dBm").arg(30.0, 0, 'f', snrDecimals)},
    };
    for (const auto &expected : charts) {
        QAccessibleInterface *iface =
            QAccessible::queryAccessibleInterface(const_cast<Plotter *>(chart(*window, expected.chart)));
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), QString::fromUtf8(expected.name));
        QCOMPARE(iface->text(QAccessible::Description), expected.description);
    }
    QVERIFY(deliver(*window, {StatusDatagram().rxRate(20480).rssi(-70).noise(-90)}));
    QCOMPARE(QAccessible::queryAccessibleInterface(const_cast<Plotter *>(chart(*window, "plotRX")))
                 ->text(QAccessible::Description),
             QStringLiteral("20 KiByte/s"));
}

// Tab walks the visible charts and the two panels in reading order. The
// style's focus frame marks the one reached, and only while the window is
// active: the window as it opens, and any window not active, keeps every
// pixel it had.
void TestTOBXMainWin::tabReachesChartsAndPanelsWithACueOnlyWhileThere()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const auto *cue = window->findChild<QFocusFrame *>();
    QVERIFY(cue);
    QVERIFY(!cue->isVisible());
    const QImage opened = window->grab().toImage();

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const QImage inactive = window->grab().toImage();

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QStringList reached;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        reached << focused->objectName();
        QVERIFY(cue->isVisible());
        QCOMPARE(cue->widget(), focused);
        QVERIFY(window->grab().toImage() != opened);
    }
    // The SNR chart is hidden, so it is left out.
    QCOMPARE(reached, (QStringList {"plotTX", "boxVolume", "boxStatus", "plotRX", "plotTX"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), chart(*window, "plotRX"));
    QVERIFY(cue->isVisible());

    // Away from the window, the cue goes; back, it comes again where it was.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!cue->isVisible());
    QCOMPARE(window->grab().toImage(), inactive);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(cue->isVisible());
    QCOMPARE(cue->widget(), chart(*window, "plotRX"));

    // A panel with the focus, the window not active: as before, too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), window->findChild<QGroupBox *>("boxStatus"));
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(window->grab().toImage(), inactive);
}

// Inside a panel the arrow keys reach each value in screen order and lead
// back out to the panel; the cue follows. Tab still goes panel to panel.
void TestTOBXMainWin::arrowKeysWalkThePanelValues()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const auto *cue = window->findChild<QFocusFrame *>();
    auto *volume = window->findChild<QGroupBox *>("boxVolume");
    volume->setFocus(Qt::TabFocusReason);
    const struct
    {
        Qt::Key key;
        const char *reached;
    } steps[] = {
        {Qt::Key_Down, "totalTxBytes"}, {Qt::Key_Right, "totalRxBytes"}, {Qt::Key_End, "openSumBytes"},
        {Qt::Key_Down, "openSumBytes"}, {Qt::Key_Left, "openRxBytes"},   {Qt::Key_Home, "totalTxBytes"},
        {Qt::Key_Up, "boxVolume"},      {Qt::Key_Up, "boxVolume"},       {Qt::Key_Down, "totalTxBytes"},
        {Qt::Key_Tab, "boxStatus"},     {Qt::Key_End, "hwRev"},
    };
    for (const auto &step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(step.reached));
        QVERIFY(cue->isVisible());
        QCOMPARE(cue->widget(), QApplication::focusWidget());
    }
}

// F10 opens the first menu, as on GNOME.
void TestTOBXMainWin::f10OpensTheMenuBar()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *datei = window->findChild<QMenu *>("menu_Datei");
    QVERIFY(datei);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QCOMPARE(window->menuBar()->activeAction(), datei->menuAction());
    QTRY_VERIFY(datei->isVisible());
    datei->close();
}

// A command chosen from a menu that was opened again after Escape left the
// focus in the menu bar, with no menu open: the focus goes back to where it
// was before the menu.
void TestTOBXMainWin::commandFromMenuGivesTheFocusBack()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *panel = window->findChild<QGroupBox *>("boxStatus");
    panel->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), panel);
    window->menuBar()->setFocus(Qt::MenuBarFocusReason);
    QCOMPARE(QApplication::focusWidget(), window->menuBar());
    auto *snr = window->findChild<QAction *>("action_SNR");
    snr->trigger();
    emit window->menuBar()->triggered(snr);
    QTRY_COMPARE(QApplication::focusWidget(), panel);
}

void TestTOBXMainWin::aboutIsBuiltAfreshEachTime()
{
    const auto window = openWindow();
    QVERIFY(window);

    QPointer<AboutDlg> first;
    QSize firstSize;
    whileAboutIsOpen(*window, [&](AboutDlg *dialog) {
        first = dialog;
        firstSize = dialog->size();
        dialog->resize(500, 400);
        return true;
    });
    QCOMPARE(firstSize, QSize(338, 276));
    QVERIFY(first.isNull()); // destroyed when the menu entry returned

    QPointer<AboutDlg> second;
    QSize secondSize;
    bool modal = false;
    whileAboutIsOpen(*window, [&](AboutDlg *dialog) {
        second = dialog;
        secondSize = dialog->size();
        modal = dialog->isModal() && dialog->parentWidget() == window.get();
        return true;
    });
    QCOMPARE(secondSize, QSize(338, 276));
    QVERIFY(modal);
    QVERIFY(second.isNull());
}

void TestTOBXMainWin::reportsUpdateWindowBehindAbout()
{
    const auto window = openWindow();
    QVERIFY(window);

    bool sent = false;
    bool updatedWhileOpen = false;
    whileAboutIsOpen(*window, [&](AboutDlg *) {
        if (!sent) {
            sent = send(StatusDatagram().username("dahinter").rxRate(777));
            return false;
        }
        updatedWhileOpen = label(*window, "username")->text() == QLatin1String("dahinter") &&
            chart(*window, "plotRX")->series() == PointSeries {{0, 777}};
        return updatedWhileOpen;
    });
    QVERIFY(sent);
    QVERIFY(updatedWhileOpen);
}

QTEST_MAIN(TestTOBXMainWin)
#include "tst_tobxmainwin.moc"
