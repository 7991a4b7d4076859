#include "agentoptions.h"

#include "faultlog.h"
#include "statuslayout.h"
#include "statusreport.h"
#include "wifireader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace {

const char *helpText = "Usage: tobrix-agent [OPTION]...\n"
                       "Send this machine's network status as tobrix status datagrams, one every\n"
                       "interval, to one or more tobrix Router Monitors.\n"
                       "\n"
                       "  --interface IF      the network interface to report (default: the\n"
                       "                      interface of the default IPv4 route)\n"
                       "  --upnp auto|URL     report the LAN's UPnP Internet gateway instead: found\n"
                       "                      by SSDP, or at its root description URL (http://)\n"
                       "  --to HOST[:PORT]    where to send the reports; may be repeated\n"
                       "                      (default: 127.0.0.1:26585)\n"
                       "  --interval S        seconds between reports, a plain decimal number\n"
                       "                      from 0.1 to 3600 (default: 1)\n"
                       "  --once              print one report as text and exit, sending nothing\n"
                       "  --state FILE        where the month's volume is kept (default:\n"
                       "                      $XDG_STATE_HOME/tobrix-agent/IF.state, or\n"
                       "                      /var/lib/tobrix-agent/IF.state for root)\n"
                       "  --save-every S      seconds between saves of the state file, a whole\n"
                       "                      number from 1 to 86400 (default: 60)\n"
                       "  --user NAME         the user name to report (default: the login name)\n"
                       "  --public-ip ADDR    the IPv4 address to report (default: the\n"
                       "                      interface's first IPv4 address)\n"
                       "  --help              show this help and exit\n"
                       "  --version           show the version and exit\n"
                       "\n"
                       "The agent sends only to the addresses it is given, needs no root and never\n"
                       "contacts the internet. Faults while running are reported once each on\n"
                       "standard error; the agent keeps running and recovers by itself.\n"
                       "Exit status: 0 on success, 2 for bad options, an unknown interface, an\n"
                       "unusable state folder, a state path that is not a regular file, a state\n"
                       "file of another interface or one in use by another agent.\n";

OptionsResult error(const std::string &text)
{
    return {OptionsResult::Error, text};
}

std::optional<Destination> destinationOf(const std::string &text)
{
    std::string host = text;
    unsigned long port = StatusLayout::StatusPort;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        char *end = nullptr;
        errno = 0;
        port = std::strtoul(digits.c_str(), &end, 10);
        if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno == ERANGE || port == 0 ||
            port > 65535)
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    Destination destination;
    destination.text = text;
    destination.address.sin_family = AF_INET;
    destination.address.sin_port = htons(std::uint16_t(port));
    // A dotted address needs no resolver, whose files and code would take
    // more memory than the whole rest of the agent.
    if (inet_pton(AF_INET, host.c_str(), &destination.address.sin_addr) == 1)
        return destination;
    addrinfo hints {};
    hints.ai_family = AF_INET; // the monitor listens on IPv4 only
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    destination.address.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return destination;
}

// Plain decimal seconds, digits with at most one point among them: no sign,
// exponent, hex, inf or nan, which strtod would all take. Below a tenth of a
// second the reports would flood the monitor, which shows one a second;
// above an hour the rates mean little.
std::optional<double> intervalOf(const std::string &text)
{
    std::size_t digits = 0, points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1 || text.size() > 32)
        return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    if (seconds < AgentOptions::shortestInterval || seconds > AgentOptions::longestInterval)
        return std::nullopt;
    return seconds;
}

// miniupnpc speaks plain HTTP only; the URL goes into its requests as it
// is, so it holds nothing that could end a line or a field.
bool upnpTargetOk(const std::string &text)
{
    if (text == "auto")
        return true;
    if (text.rfind("http://", 0) != 0 || text.size() <= 7 || text.size() > 256)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::uint8_t(c) > 0x20 && std::uint8_t(c) < 0x7f; });
}

} // namespace

OptionsResult parseAgentOptions(const std::vector<std::string> &arguments, AgentOptions &options)
{
    AgentOptions parsed = options;
    parsed.destinations.clear();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (value)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool flag = name == "--help" || name == "-h" || name == "--version" || name == "--once";
        if (flag && value)
            return error("option " + printable(name) + " takes no value");

        if (name == "--help" || name == "-h") {
            return {OptionsResult::Help, helpText};
        }
        if (name == "--version") {
            return {OptionsResult::Version,
                    std::string("tobrix-agent " TOBRIX_AGENT_VERSION "\n") +
                        (WifiReader::available() ? "Wi-Fi: built in (nl80211 through libnl-genl-3, loaded on use)\n"
                                                 : "Wi-Fi: not built in; the Wi-Fi fields stay empty\n")};
        }
        if (name == "--once") {
            parsed.once = true;
        } else if (name == "--interface" || name == "--to" || name == "--interval" || name == "--state" ||
                   name == "--save-every" || name == "--user" || name == "--public-ip" || name == "--root" ||
                   name == "--upnp") {
            const auto text = takeValue();
            if (!text)
                return error("option " + name + " needs a value");
            if (name == "--interface") {
                if (text->empty())
                    return error("--interface needs an interface name");
                parsed.interface = *text;
            } else if (name == "--to") {
                const auto destination = destinationOf(*text);
                if (!destination)
                    return error("--to " + printable(*text) + ": not an IPv4 host with an optional port 1..65535");
                parsed.destinations.push_back(*destination);
            } else if (name == "--interval") {
                const auto seconds = intervalOf(*text);
                if (!seconds)
                    return error("--interval " + printable(*text) +
                                 ": not a plain decimal number of seconds from 0.1 to 3600");
                parsed.interval = *seconds;
            } else if (name == "--state") {
                if (text->empty())
                    return error("--state needs a file name");
                parsed.statePath = *text;
            } else if (name == "--save-every") {
                // Whole decimal seconds only, like the state file's numbers.
                const bool digits = !text->empty() && text->size() <= 5 && (*text)[0] != '0' &&
                    std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
                const long seconds = digits ? std::strtol(text->c_str(), nullptr, 10) : 0;
                if (seconds < 1 || seconds > 86400)
                    return error("--save-every " + printable(*text) +
                                 ": not a whole number of seconds from 1 to 86400");
                parsed.saveEvery = int(seconds);
            } else if (name == "--user") {
                bool exact = false;
                const std::string latin1 = latin1FromUtf8(*text, &exact);
                if (!exact || latin1.size() > 16 || latin1.find('\0') != std::string::npos)
                    return error("--user: at most 16 Latin-1 characters");
                parsed.user = latin1;
            } else if (name == "--public-ip") {
                in_addr address {};
                if (inet_pton(AF_INET, text->c_str(), &address) != 1)
                    return error("--public-ip " + printable(*text) + ": not a dotted IPv4 address");
                parsed.publicIp = address;
            } else if (name == "--upnp") {
                if (!upnpTargetOk(*text))
                    return error("--upnp " + printable(*text) +
                                 ": not \"auto\" nor an http:// URL of at most 256 printable characters");
#ifndef TOBRIX_HAVE_UPNP
                return error("--upnp: this build has no UPnP support (built with TOBRIX_AGENT_UPNP=OFF)");
#endif
                parsed.upnp = *text;
            } else {
                parsed.root = *text;
            }
        } else if (name.rfind('-', 0) == 0) {
            return error("unknown option " + printable(name));
        } else {
            return error("unexpected argument " + printable(name));
        }
    }
    if (!parsed.upnp.empty() && !parsed.interface.empty())
        return error("--interface does not apply with --upnp: the gateway's WAN is reported");
    if (parsed.destinations.empty()) {
        const auto loopback = destinationOf("127.0.0.1");
        parsed.destinations.push_back(*loopback);
    }
    options = parsed;
    return {};
}
