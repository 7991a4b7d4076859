#pragma once

#include "statefile.h"
#include "statusreport.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// One reading of a source's byte counters and its link, which the shared
// TrafficMeter turns into rates, volumes and the month.
struct CounterSample
{
    std::uint64_t rxBytes = 0; // bytes, a counter that only grows but for resets
    std::uint64_t txBytes = 0; // bytes, a counter that only grows but for resets
    bool up = false;           // the link is enabled (an interface's IFF_UP, a gateway's connection)
    bool carrier = false;      // the link works (an interface's carrier, a gateway's connection)
    // Which counters these are: another number means other counters, begun
    // at zero (an interface's index, a gateway's restarts); 0 if unknown.
    int series = 0;
    // The link went down and up again since the previous reading, which saw
    // it up too: a gateway's connection whose uptime began anew.
    bool linkRestarted = false;
    // The counters' device was replaced since the previous reading: all they
    // hold is new, even where the series number came back.
    bool replaced = false;
    // A new start: what the counters hold now is not this month's traffic
    // (or cannot be told from earlier traffic); counting goes on from them.
    bool rebase = false;
    // The source's own byte rates for now, where it has ones that agree
    // with its counters' steps (a gateway that tells them): shown instead
    // of the step over the interval, which a gateway's counters, moving in
    // bursts of their own, make jumpy. Bytes per second.
    std::optional<std::uint32_t> rxRate;
    std::optional<std::uint32_t> txRate;
};

// Why a link is down as only its source can tell, for the outage log: the
// state word says "Getrennt" for all of the interface's causes, and the
// router itself not answering is a fault on the LAN, not the ISP's.
enum class LinkCause {
    None,           // nothing beyond the counters' link and the state word
    CarrierLost,    // an interface up without carrier
    AdminDown,      // an interface set down
    Gone,           // no interface of the name
    NoDefaultRoute, // an interface fine, but the default IPv4 route leads elsewhere or nowhere
    NoAnswer,       // the gateway does not answer, or is not found
    Unread,         // nothing is known of this interval (a poll still under way)
};

// What a source read in one interval, beside the report's fields it filled
// in itself: the counters and their link, for the shared TrafficMeter.
struct SourceReading
{
    std::optional<CounterSample> counters; // empty: nothing could be read
    // What an empty reading means: an interface that is gone is down; a
    // gateway that does not answer may well be connected still.
    bool unreadMeansDown = true;
    std::int64_t readAtNanoseconds = 0; // monotonic, when the counters were read; 0: now
    std::string state;                  // a state word (statewords.h); empty: the counters' up and carrier tell
    LinkCause cause = LinkCause::None;  // see LinkCause
};

// What the agent reports on: an interface of this machine, a UPnP gateway.
// A source says what it read and, through the fault log, when it could not;
// the month, the state file and the sending are the pipeline's. To add one:
// a folder beside interface/ and upnp/ with a class that implements this,
// and a line in the program's chooseSource().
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
    // file name whatever the key holds; empty while not known yet.
    virtual std::string fileName() const = 0;
    // Changes whenever the counters restart (the host's boot; for an
    // interface also the device's creation: "BOOT/DEVICE", see
    // sameCounters()); empty if unknown.
    virtual std::string bootId() const = 0;
    // When the counters began (0 if unknown): see TrafficMeter.
    virtual std::time_t countersSince() const = 0;
    // The state saved for the source's present key has been loaded, before
    // the meter counts the first reading under that key (counters: the
    // reading's, if one was taken). Whether the saved counters can be
    // counted on from after the agent's restart: an interface's can, as its
    // boot id tells when they began anew; a gateway's only where its note
    // (below) shows that they went on unseen, and the source then rewrites
    // the reading's counters to follow on from the saved ones. false: the
    // meter counts from the reading on.
    virtual bool resume(const SavedState &saved, std::time_t now, std::optional<CounterSample> &counters) = 0;
    // The source's own words on its counters as they stand, saved with the
    // month for resume(): one line of printable ASCII, at most 200 bytes;
    // empty for none.
    virtual std::string countersNote() const { return std::string(); }

    // Reads once. Fills the report's fields that only the source knows: the
    // uptime, the external address, the Wi-Fi fields, and the user name
    // where it knows better than the login name the report holds; leaves
    // the volumes, rates and state to the meter.
    virtual SourceReading read(StatusReport &report) = 0;
};
