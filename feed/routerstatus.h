#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "statuslayout.h"

// One decoded status report of the router. A plain value: the main window
// holds exactly one and decodes every received datagram into it.
class RouterStatus
{
public:
    // Every status datagram has exactly this many bytes.
    static constexpr int DatagramSize = StatusLayout::DatagramSize;
    // First two bytes of every status datagram, big-endian.
    static constexpr quint16 DatagramTag = StatusLayout::DatagramTag;

    RouterStatus() = default;
    explicit RouterStatus(const QByteArray &datagram);

    // Overwrites every field from a well-formed datagram and returns true;
    // leaves the record exactly as it was for any other byte array and
    // returns false.
    bool decode(const QByteArray &datagram);

    // Diagnostic listing of the fields on standard error.
    void dump() const;

    friend bool operator==(const RouterStatus &a, const RouterStatus &b);
    friend bool operator!=(const RouterStatus &a, const RouterStatus &b) { return !(a == b); }

    quint32 buildNo = 0;         // firmware build number
    char hwRev = 0;              // hardware revision code as received
    QString username;            // 0..16 Latin-1 characters
    QString state;               // connection state, 0..16 characters
    quint32 uptime = 0;          // seconds since the router started
    quint64 totalTxBytes = 0;    // bytes
    quint64 totalRxBytes = 0;    // bytes
    quint64 unbilledTxBytes = 0; // bytes not yet billed
    quint64 unbilledRxBytes = 0; // bytes not yet billed
    quint64 openTxBytes = 0;     // bytes in the current session
    quint64 openRxBytes = 0;     // bytes in the current session
    quint32 currentTxRate = 0;   // bytes per second
    quint32 currentRxRate = 0;   // bytes per second
    QString ssid;                // 0..32 characters
    QString bssid;               // "xx:xx:xx:xx:xx:xx", lower-case hex, once decoded
    qint32 channel = 0;          // 0..255
    qint32 rssi = 0;             // dBm, -128..127
    qint32 noise = 0;            // dBm, -128..127
    quint32 rate = 0;            // kbit/s, a multiple of 500 up to 127500
    QString publicIP;            // dotted-decimal IPv4
};

// Converts a 64-bit value between network and host byte order.
quint64 networkToHost64(quint64 value);
