#include "agent.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <pwd.h>
#include <sys/ioctl.h>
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

// When the host started, 0 if unknown.
std::time_t bootMoment(const InterfaceReader &reader)
{
    const std::uint32_t uptime = reader.uptime();
    return uptime > 0 ? std::time(nullptr) - std::time_t(uptime) : 0;
}

std::optional<SavedState> loadState(const StateFile &file, const std::string &interface, std::time_t bootedAt,
                                    FaultLog &log)
{
    SavedState state;
    std::string warning;
    const std::time_t now = std::time(nullptr);
    const StateFile::Load result = file.load(interface, monthOf(now), state, &warning);
    if (result == StateFile::Load::Discarded) {
        // Says exactly what TrafficMeter then does without a state.
        const bool bootedThisMonth = bootedAt > 0 && monthOf(bootedAt) == monthOf(now);
        warning += bootedThisMonth ? "; the month starts with what the interface carried since this machine started"
                                   : "; the month starts at zero";
    }
    if (!warning.empty())
        log.warn(warning);
    if (result == StateFile::Load::Loaded)
        return state;
    return std::nullopt;
}

} // namespace

Agent::Agent(const AgentOptions &options, const std::string &interface, const StateFile &stateFile, FaultLog &log)
    : options(options)
    , interface(interface)
    , interfaceKind("interface " + printable(interface))
    , stateFile(stateFile)
    , log(log)
    , reader(options.root)
    , meter(interface, reader.bootId(), loadState(stateFile, interface, bootMoment(reader), log), bootMoment(reader))
    , sender(options.destinations)
    , username(options.user ? *options.user : loginName())
{ }

std::array<std::uint8_t, 4> Agent::interfaceAddress()
{
    std::array<std::uint8_t, 4> address {};
    if (options.publicIp) {
        std::memcpy(address.data(), &options.publicIp->s_addr, 4);
        return address;
    }
    if (const auto known = reader.address())
        return *known;
    // A fake tree's interface: ask the host by its name.
    ifreq request {};
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    const int fd = sender.descriptor();
    if (fd >= 0 && ioctl(fd, SIOCGIFADDR, &request) == 0) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&request.ifr_addr);
        std::memcpy(address.data(), &ipv4->sin_addr.s_addr, 4);
    }
    return address;
}

StatusReport Agent::measure()
{
    StatusReport report;
    report.buildNo = TOBRIX_AGENT_BUILD;
    report.hwRev = 'u';
    report.username = username;
    report.uptime = reader.uptime();

    const auto sample = reader.read(interface);
    if (sample)
        log.clear(interfaceKind);
    else
        log.fail(interfaceKind, interfaceKind + " cannot be read; reporting it disconnected");
    meter.measure(sample, monotonicNanoseconds(), std::time(nullptr), report);

    if (sample && sample->wireless) {
        WifiLink link;
        std::string error;
        if (wifi.read(sample->ifindex, link, &error)) {
            log.clear("nl80211");
            report.ssid = latin1FromUtf8(link.ssid);
            report.bssid = link.bssid;
            report.channel = std::uint8_t(channelOf(link.frequency));
            report.rssi = std::int8_t(link.signal);
            report.noise = std::int8_t(link.noise);
            report.rate = rateByte(link.bitrate);
            // An access point is up and running without a single client;
            // "Verbunden" would claim a peer that is not there.
            if (link.mode == WifiLink::Mode::AccessPoint && link.clients == 0 && report.state == connectedState)
                report.state = noClientsState;
        } else {
            log.fail("nl80211", "the Wi-Fi link of " + printable(interface) + " cannot be read: " + error);
        }
        if (!WifiReader::available() && !wifiMissingTold) {
            log.warn(interface +
                     " is Wi-Fi, but this build has no Wi-Fi support (built with "
                     "TOBRIX_AGENT_NL80211=OFF): the Wi-Fi fields stay empty");
            wifiMissingTold = true;
        }
    }
    report.publicIP = interfaceAddress();
    return report;
}

void Agent::countNow()
{
    StatusReport unused;
    meter.measure(reader.read(interface), monotonicNanoseconds(), std::time(nullptr), unused);
}

void Agent::saveState()
{
    std::string error;
    if (stateFile.save(meter.state(), &error))
        log.clear("the state file");
    else
        log.fail("the state file", error);
}

void Agent::run(const volatile std::sig_atomic_t &stop)
{
    const auto interval = std::int64_t(options.interval * 1e9);
    std::int64_t next = monotonicNanoseconds();
    std::int64_t lastSave = next;
    int month = meter.state().month;
    while (!stop) {
        sender.send(encodeReport(measure()), log);
        const std::int64_t now = monotonicNanoseconds();
        if (now - lastSave >= saveEverySeconds * 1000000000 || meter.state().month != month) {
            saveState();
            lastSave = now;
            month = meter.state().month;
        }
        // Absolute deadlines keep the reports one interval apart on average
        // however long each took; after a suspend the schedule starts anew
        // instead of catching up with a burst.
        next += interval;
        if (next < now)
            next = now + interval;
        sleepUntil(next, interval, stop, clock_nanosleep);
    }
    // The last report can be an interval old: what was carried since then
    // belongs in the saved month too.
    countNow();
    saveState();
}

void sleepUntil(std::int64_t deadline, std::int64_t interval, const volatile std::sig_atomic_t &stop,
                SleepFunction sleep)
{
    const timespec until {time_t(deadline / 1000000000), long(deadline % 1000000000)};
    int result = EINTR;
    while (!stop && (result = sleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR) { }
    if (stop || result == 0)
        return;
    // The absolute sleep failed (a deadline the clock refuses, a clock not
    // there): wait one interval from now instead, so that the loop never
    // spins. A relative sleep of a valid length is refused by nothing.
    timespec left {time_t(interval / 1000000000), long(interval % 1000000000)};
    while (!stop && (result = sleep(CLOCK_MONOTONIC, 0, &left, &left)) == EINTR) { }
    if (!stop && result != 0) {
        // Not even that: the coarsest sleep there is.
        const auto seconds = unsigned(std::max<std::int64_t>(interval / 1000000000, 1));
        ::sleep(seconds);
    }
}

int runAgent(const std::vector<std::string> &arguments, const volatile std::sig_atomic_t &stop, std::FILE *out,
             std::FILE *err)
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

    const InterfaceReader reader(options.root);
    std::string interface = options.interface;
    if (interface.empty()) {
        const auto route = reader.defaultRouteInterface();
        if (!route) {
            std::fprintf(err, "tobrix-agent: no default IPv4 route; name the interface with --interface (here: %s)\n",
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

    std::string path = options.statePath.empty() ? StateFile::defaultPath(interface) : options.statePath;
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

    FaultLog log(err);
    Agent agent(options, interface, StateFile(path), log);
    if (options.once) {
        // A rate needs two readings: take the second one interval later.
        agent.measure();
        const auto interval = std::int64_t(options.interval * 1e9);
        timespec pause {time_t(interval / 1000000000), long(interval % 1000000000)};
        while (!stop && nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
        std::fputs(formatReport(agent.measure()).c_str(), out);
        return 0;
    }
    agent.run(stop);
    return 0;
}
