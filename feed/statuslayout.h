#pragma once

#include <cstdint>

// Byte layout of the router's status datagram, shared by the decoder, the
// encoder and the agent so that all of them read and write the very same
// offsets. Multi-byte integers are big-endian. Each text area is followed by
// one byte that is never part of the text. Plain C++ on purpose: the agent
// builds without Qt.
namespace StatusLayout {

// The UDP port the router sends its status datagrams to and the monitor
// listens on; the simulator and the agent send there by default.
constexpr std::uint16_t StatusPort = 26585;
constexpr int DatagramSize = 149;             // bytes, exactly
constexpr std::uint16_t DatagramTag = 0x0201; // first two bytes, big-endian

enum Offset : int {
    Tag = 0,      // quint16, always RouterStatus::DatagramTag
    BuildNo = 2,  // quint32
    HwRev = 6,    // one character; byte 7 is unused
    Username = 8, // 16-byte text area, byte 24 ends it
    State = 25,   // 16-byte text area, byte 41 ends it
    Uptime = 42,  // quint32, seconds
    TotalTx = 46, // six quint64 byte counters follow
    TotalRx = 54,
    UnbilledTx = 62,
    UnbilledRx = 70,
    OpenTx = 78,
    OpenRx = 86,
    CurrentTxRate = 94, // quint32, bytes per second
    CurrentRxRate = 98, // quint32, bytes per second
    Ssid = 102,         // 32-byte text area, byte 134 ends it
    Bssid = 135,        // six bytes in transmission order
    Channel = 141,      // quint8
    Rssi = 142,         // qint8, dBm
    Noise = 143,        // qint8, dBm
    Rate = 144,         // quint8, units of 500 kbit/s
    PublicIP = 145,     // quint32, network order
};

enum TextSize : int {
    UsernameSize = 16,
    StateSize = 16,
    SsidSize = 32,
    BssidSize = 6,
};

constexpr int RateUnit = 500; // kbit/s per step of the rate byte

} // namespace StatusLayout
