#pragma once

#include "reportsource.h"
#include "statefile.h"
#include "statusreport.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

// Whether counters saved under one boot id (see ReportSource::bootId()) can
// be counted on from with counters read under another: the same boot, and
// the same device where both name it. A side that does not (a state file
// from before devices were named, a /sys that cannot tell) compares the
// boot alone, as before, rather than count the counters whole a second time.
bool sameCounters(const std::string &savedBootId, const std::string &bootId);

// Turns successive readings of one source's counters into the datagram's rates, its
// three pairs of volume counters and its connection state. The clocks are
// handed in, so that tests can step them at will.
class TrafficMeter
{
public:
    // saved: the state file's content if it loaded, for this key.
    // bootedAt: when the host started (0 if unknown), which decides what a
    // month without a saved state starts with: everything the counters hold
    // if the host started in the month of the first reading, as all of it
    // was carried in that month; zero otherwise, as the counters cannot tell
    // this month's bytes from earlier ones.
    // resumeCounters false: the saved counters cannot be compared with the
    // ones read now (a gateway's, which may have restarted or wrapped while
    // the agent did not run), so the first reading only sets where counting
    // starts; the saved month stays.
    // billingDay: 1..31, the day of the month a period begins on (see
    // periodOf). A saved period of another billing day runs on to the next
    // boundary of this one (see count()).
    TrafficMeter(std::string key, std::string bootId, std::optional<SavedState> saved, std::time_t bootedAt = 0,
                 bool resumeCounters = true, int billingDay = 1);

    // Fills the rates, volumes and state of the report from a reading taken
    // at these moments; an empty reading is a source that is gone
    // (an interface removed): disconnected.
    void measure(const std::optional<CounterSample> &sample, std::int64_t monotonicNanoseconds, std::time_t now,
                 StatusReport &report);

    // No reading, but nothing says the link changed (a gateway that does not
    // answer): the rates are 0, the volumes and the session stay.
    void hold(std::time_t now, StatusReport &report);

    // What the state file should hold now.
    const SavedState &state() const { return saved; }
    // The counters are another device's from now on (see bootId in the
    // constructor): what the state file says they belong to.
    void setBootId(std::string bootId) { saved.bootId = std::move(bootId); }
    // What the source says of its counters as they stand, saved with them
    // (see ReportSource::countersNote).
    void setCountersNote(std::string note) { saved.countersNote = std::move(note); }

    // The period (by state().billingDay) the wall clock read at the last
    // count when it was not believed (see count()), 0 while it is.
    int clockBehind() const { return behindMonth; }

    // No clock that reads earlier is right: this agent did not exist yet.
    // A board without a real-time clock starts in 1970 or at its firmware's
    // build date until NTP sets it.
    static constexpr int earliestBelievedMonth = 2026 * 12;

private:
    // nanoseconds: the monotonic clock then, 0 if unknown.
    void count(std::uint64_t rxBytes, std::uint64_t txBytes, std::time_t now, std::int64_t nanoseconds = 0);
    void fill(StatusReport &report) const;

    SavedState saved;                      // month's volume and the counters it has counted up to
    int billingDay = 1;                    // 1..31, the rule the periods follow once saved's is changed to it
    int behindMonth = 0;                   // see clockBehind()
    bool monthByStep = false;              // the month began by a step of the wall clock seen while running
    std::time_t lastCountWall = 0;         // wall clock at the last count with a monotonic time
    std::int64_t lastCountNanoseconds = 0; // monotonic time then, 0 before the first
    bool counting = false;                 // saved's counters belong to the present source
    bool stateMatchesBoot = false;         // the loaded counters were saved in this boot
    bool baselineKnown = false;            // saved's counters are a reading to count on from
    std::time_t bootedAt = 0;              // when the host started, 0 if unknown
    bool wasConnected = false;             // at the previous reading
    std::int64_t previousNanoseconds = 0;  // monotonic time of the previous reading
    std::uint64_t sessionRx = 0;           // bytes since the link came up or the agent started
    std::uint64_t sessionTx = 0;           // bytes since the link came up or the agent started
    std::uint64_t totalRx = 0;             // bytes, the newest counter read
    std::uint64_t totalTx = 0;             // bytes, the newest counter read
};
