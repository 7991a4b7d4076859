#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The Wi-Fi link of a station interface as nl80211 reports it. A wired
// interface, or one that is not associated, leaves everything empty.
struct WifiLink
{
    std::string ssid;                          // raw bytes as broadcast, up to 32
    std::array<std::uint8_t, 6> bssid {};      // the access point's address
    int frequency = 0;                         // MHz, 0 if unknown
    int signal = 0;                            // dBm, 0 if unknown
    int noise = 0;                             // dBm, 0 if unknown
    std::uint32_t bitrate = 0;                 // units of 100 kbit/s, transmit rate, 0 if unknown
    bool station = false;                      // a client of an access point (else e.g. the access point)
    std::array<std::uint8_t, 6> ownAddress {}; // the interface's own MAC address
};

// Readers of the kernel's nl80211 replies. Each takes one whole netlink
// message (header, generic netlink header, attributes) and fills what it
// carries into the link; false if the bytes are not such a message.

// NL80211_CMD_NEW_INTERFACE, the reply to GET_INTERFACE: SSID, frequency,
// whether it is a station, and its own address.
bool readInterfaceMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// NL80211_CMD_NEW_STATION, from a GET_STATION dump: on a station interface
// the one entry is its access point, with signal and transmit bitrate.
bool readStationMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);
// NL80211_CMD_NEW_SURVEY_RESULTS, from a GET_SURVEY dump: only the channel
// in use carries the noise that belongs to the link.
bool readSurveyMessage(const std::uint8_t *message, std::size_t size, WifiLink &link);

// The IEEE 802.11 channel number of a frequency in MHz (2.4, 5 and 6 GHz
// bands), 0 for anything else.
int channelOf(int frequency);

// The datagram's rate byte: units of 500 kbit/s rounded to the nearest,
// cut to the byte's 127.5 Mbit/s.
std::uint8_t rateByte(std::uint32_t bitrate);
