#include "agent.h"

#include "monotonicclock.h"
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
#include "outagetable.h"
#endif
#include "printable.h"
#include "statewords.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string loginNameOfProcess()
{
    // LOGNAME is the login name by POSIX, and set for services by systemd;
    // the password database, the fallback, costs a fifth of the agent's
    // memory to ask.
    const char *logname = std::getenv("LOGNAME");
    if (logname && *logname)
        return latin1FromUtf8(logname);
    // The owner of the process rather than getlogin(): a service has no
    // terminal to ask.
    const passwd *entry = getpwuid(geteuid());
    return entry ? latin1FromUtf8(entry->pw_name) : std::string();
}

// year-month, as the messages about the clock name a month; a period of a
// billing day other than the 1st by the date it began on.
std::string monthText(int month, int billingDay)
{
    char text[40];
    if (billingDay == 1) {
        std::snprintf(text, sizeof text, "%04d-%02d", month / 12, month % 12 + 1);
    } else {
        std::snprintf(text, sizeof text, "the period from %04d-%02d-%02d", month / 12, month % 12 + 1,
                      std::min(billingDay, daysIn(month)));
    }
    return text;
}

// A source's library that writes lines of its own to standard error
// (miniupnpc's discovery: one for each socket error, once a search while no
// gateway is found): the agent's lines go to a copy of standard error and
// the library's to /dev/null, so that a fault says one line when it begins,
// not one each poll. Sanitizer builds keep standard error whole for their
// reports.
std::FILE *quietLibraryErrors(std::FILE *err)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return err;
#else
    if (err != stderr)
        return err;
    const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::FILE *agentErr = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!agentErr || null < 0 || dup2(null, STDERR_FILENO) < 0) {
        if (agentErr)
            std::fclose(agentErr);
        else if (copy >= 0)
            ::close(copy);
        if (null >= 0)
            ::close(null);
        return err;
    }
    ::close(null);
    return agentErr;
#endif
}

#ifdef TOBRIX_HAVE_OUTAGE_LISTING
// The text of a log, empty for none yet; false with why when it cannot be
// read.
bool readLogFile(const std::string &path, std::string &text, std::string &why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return errno == ENOENT;
    }
    char buffer[4096];
    ssize_t n;
    // The log's bound keeps it far below this; more is not a log of ours.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= (1u << 20))
        text.append(buffer, std::size_t(n));
    why = n < 0 ? std::strerror(errno) : "too big for an outage log";
    ::close(fd);
    return n == 0;
}

// --outages: the logs the other options name, as a table or JSON.
int listOutages(const AgentOptions &options, std::FILE *out, std::FILE *err)
{
    std::vector<std::string> paths;
    std::string error;
    const std::optional<SourceChoice> choice =
        options.statePath.empty() ? chooseSource(options, error, SourceCheck::NameOnly) : std::optional<SourceChoice>();
    if (!options.statePath.empty()) {
        paths.push_back(outageLogPath(options.statePath));
    } else if (!choice) {
        std::fprintf(err, "tobrix-agent: %s\n", error.c_str());
        return 2;
    } else if (!choice->laterFilePrefix.empty()) {
        // One log for each source found (each gateway under its UDN's
        // name): all of them.
        const std::string anyState = StateFile::defaultPath(choice->stateName);
        const std::string folder = anyState.substr(0, anyState.rfind('/'));
        const std::string &prefix = choice->laterFilePrefix;
        if (DIR *dir = anyState.empty() ? nullptr : ::opendir(folder.c_str())) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                const std::string suffix = ".outages";
                if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    paths.push_back(folder + '/' += name);
            }
            ::closedir(dir);
        }
        // By name, so that the listing comes in the same order each time.
        for (std::size_t i = 1; i < paths.size(); ++i)
            for (std::size_t k = i; k > 0 && paths[k] < paths[k - 1]; --k)
                paths[k].swap(paths[k - 1]);
        if (paths.empty()) {
            std::fprintf(err, "tobrix-agent: no outage log in %s\n", printable(folder, 256).c_str());
            return 0;
        }
    } else {
        const std::string state = StateFile::defaultPath(choice->stateName);
        if (state.empty()) {
            std::fprintf(err, "tobrix-agent: neither XDG_STATE_HOME nor HOME is set; name a state file with --state\n");
            return 2;
        }
        paths.push_back(outageLogPath(state));
    }
    std::vector<OutageListing> logs;
    int status = 0;
    for (const std::string &path : paths) {
        std::string text, why;
        if (!readLogFile(path, text, why)) {
            std::fprintf(err, "tobrix-agent: the outage log %s cannot be read: %s\n", printable(path, 256).c_str(),
                         why.c_str());
            status = 1;
            continue;
        }
        OutageListing listing {path, readOutageLog(text)};
        // Said once, here, and not in the table a person pastes on.
        for (const std::size_t line : listing.text.damagedLines)
            std::fprintf(err, "tobrix-agent: %s: line %zu is damaged, skipped\n", printable(path, 256).c_str(), line);
        if (listing.text.tornLast)
            std::fprintf(err, "tobrix-agent: %s: the last line was cut off while written, skipped\n",
                         printable(path, 256).c_str());
        logs.push_back(std::move(listing));
    }
    const std::time_t now = std::time(nullptr);
    std::fputs((options.json ? formatOutageJson(logs, options.outagesMonth, now)
                             : formatOutageTable(logs, options.outagesMonth, now))
                   .c_str(),
               out);
    return status;
}

#endif

} // namespace

Agent::Agent(const AgentOptions &options, const SourceChoice &choice, FaultLog &log)
    : options(options)
    , log(log)
    , sender(options.destinations)
    , source(makeSource(choice, options, log, sender))
    , loginName(options.user ? std::string() : loginNameOfProcess())
{
    std::optional<CounterSample> none;
    follow(none);
    starting = false;
}

void Agent::follow(std::optional<CounterSample> &counters)
{
    const std::string now = source->key();
    if (now == key)
        return;
    if (meter)
        saveState();
    key = now;
    meter.reset();
    stateFile.reset();
    outageLog.reset();
    outageWatch = OutageWatch();
    if (key.empty())
        return;
    // A given path was checked at the start; a default one for a gateway
    // is known only now that the gateway has named itself.
    std::string path = options.statePath;
    if (path.empty()) {
        path = StateFile::defaultPath(source->fileName());
        std::string error;
        if (path.empty())
            error = "neither XDG_STATE_HOME nor HOME is set; the month is not kept";
        else if ((!options.once && !StateFile::prepareDirectory(path, &error)) || !StateFile::checkPath(path, &error))
            error += "; the month is not kept";
        if (!error.empty()) {
            log.warn(error);
            path.clear();
        }
    }
    std::optional<SavedState> saved;
    if (!path.empty()) {
        stateFile.emplace(path);
        saved = loadState(path);
    }
    const bool resumes = saved && source->resume(*saved, std::time(nullptr), counters);
    meter.emplace(key, source->bootId(), saved, source->countersSince(), resumes, options.billingDay);
    // The key's outage log goes with its state file, under the same lock;
    // --once writes neither.
    if (stateFile && !options.once) {
        outageLog.emplace(outageLogPath(path));
        const OutageLog::Load loaded = outageLog->load();
        if (loaded != OutageLog::Load::Fine)
            log.warn(loaded == OutageLog::Load::TornLineCut
                         ? "the outage log beside the state file ended in a line cut off while written; dropped it"
                         : "the outage log beside the state file cannot be read; changes are not recorded");
        outageWatch = OutageWatch(outageLog->last());
    }
}

std::optional<SavedState> Agent::loadState(const std::string &path)
{
    std::string problem;
    // One agent per file: a second one would save over the first's month
    // with its own. --once writes nothing and needs no lock.
    if (!options.once && !stateFile->lock(&problem)) {
        refuse(problem);
        return std::nullopt;
    }
    SavedState state;
    std::string warning;
    const StateFile::Load result = stateFile->load(key, state, &warning);
    if (result == StateFile::Load::Foreign) {
        // Another interface's (or gateway's) month: never saved over.
        refuse(warning + "; name another file with --state, or move " + printable(path, 256) +
               " away to start counting anew");
        return std::nullopt;
    }
    if (result == StateFile::Load::Discarded) {
        // Says exactly what TrafficMeter then does without a state.
        const std::time_t now = std::time(nullptr);
        const std::time_t countersSince = source->countersSince();
        const bool bootedThisMonth =
            countersSince > 0 && periodOf(countersSince, options.billingDay) == periodOf(now, options.billingDay);
        warning += bootedThisMonth ? "; the month starts with what the interface carried since this machine started"
                                   : "; the month starts at zero";
    }
    if (!warning.empty())
        log.warn(warning);
    if (result == StateFile::Load::Loaded)
        return state;
    return std::nullopt;
}

void Agent::refuse(const std::string &why)
{
    stateFile.reset();
    // At the start the program refuses to run (see runAgent); a gateway's
    // file, known only once it answers, leaves the month unkept instead.
    if (starting)
        refusalText = why;
    else
        log.warn(why + "; the month is not kept");
}

StatusReport Agent::ownFields() const
{
    StatusReport report;
    report.buildNo = TOBRIX_AGENT_BUILD;
    report.hwRev = 'u';
    report.username = loginName;
    return report;
}

void Agent::count(const SourceReading &reading, StatusReport &report)
{
    if (!meter) {
        report.state = disconnectedState;
    } else {
        const std::int64_t at = reading.readAtNanoseconds != 0 ? reading.readAtNanoseconds : monotonicNanoseconds();
        // Other counters under the key: the file must say whose counters it
        // holds, or a restart would take them for the old ones.
        const bool otherCounters =
            reading.counters && (reading.counters->replaced || reading.counters->series != meter->state().series);
        if (reading.counters || reading.unreadMeansDown)
            meter->measure(reading.counters, at, std::time(nullptr), report);
        else
            meter->hold(std::time(nullptr), report);
        if (otherCounters)
            meter->setBootId(source->bootId());
        meter->setCountersNote(source->countersNote());
        sayClock();
    }
    if (!reading.state.empty())
        report.state = reading.state;
}

void Agent::sayClock()
{
    if (const int clock = meter->clockBehind()) {
        const int counted = meter->state().month;
        const int day = meter->state().billingDay;
        log.fail("the clock",
                 counted != 0 ? "the clock reads " + monthText(clock, day) + ", before " + monthText(counted, day) +
                         ", the month already counted: counting on in " + monthText(counted, day) +
                         " until the clock reaches it"
                              : "the clock reads " + monthText(clock, day) +
                         ", before this agent was made: counting on in the month the clock is first set to");
    } else {
        log.clear("the clock");
    }
}

void Agent::watchOutages(const SourceReading &reading, const StatusReport &report)
{
    if (!outageLog)
        return;
    const std::time_t now = std::time(nullptr);
    const std::optional<OutageEvent> event = outageWatch.see(reading, report, now);
    // A clock not set yet (a router before NTP) would date the line in
    // 1970: the change is followed but not written.
    if (!event || monthOf(now) < TrafficMeter::earliestBelievedMonth)
        return;
    if (outageLog->append(*event, now))
        log.clear("the outage log");
    else
        log.fail("the outage log", "cannot write the outage log beside the state file");
}

void Agent::fixByOptions(StatusReport &report) const
{
    if (options.user)
        report.username = *options.user;
    if (options.publicIp)
        std::memcpy(report.publicIP.data(), &options.publicIp->s_addr, 4);
}

StatusReport Agent::measure()
{
    StatusReport report = ownFields();
    SourceReading reading = source->read(report);
    // The key may have changed with this reading (a gateway that named
    // itself, or another one): its month is the one counted.
    follow(reading.counters);
    count(reading, report);
    watchOutages(reading, report);
    fixByOptions(report);
    return report;
}

void Agent::countNow()
{
    StatusReport unused;
    SourceReading reading = source->read(unused);
    follow(reading.counters);
    count(reading, unused);
}

void Agent::saveState()
{
    if (!meter || !stateFile)
        return;
    std::string error;
    if (stateFile->save(meter->state(), &error))
        log.clear("the state file");
    else
        log.fail("the state file", error);
}

void Agent::run(const volatile std::sig_atomic_t &stop, volatile std::sig_atomic_t *saveNow)
{
    const auto interval = std::int64_t(options.intervalMs) * 1000000;
    std::int64_t next = monotonicNanoseconds();
    std::int64_t lastSave = next;
    int month = meter ? meter->state().month : 0;
    while (!stop) {
        sender.send(encodeReport(measure()), log);
        const std::int64_t now = monotonicNanoseconds();
        const int nowMonth = meter ? meter->state().month : 0;
        if (now - lastSave >= std::int64_t(options.saveEvery) * 1000000000 || nowMonth != month) {
            saveState();
            lastSave = now;
            month = nowMonth;
        }
        // Absolute deadlines keep the reports one interval apart on average
        // however long each took; after a suspend the schedule starts anew
        // instead of catching up with a burst.
        next += interval;
        if (next < now)
            next = now + interval;
        sleepUntil(next, interval, stop, clock_nanosleep, saveNow);
        // A save asked for from outside (SIGHUP) is done at once, from a
        // fresh reading, and the reports keep their pace.
        while (saveNow && *saveNow && !stop) {
            *saveNow = 0;
            countNow();
            saveState();
            lastSave = monotonicNanoseconds();
            sleepUntil(next, interval, stop, clock_nanosleep, saveNow);
        }
    }
    // The last report can be an interval old: what was carried since then
    // belongs in the saved month too.
    countNow();
    saveState();
}

void sleepUntil(std::int64_t deadline, std::int64_t interval, const volatile std::sig_atomic_t &stop,
                SleepFunction sleep, const volatile std::sig_atomic_t *wake)
{
    const auto woken = [wake] {
        return wake && *wake;
    };
    const timespec until {time_t(deadline / 1000000000), long(deadline % 1000000000)};
    int result = EINTR;
    while (!stop && !woken() && (result = sleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) { }
    if (stop || woken() || result == 0)
        return;
    // The absolute sleep failed (a deadline the clock refuses, a clock not
    // there): wait one interval from now instead, so that the loop never
    // spins. A relative sleep of a valid length is refused by nothing.
    timespec left {time_t(interval / 1000000000), long(interval % 1000000000)};
    while (!stop && !woken() && (result = sleep(CLOCK_MONOTONIC, 0, &left, &left)) == EINTR) { }
    if (!stop && !woken() && result != 0) {
        // Not even that: the coarsest sleep there is.
        const auto seconds = unsigned(std::max<std::int64_t>(interval / 1000000000, 1));
        ::sleep(seconds);
    }
}

int runAgent(const std::vector<std::string> &arguments, const volatile std::sig_atomic_t &stop, std::FILE *out,
             std::FILE *err, volatile std::sig_atomic_t *saveNow)
{
    AgentOptions options;
    const OptionsResult parsed = parseAgentOptions(arguments, options);
    switch (parsed.status) {
    case OptionsResult::Help:
    case OptionsResult::Version:
        std::fputs(parsed.text.c_str(), out);
        return 0;
    case OptionsResult::Error:
        std::fprintf(err, "tobrix-agent: %s\n", parsed.text.c_str());
        return 2;
    case OptionsResult::Run:
        break;
    }
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
    if (options.outages)
        return listOutages(options, out, err);
#endif

    std::string error;
    const std::optional<SourceChoice> choice = chooseSource(options, error);
    if (!choice) {
        std::fprintf(err, "tobrix-agent: %s\n", error.c_str());
        return 2;
    }
    const std::string path = !options.statePath.empty() ? options.statePath : StateFile::defaultPath(choice->stateName);
    if (path.empty()) {
        std::fprintf(err, "tobrix-agent: neither XDG_STATE_HOME nor HOME is set; name a state file with --state\n");
        return 2;
    }
    // --once writes no state, so it makes no folder for one either: a
    // missing or unwritable folder is then no reason to refuse.
    if ((!options.once && !StateFile::prepareDirectory(path, &error)) || !StateFile::checkPath(path, &error)) {
        std::fprintf(err, "tobrix-agent: %s\n", error.c_str());
        return 2;
    }

    FaultLog log(choice->noisyLibrary ? quietLibraryErrors(err) : err);
    Agent agent(options, *choice, log);
    if (!agent.refusal().empty()) {
        std::fprintf(err, "tobrix-agent: %s\n", agent.refusal().c_str());
        return 2;
    }
    if (options.once) {
        // A rate needs two readings: take the second one interval later.
        agent.measure();
        const auto interval = std::int64_t(options.intervalMs) * 1000000;
        timespec pause {time_t(interval / 1000000000), long(interval % 1000000000)};
        while (!stop && nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
        std::fputs(formatReport(agent.measure()).c_str(), out);
        return 0;
    }
    agent.run(stop, saveNow);
    return 0;
}
