// The floor for start-up time and memory: the monitor's own form (menus,
// three chart placeholders, both panels with all their labels, the bold
// face), its panel labels filled with what a router typically reports,
// shown as the monitor shows it. Plain widgets stand in for the charts, so
// no axis is laid out and no chart painted; no socket is opened and the
// network library is not linked.

#include "ui_tobxmainwin.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    ui.plotSNR->hide(); // the monitor starts with its SNR chart hidden

    const QList<QPair<QLabel *, const char *>> texts {
        {ui.totalTxBytes, "48213 MiB"},
        {ui.totalRxBytes, "391877 MiB"},
        {ui.totalSumBytes, "440090 MiB"},
        {ui.unbilledTxBytes, "2210 MiB"},
        {ui.unbilledRxBytes, "18342 MiB"},
        {ui.unbilledSumBytes, "20552 MiB"},
        {ui.openTxBytes, "12 MiB"},
        {ui.openRxBytes, "187 MiB"},
        {ui.openSumBytes, "199 MiB"},
        {ui.username, "demo@tobrix"},
        {ui.state, "Connected"},
        {ui.ssid, "tobrix-demo"},
        {ui.bssid, "00:1a:2b:3c:4d:5e"},
        {ui.channel, "6"},
        {ui.publicIP, "203.0.113.7"},
        {ui.rssi, "-52 dBm"},
        {ui.noise, "-88 dBm"},
        {ui.snr, "36 dBm"},
        {ui.rate, "54 MBit/s"},
        {ui.uptime, "3 Tage, 04:12:37"},
        {ui.buildNo, "4711"},
        {ui.hwRev, "WRT54G >=V2"},
    };
    for (const auto &[label, text] : texts)
        label->setText(QString::fromUtf8(text));

    window.show();
    return app.exec();
}
