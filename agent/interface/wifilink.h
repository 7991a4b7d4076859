#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The Wi-Fi link of an interface as nl80211 reports it. A wired interface, a
// station that is not associated, or a mode without a link (monitor, mesh)
// leaves everything empty.
//
// A station reports its access point: the BSSID, signal and transmit rate of
// that one peer. An access point reports itself: its own address as BSSID,
// its SSID and channel, and for the signal and rate the weakest of its
// clients, the lowest signal and the lowest transmit rate, as the client that
// is worst off is the one to look after. Without clients they are 0.
struct WifiLink
{
    enum class Mode { Other, Station, AccessPoint };

    std::string ssid;                          // raw bytes as broadcast, up to 32
    std::array<std::uint8_t, 6> bssid {};      // the access point's address (its own for an access point)
    int frequency = 0;                         // MHz, 0 if unknown
    int signal = 0;                            // dBm, 0 if unknown
    int noise = 0;                             // dBm, 0 if unknown
    std::uint32_t bitrate = 0;                 // units of 100 kbit/s, transmit rate, 0 if unknown
    Mode mode = Mode::Other;                   // what the interface is, from GET_INTERFACE
    std::array<std::uint8_t, 6> ownAddress {}; // the interface's own MAC address
    int clients = 0;                           // an access point's associated stations
    bool noiseInUse = false;                   // noise came from the survey entry marked in use
};

// Readers of the kernel's nl80211 replies. Each takes one whole netlink
// message (header, generic netlink header, attributes) and fills what it
// carries into the link; false if the bytes are not such a message. The
// interface's reply comes first: the others are read by its mode and
// frequency.

// NL80211_CMD_NEW_INTERFACE, the reply to GET_INTERFACE: SSID, frequency,
// mode and its own address.
bool readInterfaceMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// NL80211_CMD_NEW_STATION, one entry of a GET_STATION dump: on a station the
// one entry is its access point, on an access point each entry a client.
bool readStationMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// NL80211_CMD_NEW_SURVEY_RESULTS, one entry of a GET_SURVEY dump: the noise
// of the entry marked in use, or, where the driver marks none, of the entry
// on the link's frequency.
bool readSurveyMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// NL80211_CMD_NEW_SCAN_RESULTS, one entry of a GET_SCAN dump: a station's
// SSID from the beacon of the access point it is associated with, for the
// kernels that leave it out of the interface's reply (Debian 12's 6.1.0-50
// for 32-bit MIPS did; its 6.1.0-59 for x86-64 and ARM did not). Only read
// after the station's entry has given the BSSID, and never over an SSID the
// interface reported.
bool readScanMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// Whether the link is such a station: associated, with no SSID of its own.
bool needsScanSsid(const WifiLink &link);
// Once all replies are read: what the report shows for the mode (see above).
void settleLink(WifiLink &link);

// Every nl80211 reply of a netlink stream, read by its command, then settled:
// what the agent makes of the kernel's answers, for captured replies.
void readNl80211Stream(const std::uint8_t *stream, std::size_t size, WifiLink &link);

// The IEEE 802.11 channel number of a frequency in MHz (2.4, 5 and 6 GHz
// bands), 0 for anything else.
int channelOf(int frequency);

// The datagram's rate byte: units of 500 kbit/s rounded to the nearest,
// cut to the byte's 127.5 Mbit/s.
std::uint8_t rateByte(std::uint32_t bitrate);
