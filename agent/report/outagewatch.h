#pragma once

#include "outagelog.h"
#include "reportsource.h"
#include "statusreport.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

// Tells the changes of the link from what the pipeline sees per report, as
// the outage log's events: down (with what was seen: the source's cause,
// else the state word), up again, and a reconnect shorter than one interval
// that only the connection's uptime starting anew or a new external address
// shows.
class OutageWatch
{
public:
    // last: the log's newest event; a Down there is an outage still open,
    // which the first reading ends if the link is up by then.
    explicit OutageWatch(const std::optional<OutageEvent> &last = std::nullopt);

    // The event this report makes, if any. report: with the source's and
    // the meter's fields, before the options override the address.
    std::optional<OutageEvent> see(const SourceReading &reading, const StatusReport &report, std::time_t now);

    // The link as last seen up (false before the first reading).
    bool up() const { return linkUp; }

private:
    bool started = false;                               // a reading was seen
    bool linkUp = false;                                // as last seen
    bool openAtStart = false;                           // the log's last event is a Down
    std::optional<std::array<std::uint8_t, 4>> address; // the external address while last up
};
