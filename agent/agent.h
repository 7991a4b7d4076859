#pragma once

#include "agentoptions.h"
#include "datagramsender.h"
#include "faultlog.h"
#include "outagelog.h"
#include "outagewatch.h"
#include "reportsource.h"
#include "sourcechoice.h"
#include "statefile.h"
#include "trafficmeter.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The agent's whole run: reads its source once an interval, builds the
// report, sends it and keeps the month's volume in the state file.
class Agent
{
public:
    // The source is made from the choice, checked already (see
    // chooseSource()); so must a state path the options give.
    Agent(const AgentOptions &options, const SourceChoice &choice, FaultLog &log);

    // One report, with the clocks as they are now, in four steps: the
    // report's own fields, the source's fields and reading, the month of the
    // source's key, then the meter's counts (and the outage log's change of
    // the link) and what the options fix.
    StatusReport measure();
    // Reports until stop becomes non-zero, then saves the state once more.
    // Whenever saveNow becomes non-zero, it reads the counters, saves the
    // state at once and sets it back to zero, and goes on.
    void run(const volatile std::sig_atomic_t &stop, volatile std::sig_atomic_t *saveNow = nullptr);

    // Why the state file cannot be used at the start (another agent holds
    // it, or it is another key's), empty if it can: the program then
    // refuses to run rather than lose or overwrite a month.
    const std::string &refusal() const { return refusalText; }

private:
    StatusReport ownFields() const;
    // Takes up the month of the source's key if it changed, with the
    // counters just read under it (see ReportSource::resume).
    void follow(std::optional<CounterSample> &counters);
    std::optional<SavedState> loadState(const std::string &path);
    void refuse(const std::string &why);
    void count(const SourceReading &reading, StatusReport &report);
    void sayClock();
    void watchOutages(const SourceReading &reading, const StatusReport &report);
    void fixByOptions(StatusReport &report) const;
    void countNow();
    void saveState();

    AgentOptions options;
    FaultLog &log;
    DatagramSender sender;
    std::unique_ptr<ReportSource> source;
    std::string key;                    // the source's key the meter counts for; empty: none yet
    std::optional<StateFile> stateFile; // where the meter's month goes; none when unusable
    std::optional<TrafficMeter> meter;  // none until the source has a key
    std::optional<OutageLog> outageLog; // beside the state file; none without one, and with --once
    OutageWatch outageWatch;            // the changes of the key's link
    std::string loginName;              // Latin-1, the report's user unless the source knows better
    std::string refusalText;            // see refusal()
    bool starting = true;               // still in the constructor
};

// Sleeps until the monotonic deadline (ns) or until stop (or wake, if given)
// becomes non-zero.
// When the absolute sleep fails for a reason other than a signal, it sleeps
// one interval (ns) from now instead: never returns at once in a loop. The
// sleep is clock_nanosleep, or a stand-in in the tests.
using SleepFunction = int (*)(clockid_t, int, const timespec *, timespec *);
void sleepUntil(std::int64_t deadline, std::int64_t interval, const volatile std::sig_atomic_t &stop,
                SleepFunction sleep, const volatile std::sig_atomic_t *wake = nullptr);

// The program: parses the arguments, checks interface and state folder and
// runs until stop becomes non-zero (or once), saving the state whenever
// saveNow becomes non-zero (see Agent::run). Returns the exit status: 2 for
// bad options, an unknown interface or an unusable state folder.
int runAgent(const std::vector<std::string> &arguments, const volatile std::sig_atomic_t &stop, std::FILE *out = stdout,
             std::FILE *err = stderr, volatile std::sig_atomic_t *saveNow = nullptr);
