#pragma once

#include <array>
#include <cstdint>
#include <string>

// One report of this machine, in the fields and units of the status datagram.
// Texts are held as the Latin-1 bytes that go on the wire.
struct StatusReport
{
    std::uint32_t buildNo = 0;               // the agent's version as a number
    char hwRev = 'u';                        // a machine that is not a router of the known revisions
    std::string username;                    // Latin-1, cut to 16 bytes on the wire
    std::string state;                       // Latin-1, cut to 16 bytes on the wire
    std::uint32_t uptime = 0;                // seconds since the host started
    std::uint64_t totalTxBytes = 0;          // bytes, the interface's counter
    std::uint64_t totalRxBytes = 0;          // bytes, the interface's counter
    std::uint64_t unbilledTxBytes = 0;       // bytes since the calendar month began
    std::uint64_t unbilledRxBytes = 0;       // bytes since the calendar month began
    std::uint64_t openTxBytes = 0;           // bytes since the link came up or the agent started
    std::uint64_t openRxBytes = 0;           // bytes since the link came up or the agent started
    std::uint32_t currentTxRate = 0;         // bytes per second
    std::uint32_t currentRxRate = 0;         // bytes per second
    std::string ssid;                        // Latin-1, cut to 32 bytes on the wire
    std::array<std::uint8_t, 6> bssid {};    // in transmission order, zeros when wired
    std::uint8_t channel = 0;                // 0 when wired
    std::int8_t rssi = 0;                    // dBm, 0 when wired
    std::int8_t noise = 0;                   // dBm, 0 when unknown
    std::uint8_t rate = 0;                   // units of 500 kbit/s
    std::array<std::uint8_t, 4> publicIP {}; // dotted order, first number first
};

using StatusDatagramBytes = std::array<std::uint8_t, 149>;

// The status datagram of the report, at the offsets the monitor decodes.
StatusDatagramBytes encodeReport(const StatusReport &report);

// The report as lines of text for a person to read: one value a line, with
// the monitor window's German captions and units ("Benutzer", "12 MiB",
// "-61 dBm", "54 MBit/s"), the volumes also in exact bytes.
std::string formatReport(const StatusReport &report);

// Latin-1 bytes of a UTF-8 text, the encoding of the datagram's texts.
// Characters beyond Latin-1 become '?'. Bytes that are not valid UTF-8 are
// taken as Latin-1 already, so a raw SSID keeps its bytes.
std::string latin1FromUtf8(const std::string &utf8, bool *lossless = nullptr);

// A Latin-1 text as a text field of the datagram carries it: cut to the
// field's bytes, and each control character (C0, DEL and Latin-1's C1
// range, a zero byte included, which would end the text early) as "?", as
// the texts from outside (a user name given, an SSID from the air, a
// gateway's answer) would otherwise reach the window raw.
std::string wireText(const std::string &latin1, std::size_t size);
