#include "agent.h"

#include "interfacesource.h"
#ifdef TOBRIX_HAVE_UPNP
#include "upnpsource.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::int64_t monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string loginName()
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

// year-month, as the messages about the clock name a month.
std::string monthText(int month)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d", month / 12, month % 12 + 1);
    return text;
}

std::unique_ptr<ReportSource> sourceOf(const AgentOptions &options, const std::string &interface, FaultLog &log,
                                       DatagramSender &sender)
{
#ifdef TOBRIX_HAVE_UPNP
    if (options.upnp.empty())
        return std::make_unique<InterfaceSource>(options.root, interface, log,
                                                 [&sender] { return sender.descriptor(); });
    // A read waits for the gateway half an interval, so that the reports
    // keep their pace; --once waits for what the gateway says, discovery
    // included, within a bound all the same.
    const auto wait = options.once ? std::int64_t(15) * 1000000000 : std::int64_t(options.intervalMs) * 500000;
    return std::make_unique<UpnpSource>(std::make_unique<MiniupnpcGateway>(options.upnp), options.upnp, log, wait);
#else
    // Refused by the options already.
    return std::make_unique<InterfaceSource>(options.root, interface, log, [&sender] { return sender.descriptor(); });
#endif
}

// miniupnpc writes a line of its own to standard error for each connection
// it cannot make (perror), once a poll while a gateway is away. The agent's
// lines go to a copy of standard error and the library's to /dev/null, so
// that a fault says one line when it begins, not one each poll. Sanitizer
// builds keep standard error whole for their reports.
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

} // namespace

Agent::Agent(const AgentOptions &options, const std::string &interface, FaultLog &log)
    : options(options)
    , log(log)
    , sender(options.destinations)
    , source(sourceOf(options, interface, log, sender))
    , username(options.user ? *options.user : loginName())
{
    follow();
    starting = false;
}

void Agent::follow()
{
    const std::string now = source->key();
    if (now == key)
        return;
    if (meter)
        saveState();
    key = now;
    meter.reset();
    stateFile.reset();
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
    meter.emplace(key, source->bootId(), saved, source->countersSince(), source->countersResume());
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
        const bool bootedThisMonth = countersSince > 0 && monthOf(countersSince) == monthOf(now);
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

void Agent::apply(const SourceReading &reading, StatusReport &report)
{
    follow();
    if (meter) {
        const std::int64_t at = reading.readAtNanoseconds != 0 ? reading.readAtNanoseconds : monotonicNanoseconds();
        // Another device under the name: the file must say whose counters
        // it holds, or a restart would take them for the old one's.
        const bool otherDevice =
            reading.counters && (reading.counters->replaced || reading.counters->ifindex != meter->state().ifindex);
        if (reading.counters || reading.unreadMeansDown)
            meter->measure(reading.counters, at, std::time(nullptr), report);
        else
            meter->hold(std::time(nullptr), report);
        if (otherDevice)
            meter->setBootId(source->bootId());
        if (const int clock = meter->clockBehind()) {
            const int counted = meter->state().month;
            log.fail("the clock",
                     counted != 0 ? "the clock reads " + monthText(clock) + ", before " + monthText(counted) +
                             ", the month already counted: counting on in " + monthText(counted) +
                             " until the clock reaches it"
                                  : "the clock reads " + monthText(clock) +
                             ", before this agent was made: counting on in the month the clock is first set to");
        } else {
            log.clear("the clock");
        }
    } else {
        report.state = disconnectedState;
    }
    if (!reading.state.empty())
        report.state = reading.state;
}

StatusReport Agent::measure()
{
    StatusReport report;
    report.buildNo = TOBRIX_AGENT_BUILD;
    report.hwRev = 'u';
    report.username = username;

    const SourceReading reading = source->read();
    apply(reading, report);
    report.uptime = reading.uptime;
    if (reading.username && !options.user)
        report.username = *reading.username;
    report.ssid = reading.ssid;
    report.bssid = reading.bssid;
    report.channel = reading.channel;
    report.rssi = reading.rssi;
    report.noise = reading.noise;
    report.rate = reading.rate;
    if (options.publicIp)
        std::memcpy(report.publicIP.data(), &options.publicIp->s_addr, 4);
    else if (reading.address)
        report.publicIP = *reading.address;
    return report;
}

void Agent::countNow()
{
    StatusReport unused;
    apply(source->read(), unused);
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

    std::string interface;
    if (options.upnp.empty()) {
        const InterfaceReader reader(options.root);
        interface = options.interface;
        if (interface.empty()) {
            const auto route = reader.defaultRouteInterface();
            if (!route) {
                std::fprintf(err,
                             "tobrix-agent: no default IPv4 route; name the interface with --interface (here: %s)\n",
                             reader.interfaceList().c_str());
                return 2;
            }
            interface = *route;
        }
        if (!reader.exists(interface)) {
            std::fprintf(err, "tobrix-agent: unknown interface %s; the interfaces here are %s\n",
                         printable(interface).c_str(), reader.interfaceList().c_str());
            return 2;
        }
    }

    // A gateway's default file is named after its UDN, known once it
    // answers; its folder is the same for all and is checked now.
    std::string path = !options.statePath.empty() ? options.statePath
        : options.upnp.empty()                    ? StateFile::defaultPath(interface)
                                                  : StateFile::defaultPath("upnp");
    std::string error;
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
    if (options.upnp.empty())
        options.statePath = path;

    FaultLog log(options.upnp.empty() ? err : quietLibraryErrors(err));
    Agent agent(options, interface, log);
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
