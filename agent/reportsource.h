#pragma once

#include "interfacereader.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// What a source read in one interval. The counters and their link go to the
// shared TrafficMeter, which keeps the volumes, rates and the month; the
// rest are the report's fields that only the source knows.
struct SourceReading
{
    std::optional<InterfaceSample> counters; // empty: nothing could be read
    // What an empty reading means: an interface that is gone is down; a
    // gateway that does not answer may well be connected still.
    bool unreadMeansDown = true;
    std::int64_t readAtNanoseconds = 0;                 // monotonic, when the counters were read; 0: now
    std::string state;                                  // Latin-1; empty: from the counters' up and carrier
    std::uint32_t uptime = 0;                           // seconds, what Laufzeit shows
    std::optional<std::array<std::uint8_t, 4>> address; // Externe IP; empty: none known
    std::optional<std::string> username;                // Latin-1; empty: the login name
    std::string ssid;                                   // Latin-1, empty without Wi-Fi
    std::array<std::uint8_t, 6> bssid {};               // zeros without Wi-Fi
    std::uint8_t channel = 0;                           // 0 without Wi-Fi
    std::int8_t rssi = 0;                               // dBm, 0 without Wi-Fi
    std::int8_t noise = 0;                              // dBm, 0 when unknown
    std::uint8_t rate = 0;                              // units of 500 kbit/s
};

// One thing the agent reports on: an interface of this machine, a UPnP
// gateway. It says what it read and, through the fault log, when it could
// not; the report, the month, the state file and the sending are the
// agent's.
class ReportSource
{
public:
    ReportSource() = default;
    virtual ~ReportSource() = default;
    // Used through a pointer only: a copy would slice off the source.
    ReportSource(const ReportSource &) = delete;
    ReportSource &operator=(const ReportSource &) = delete;

    // What the month's volume is kept under in the state file (an
    // interface's name, a gateway's UDN); empty while not known yet.
    virtual std::string key() const = 0;
    // The name of the state file's default path for that key: safe as a
    // file name whatever the key holds.
    virtual std::string fileName() const = 0;
    // Changes whenever the counters restart (the host's boot; for an
    // interface also the device's creation: "BOOT/DEVICE", see
    // sameCounters()); empty if unknown.
    virtual std::string bootId() const = 0;
    // When the counters began (0 if unknown): see TrafficMeter.
    virtual std::time_t countersSince() const = 0;
    // Whether saved counters can be counted on from after a restart of the
    // agent; false when the source may have restarted or wrapped unseen.
    virtual bool countersResume() const = 0;

    virtual SourceReading read() = 0;
};
