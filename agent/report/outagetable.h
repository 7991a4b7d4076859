#pragma once

#include "outagelog.h"

#include <ctime>
#include <string>
#include <vector>

// One outage of a log, its Down and Up lines paired: a reconnect is one of
// no length; one whose end is not in the log is open (still down at the
// log's end, counted up to now) or, followed by another Down, of an unknown
// end (not counted).
struct Outage
{
    std::time_t start = 0;
    std::time_t end = 0;    // == start for a reconnect; now for an open one
    const char *seen = "-"; // the cause's word (outageCause)
    std::optional<std::array<std::uint8_t, 4>> before;
    std::optional<std::array<std::uint8_t, 4>> after;
    bool open = false;       // still down at the log's end
    bool endUnknown = false; // the log has no end for it
};
std::vector<Outage> pairOutages(const std::vector<OutageEvent> &events, std::time_t now);

// One log for the listing: its file, what is kept under it and its text.
struct OutageListing
{
    std::string path;
    OutageLogText text;
};

// The table a person can paste into a complaint, in local time: each
// outage's start, end, length, what was seen and the addresses; then per
// calendar month the outages (the LAN's faults apart), the downtime and the
// availability, to a thousandth of a percent, of the month up to now.
// month: year * 12 + month - 1 to show only that one, 0 for all.
std::string formatOutageTable(const std::vector<OutageListing> &logs, int month, std::time_t now);
// The same as JSON, for scripts.
std::string formatOutageJson(const std::vector<OutageListing> &logs, int month, std::time_t now);
