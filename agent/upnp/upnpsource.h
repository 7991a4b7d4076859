#pragma once

#include "gatewayclient.h"
#include "gatewaycounters.h"
#include "reportsource.h"

#include <cstdint>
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
    std::string bootId() const override { return std::string(); }
    std::time_t countersSince() const override { return 0; }
    bool countersResume() const override { return false; }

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

    std::shared_ptr<Shared> shared; // what the asking thread and the reads share
    std::string target;             // "auto" or the description URL given, printable
    FaultLog &log;
    std::int64_t waitNanoseconds;            // a read waits at most this long for its poll
    GatewayCounters counters;                // the gateway's counters carried on
    std::string udn;                         // the gateway's, checked; empty until one answered
    std::string location;                    // its description URL, printable
    Condition current = Condition::Starting; // what the log last said
    std::uint64_t linkLimit = 0;        // bytes per second the link can carry, as the gateway last said; 0: unknown
    int stuckReadings = 0;              // readings in a row with a stuck counter while connected
    static constexpr int stuckSaid = 3; // that many, and the counters are said to be stuck
    int pendingReads = 0;               // reads in a row that found the poll still under way
    static constexpr int slowReads = 3; // that many, and a working gateway is said to be silent
};
