#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// One change of the link as the outage log keeps it, one line each.
struct OutageEvent
{
    enum class Kind { Down, Up, Reconnect };
    Kind kind = Kind::Down;
    std::time_t at = 0; // wall clock, seconds since 1970
    // What was seen: one of outageCause()'s words, "-" on an Up line. A
    // word of the static table, not a copy: an event is copied freely.
    const char *seen = "-";
    std::optional<std::array<std::uint8_t, 4>> before; // the external address while the link was up
    std::optional<std::array<std::uint8_t, 4>> after;  // the external address when it came back
};

// The words a line's cause may be. A cause on the LAN (the router itself
// not answering) is not the ISP's and is counted apart.
struct OutageCause
{
    const char *word; // in the file
    bool lan;         // the LAN's fault, not the ISP's
    bool reconnect;   // only on a Reconnect line
};
const OutageCause *outageCause(const char *word);
// The cause of a gateway's connection state word ("state:Getrennt"), or
// "down" for a word the log does not know.
const char *outageCauseOfState(const std::string &state);

// "down 1767430212 carrier-lost 11.22.33.2 - 0c1d2e3f\n": the kind, the
// time, the cause, the address before and after ("-" for none) and the
// CRC-32 of all before it, in 8 lower-case hex digits. The reading is
// strict: anything but exactly what serializeOutageLine writes is false.
std::string serializeOutageLine(const OutageEvent &event);
bool parseOutageLine(const std::string &line, OutageEvent &event);

// A whole log's text read line by line: each damaged line skipped and
// named by its number (from 1), and a last line without its newline (cut
// off by a kill while written) skipped and said apart.
struct OutageLogText
{
    std::vector<OutageEvent> events;
    std::vector<std::size_t> damagedLines;
    bool tornLast = false;
};
OutageLogText readOutageLog(const std::string &text);

// The log file beside a state file: FILE.state's is FILE.outages, any other
// FILE's FILE.outages too.
std::string outageLogPath(const std::string &statePath);

// The outage log in the state folder: appended at each change of the link,
// flushed at once, and bounded: it keeps the last 13 calendar months and at
// most maxLines lines, rewritten atomically (a temporary file renamed over
// it) when an append finds more, down to three quarters of that. A kill
// during an append loses at most the line being written; the next load()
// cuts such a torn line off.
class OutageLog
{
public:
    static constexpr std::size_t defaultMaxLines = 2000; // about 90 KB
    static constexpr int monthsKept = 13;                // the current one and the twelve before

    explicit OutageLog(std::string path, std::size_t maxLines = defaultMaxLines);

    const std::string &path() const { return filePath; }

    // Reads the log once, for its bound and its last event, and cuts off a
    // last line that a kill or power cut left torn. Load::Unreadable leaves
    // the reason in errno.
    enum class Load { Fine, TornLineCut, Unreadable };
    Load load();
    // The newest event read or written, if any.
    const std::optional<OutageEvent> &last() const { return lastEvent; }

    // Appends the event's line; trims the log first if its bound is
    // reached. now: the wall clock, for the months kept. false with the
    // reason in errno.
    bool append(const OutageEvent &event, std::time_t now);

private:
    bool trim(std::time_t now);

    std::string filePath;
    std::size_t maxLines;   // lines kept at most
    std::size_t lines = 0;  // whole lines in the file, as far as known
    std::time_t oldest = 0; // the first line's time, 0 if none
    bool mayBeTorn = true;  // load() has not read the file, or the last write failed
    std::optional<OutageEvent> lastEvent;
};
