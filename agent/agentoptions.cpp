/*
 * Turns the command line into an AgentOptions, or into a text to print with the reason the run
 * ends there. parseAgentOptions() walks the arguments once and hands the values with a grammar of
 * their own to destinationOf(), intervalOf() and upnpTargetOk(), which only judge and convert. It
 * fills a copy of the options, checks the combinations once the walk is over, and gives the copy
 * to the caller as the last step. A refusal anywhere therefore leaves the caller's options as they
 * were.
 */
#include "agentoptions.h"

#include "printable.h"
#include "statuslayout.h"
#include "statusreport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// The limits and defaults quoted here are plain text, not derived from the checks below, so a
// limit changed there has to be changed here too. The conditional parts follow the same macro as
// the parser's branches, so that the help offers --outages, --month and --json only where they are
// taken.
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
                       "  --billing-day N     the day of the month, 1 to 31, on which the month's\n"
                       "                      volume starts again, at 00:00 local time; a day past\n"
                       "                      a month's end is its last day (default: 1)\n"
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
                       "  --outages           list the outages in the log beside the state file (with\n"
                       "                      --upnp: every gateway's in the state folder) and exit\n"
                       "  --month YYYY-MM     with --outages: only that month\n"
                       "  --json              with --outages: as JSON\n"
#endif
                       "  --user NAME         the user name to report (default: the login name)\n"
                       "  --public-ip ADDR    the IPv4 address to report (default: the\n"
                       "                      interface's first IPv4 address)\n"
                       "  --help              show this help and exit\n"
                       "  --version           show the version and exit\n"
                       "\n"
                       "The agent sends only to the addresses it is given, needs no root and never\n"
                       "contacts the internet. Faults while running are reported once each on\n"
                       "standard error; the agent keeps running and recovers by itself.\n"
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
                       "Exit status: 0 on success, 1 when --outages cannot read a log, 2 for bad\n"
                       "options, an unknown interface, an unusable state folder, a state path that\n"
                       "is not a regular file, a state file of another interface or one in use by\n"
                       "another agent.\n";
#else
                       "Exit status: 0 on success, 2 for bad options, an unknown interface, an\n"
                       "unusable state folder, a state path that is not a regular file, a state\n"
                       "file of another interface or one in use by another agent.\n";
#endif

OptionsResult error(const std::string &text)
{
    return {OptionsResult::Error, text};
}

// The destination of --to, or in why the reason it is none.
std::optional<Destination> destinationOf(const std::string &text, std::string *why = nullptr)
{
    // Lets each failing check below leave in one statement, whether or not the caller wants the
    // reason.
    const auto refuse = [why](const std::string &reason) -> std::optional<Destination> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    std::string host = text;
    unsigned long port = StatusLayout::StatusPort;
    // The last colon parts host and port: "nas:9000" gives "nas" and 9000, while "nas" alone keeps
    // the whole text as host and the default port.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        char *end = nullptr;
        errno = 0;
        port = std::strtoul(digits.c_str(), &end, 10);
        // strtoul() by itself skips leading blanks and takes a sign, so " 80", "+80" and "-1" are
        // stopped by the test of the first character. The test of *end stops "80x", and the empty
        // text covers "nas:" with nothing after the colon.
        if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno == ERANGE || port == 0 ||
            port > 65535)
            return refuse("not an IPv4 host with an optional port 1..65535");
    }
    // Reached by an empty argument and by one such as ":9000", whose port was fine.
    if (host.empty())
        return refuse("not an IPv4 host with an optional port 1..65535");
    Destination destination;
    destination.text = text;
    destination.address.sin_family = AF_INET;
    // Stored in network byte order now, before the address is known: both ways of finding the
    // address below fill in sin_addr alone and leave the port as it is.
    destination.address.sin_port = htons(std::uint16_t(port));
    // A dotted address needs no resolver, whose files and code would take
    // more memory than the whole rest of the agent.
    if (inet_pton(AF_INET, host.c_str(), &destination.address.sin_addr) == 1)
        return destination;
    // The resolver would take the old numeric forms too (2130706433, 127.1,
    // 0x7f.0.0.1), where a typing error becomes another host; an address is
    // four decimal numbers, as for --public-ip.
    in_addr numeric {};
    // This must come after inet_pton(): inet_aton() reads ordinary dotted addresses as well and
    // would refuse them here. What it still accepts at this point is only the forms inet_pton()
    // turned down.
    if (inet_aton(host.c_str(), &numeric) != 0)
        return refuse("not a dotted IPv4 address (four decimal numbers, such as 192.168.1.20)");
    addrinfo hints {};
    hints.ai_family = AF_INET; // the monitor listens on IPv4 only
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    // No service is asked for, so the answer carries no port of use; the one parsed above stays.
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        // EAI_SYSTEM only says that the reason is in errno; the other codes have texts of their
        // own.
        const std::string reason = result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result);
        return refuse("the host cannot be resolved to an IPv4 address: " + reason);
    }
    // The first address found is the one used. The cast holds because the hints allow AF_INET
    // answers only, and the address is copied out before the list is freed.
    destination.address.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return destination;
}

// Plain decimal seconds, digits with at most one point among them: no sign,
// exponent, hex, inf or nan. Below a tenth of a second the reports would
// flood the monitor, which shows one a second; above an hour the rates mean
// little. The limits hold for the exact decimal value, which is then rounded
// to the millisecond: "0.0999" is refused, "0.1004" is 100 ms, "1.0005" is
// 1001 ms.
std::optional<std::uint32_t> intervalOf(const std::string &text)
{
    // A first pass settles the shape, so that the arithmetic below meets nothing but digits and at
    // most one point. "5." and ".5" pass, "." fails for want of a digit.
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
    // The value in units of 0.1 ms, from the whole seconds and the first
    // four decimals; whether any decimal after those is not 0. The seconds
    // are held at 3601 once past the hour, as 32 digits fit no integer.
    std::uint32_t seconds = 0;
    std::size_t at = 0;
    // Holding at 3601 keeps the next step small: at most 3601 * 10 + 9 = 36019 before it is cut
    // back. A number past the hour thus stays past it, whatever digits follow.
    for (; at < text.size() && text[at] != '.'; ++at)
        seconds = std::min<std::uint32_t>(seconds * 10 + std::uint32_t(text[at] - '0'), 3601);
    std::uint32_t tenths = seconds; // of a millisecond, once the decimals are in
    bool beyond = false;
    std::size_t decimals = 0;
    // The first ++at steps over the point. Without a point, at already equals the size and moves
    // one past it, so the loop does not run and the padding below supplies all four decimals.
    for (++at; at < text.size(); ++at, ++decimals) {
        if (decimals < 4)
            tenths = tenths * 10 + std::uint32_t(text[at] - '0');
        else
            beyond = beyond || text[at] != '0';
    }
    // Pads to four decimals so that the unit is the same for every input: "2.5" arrives as 25, is
    // multiplied three times to 25000 and ends as 2500 ms.
    for (; decimals < 4; ++decimals)
        tenths *= 10;
    // Decimals past the fourth raise the value by less than one unit, so
    // they can only take it past the hour, never up to the tenth.
    if (tenths < AgentOptions::shortestIntervalMs * 10 || tenths > AgentOptions::longestIntervalMs * 10 ||
        (tenths == AgentOptions::longestIntervalMs * 10 && beyond))
        return std::nullopt;
    // Half a millisecond and more rounds up: 3599.9996 s is the hour.
    return (tenths + 5) / 10;
}

// miniupnpc speaks plain HTTP only; the URL goes into its requests as it
// is, so it holds nothing that could end a line or a field.
bool upnpTargetOk(const std::string &text)
{
    if (text == "auto")
        return true;
    if (text.rfind("http://", 0) != 0 || text.size() <= 7 || text.size() > 256)
        return false;
    // Leaves the visible ASCII characters: blanks, control characters, DEL and bytes from 0x80 up
    // are all refused.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::uint8_t(c) > 0x20 && std::uint8_t(c) < 0x7f; });
}

} // namespace

// Options are taken from left to right. A repeated one overwrites the earlier value, except --to,
// which adds a destination each time. The first fault ends the parse, and so does --help or
// --version, so nothing after them is looked at.
OptionsResult parseAgentOptions(const std::vector<std::string> &arguments, AgentOptions &options)
{
    AgentOptions parsed = options;
    // Destinations the caller had set do not survive: the list holds what --to names, or the
    // loopback default added at the end. The other fields keep the caller's values unless an
    // option changes them.
    parsed.destinations.clear();
    // Starts at 1 because the first argument is the program's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Split at the first equals sign, so a value may contain more of them. "--state=" yields
        // an empty value, which differs from none: takeValue() returns it instead of reaching for
        // the next argument.
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Moves i past an argument it uses, so call it once per option. The next argument is taken
        // whatever it looks like: "--user --once" sets the user to "--once".
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (value)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool flag = name == "--help" || name == "-h" || name == "--version" || name == "--once" ||
            name == "--outages" || name == "--json";
        // Without this, "--once=no" would turn --once on, as its branch does not look at the
        // value.
        if (flag && value)
            return error("option " + printable(name) + " takes no value");

        if (name == "--help" || name == "-h") {
            return {OptionsResult::Help, helpText};
        }
        if (name == "--version") {
            return {OptionsResult::Version,
                    "tobrix-agent " TOBRIX_AGENT_VERSION "\nWi-Fi: built in (nl80211 over generic netlink)\n"};
        }
        if (name == "--once") {
            parsed.once = true;
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
        } else if (name == "--outages") {
            parsed.outages = true;
        } else if (name == "--json") {
            parsed.json = true;
        } else if (name == "--month") {
            const auto text = takeValue();
            const auto digits = [&text](std::size_t from, std::size_t count) {
                return std::all_of(text->begin() + long(from), text->begin() + long(from + count),
                                   [](char c) { return c >= '0' && c <= '9'; });
            };
            // The order of these tests matters: digits() dereferences text and reads up to index
            // 6, so the presence and the size must be known first.
            const bool shaped = text && text->size() == 7 && (*text)[4] == '-' && digits(0, 4) && digits(5, 2);
            const int year = shaped ? std::atoi(text->substr(0, 4).c_str()) : 0;
            const int month = shaped ? std::atoi(text->substr(5, 2).c_str()) : 0;
            // A missing or misshapen value left year at 0, so it ends in this same refusal.
            if (year < 1970 || month < 1 || month > 12)
                return error("--month " + printable(text.value_or("")) + ": not a month as YYYY-MM, such as 2027-01");
            // Months are counted through from year 0, so 2027-01 is 2027 * 12 + 0 = 24324. The
            // earliest month accepted, 1970-01, is 23640, which leaves 0 free to mean that no
            // month was asked for.
            parsed.outagesMonth = year * 12 + month - 1;
#endif
        } else if (name == "--interface" || name == "--to" || name == "--interval" || name == "--state" ||
                   name == "--save-every" || name == "--user" || name == "--public-ip" || name == "--root" ||
                   name == "--upnp" || name == "--billing-day") {
            const auto text = takeValue();
            if (!text)
                return error("option " + name + " needs a value");
            if (name == "--interface") {
                if (text->empty())
                    return error("--interface needs an interface name");
                parsed.interface = *text;
            } else if (name == "--to") {
                std::string why;
                const auto destination = destinationOf(*text, &why);
                if (!destination)
                    return error("--to " + printable(*text) + ": " + why);
                // The order of the --to options is kept.
                parsed.destinations.push_back(*destination);
            } else if (name == "--interval") {
                const auto ms = intervalOf(*text);
                if (!ms)
                    return error("--interval " + printable(*text) +
                                 ": not a plain decimal number of seconds from 0.1 to 3600");
                parsed.intervalMs = *ms;
            } else if (name == "--state") {
                if (text->empty())
                    return error("--state needs a file name");
                parsed.statePath = *text;
            } else if (name == "--save-every") {
                // Whole decimal seconds only, like the state file's numbers.
                const bool digits = !text->empty() && text->size() <= 5 && (*text)[0] != '0' &&
                    std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
                // The shape test allows five digits at most, so strtol() cannot overflow. It also
                // refuses a leading zero, so "060" is no number here; a failed shape becomes 0,
                // which the range refuses.
                const long seconds = digits ? std::strtol(text->c_str(), nullptr, 10) : 0;
                if (seconds < 1 || seconds > 86400)
                    return error("--save-every " + printable(*text) +
                                 ": not a whole number of seconds from 1 to 86400");
                parsed.saveEvery = int(seconds);
            } else if (name == "--billing-day") {
                const bool digits = !text->empty() && text->size() <= 2 && (*text)[0] != '0' &&
                    std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
                const long day = digits ? std::strtol(text->c_str(), nullptr, 10) : 0;
                if (day < 1 || day > 31)
                    return error("--billing-day " + printable(*text) + ": not a whole number of a day from 1 to 31");
                parsed.billingDay = int(day);
            } else if (name == "--user") {
                bool exact = false;
                // The limit counts characters after the conversion, not the bytes typed: sixteen
                // accented letters fit, although their UTF-8 is twice as long.
                const std::string latin1 = latin1FromUtf8(*text, &exact);
                if (!exact || latin1.size() > 16 || latin1.find('\0') != std::string::npos)
                    return error("--user: at most 16 Latin-1 characters");
                parsed.user = latin1;
            } else if (name == "--public-ip") {
                in_addr address {};
                if (inet_pton(AF_INET, text->c_str(), &address) != 1)
                    return error("--public-ip " + printable(*text) + ": not a dotted IPv4 address");
                // Kept in network byte order; Agent::fixByOptions() copies the four bytes into the
                // report as they are.
                parsed.publicIp = address;
            } else if (name == "--upnp") {
                // Checked ahead of the build's own refusal, so a malformed target gets the same
                // message in every build.
                if (!upnpTargetOk(*text))
                    return error("--upnp " + printable(*text) +
                                 ": not \"auto\" nor an http:// URL of at most 256 printable characters");
#ifndef TOBRIX_HAVE_UPNP
                return error("--upnp: this build has no UPnP support (built with TOBRIX_AGENT_UPNP=OFF)");
#endif
                parsed.upnp = *text;
            } else {
                // What is left here is --root. A name added to the list above without a branch of
                // its own would also land here and overwrite the root.
                parsed.root = *text;
            }
        } else if (name.rfind('-', 0) == 0) {
            // The name was cut at its equals sign, so "--foo=bar" is reported as "--foo".
            return error("unknown option " + printable(name));
        } else {
            return error("unexpected argument " + printable(name));
        }
    }
#ifdef TOBRIX_HAVE_OUTAGE_LISTING
    // These checks wait until all arguments are read, so that "--json --outages" is as good as the
    // other order.
    if ((parsed.outagesMonth != 0 || parsed.json) && !parsed.outages)
        return error(std::string(parsed.json ? "--json" : "--month") + " applies only with --outages");
    if (parsed.outages && parsed.once)
        return error("--outages lists the log and exits; it does not go with --once");
#endif
    if (!parsed.upnp.empty() && !parsed.interface.empty())
        return error("--interface does not apply with --upnp: the gateway's WAN is reported");
    if (parsed.destinations.empty()) {
        // Dereferenced without a test because a dotted address with no port passes every check in
        // destinationOf(), and does so without the resolver.
        const auto loopback = destinationOf("127.0.0.1");
        parsed.destinations.push_back(*loopback);
    }
    options = parsed;
    return {};
}
