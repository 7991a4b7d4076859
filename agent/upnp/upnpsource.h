#pragma once

#include "gatewayclient.h"
#include "gatewaycounters.h"
#include "reportsource.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

class FaultLog;

// A UPnP Internet gateway as a source: its WAN counters (32 or 64 bits)
// carried past their wraps, its connection's state and uptime, its external
// address and a PPP user name. The gateway is asked on a thread of its own,
// so that a slow or silent one never holds the reports up: each read waits
// for the poll it starts at most wait, and reports the gateway as not
// answering after that.
class UpnpSource : public ReportSource
{
public:
    // target: "auto" or the URL the client was given, for messages.
    UpnpSource(std::unique_ptr<GatewayClient> client, const std::string &target, FaultLog &log,
               std::int64_t waitNanoseconds);
    ~UpnpSource() override;
    UpnpSource(const UpnpSource &) = delete;
    UpnpSource &operator=(const UpnpSource &) = delete;

    // The gateway's UDN, which keys the month so that a second gateway does
    // not mix in; empty until one answered.
    std::string key() const override { return udn; }
    std::string fileName() const override;
    // A gateway's counters carry no boot of this host: whether they went
    // on while the agent did not run is its counters note's to tell.
    std::string bootId() const override { return "gateway"; }
    std::time_t countersSince() const override { return 0; }
    // Carries the gap from the reading the note saved, by the counting
    // rules of GatewayCounters with the time between as the elapsed time:
    // counters that went on count what they gained; a step back after a
    // gateway's restart in the gap (its uptime shorter than the gap) is no
    // wrap, and counters begun anew count whole. Nothing is carried where a
    // wall clock cannot be believed, either then or now.
    bool resume(const SavedState &saved, std::time_t now, std::optional<CounterSample> &counters) override;
    // The reading counted from last: its counters, uptime, width and when
    // it was taken by the wall clock.
    std::string countersNote() const override;

    SourceReading read(StatusReport &report) override;

    // What an empty reading shows, and why: for the log.
    enum class Condition { Starting, Fine, NoGateway, NoAnswer, Refused, Garbage };
    Condition condition() const { return current; }

private:
    struct Shared;
    SourceReading take(const GatewayPoll &poll, StatusReport &report);
    void enter(Condition condition, const std::string &message);
    void follow(const GatewayPoll &poll);
    bool count(const GatewayReading &answer, std::int64_t nanoseconds, CounterSample &sample);
    GatewayCounters::Totals update(const GatewayReading &answer, std::int64_t nanoseconds);
    bool counted(const GatewayCounters::Totals &totals, const GatewayReading &answer, CounterSample &sample);
    void takeOwnRates(const GatewayCounters::Totals &totals, const GatewayReading &answer, std::int64_t nanoseconds,
                      CounterSample &sample);

    std::shared_ptr<Shared> shared; // what the asking thread and the reads share
    std::string target;             // "auto" or the description URL given, printable
    FaultLog &log;
    std::int64_t waitNanoseconds; // a read waits at most this long for its poll
    GatewayCounters counters;     // the gateway's counters carried on
    std::string udn;              // the gateway's, checked; empty until one answered
    std::string location;         // its description URL, printable
    std::string identity;         // its make, model and serial number (GatewayPoll::identity)
    // CRC-32s of location and identity, which the counters note keeps.
    std::uint32_t placeCrc = 0;
    std::uint32_t boxCrc = 0;
    Condition current = Condition::Starting; // what the log last said
    // The first reading under the present key, while it is the only one:
    // resume() counts it again against the saved one.
    struct First
    {
        GatewayReading answer;
        std::int64_t nanoseconds = 0;
    };
    std::optional<First> first;
    // The totals of the last few seconds, to check the gateway's own rates
    // against: (monotonic ns, rx, tx), oldest first, of one generation.
    struct Step
    {
        std::int64_t nanoseconds = 0;
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
    };
    std::deque<Step> recent;
    int recentGeneration = 0;
    std::time_t readWall = 0;           // the wall clock at the newest reading counted
    std::int64_t readAt = 0;            // its monotonic time
    std::uint64_t linkLimit = 0;        // bytes per second the link can carry, as the gateway last said; 0: unknown
    int stuckReadings = 0;              // readings in a row with a stuck counter while connected
    static constexpr int stuckSaid = 3; // that many, and the counters are said to be stuck
    int pendingReads = 0;               // reads in a row that found the poll still under way
    static constexpr int slowReads = 3; // that many, and a working gateway is said to be silent
};
