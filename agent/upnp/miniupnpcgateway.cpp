#include "miniupnpcgateway.h"

#include "gatewaydescription.h"
#include "lansubnets.h"
#include "monotonicclock.h"
#include "printable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpreplyparse.h>
#include <vector>

// What the agent keeps of the gateway in use.
struct MiniupnpcGateway::Bound
{
    std::string udn;      // unchecked
    std::string identity; // see GatewayPoll
    std::string location;
    std::vector<GatewayConnection> connections; // in the description's order
    std::size_t chosen = 0;                     // the one in use
    enum class Addon { Untried, Offered, Absent };
    Addon addon = Addon::Untried; // AVM's GetAddonInfos, one request for both totals

    // The replies asked less often than the counters, as they came last.
    std::optional<std::string> statusInfo, externalIP, userName, linkProperties;
    std::int64_t statusAt = 0;                   // monotonic ns when the status was last asked
    int pollsSinceStatus = 0;                    // polls since all of them were last asked
    bool statusNow = true;                       // ask them in the next poll
    std::optional<std::uint64_t> lastRx, lastTx; // the counters as last read
    bool moving = true;                          // they moved between the last two polls
};

namespace {

// The element's value, through miniupnpc's reply parser.
std::optional<std::string> valueOf(const std::string &reply, const char *element)
{
    NameValueParserData data {};
    ParseNameValue(reply.data(), int(std::min<std::size_t>(reply.size(), 1 << 20)), &data);
    const char *text = GetValueFromNameValueList(&data, element);
    std::optional<std::string> value;
    if (text)
        value = std::string(text);
    ClearNameValueList(&data);
    return value;
}

// A counter's value, for telling whether it moved: digits only.
std::optional<std::uint64_t> counterOf(const std::optional<std::string> &reply, const char *element)
{
    if (!reply)
        return std::nullopt;
    const auto text = valueOf(*reply, element);
    if (!text || text->empty() || text->size() > 20 || text->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(text->c_str(), nullptr, 10);
}

std::string kindOfService(const GatewayConnection &connection)
{
    // "urn:schemas-upnp-org:service:WANPPPConnection:1": its last two parts.
    const std::string &type = connection.serviceType;
    const std::size_t colon = type.size() < 3 ? std::string::npos : type.rfind(':', type.size() - 3);
    return colon == std::string::npos ? type : type.substr(colon + 1);
}

std::string seconds(std::int64_t nanoseconds)
{
    return std::to_string(nanoseconds / 1000000000);
}

} // namespace

MiniupnpcGateway::MiniupnpcGateway(std::string url)
    : url(url == "auto" ? std::string() : std::move(url))
{ }

MiniupnpcGateway::~MiniupnpcGateway() = default;

std::optional<std::string> MiniupnpcGateway::ask(const std::string &controlUrl, const std::string &service,
                                                 const char *action, std::int64_t deadline, GatewayPoll &poll)
{
    const GatewayHttp::Reply reply = http.soap(controlUrl, service, action, largestSoapReply, deadline);
    lastOutcome = reply.outcome;
    const std::string where = printable(controlUrl, 120);
    switch (reply.outcome) {
    case GatewayHttp::Outcome::Answered:
        // A SOAP fault comes with status 500, its body the reason: the
        // reading tells it from an answer, as from anything else.
        return reply.body;
    case GatewayHttp::Outcome::Unreachable:
    case GatewayHttp::Outcome::Broken:
        break;
    case GatewayHttp::Outcome::TimedOut:
        // Said once: each poll after it meets the same deadline again, and
        // the report says "Keine Antwort" meanwhile.
        if (reply.lookingUp)
            lookupNote(controlUrl, poll);
        else if (reply.unframed)
            poll.notes.emplace_back("unframed: " + where,
                                    "the gateway's reply at " + where +
                                        " has no length and its connection stays open;"
                                        " each poll gives it up after " +
                                        seconds(pollDeadlineNanoseconds) + " s");
        else if (reply.bytes > 0)
            poll.notes.emplace_back("trickled: " + where,
                                    "the gateway's reply to " + std::string(action) + " at " + where +
                                        " came too slowly (" + std::to_string(reply.bytes) +
                                        " bytes within the poll's " + seconds(pollDeadlineNanoseconds) + " s)");
        break;
    case GatewayHttp::Outcome::TooLarge:
        poll.notes.emplace_back("too large: " + where,
                                "the gateway's reply to " + std::string(action) + " at " + where + " is larger than " +
                                    std::to_string(largestSoapReply / 1024) + " KiB, which no SOAP reply is; cut off");
        break;
    }
    return std::nullopt;
}

void MiniupnpcGateway::lookupNote(const std::string &url, GatewayPoll &poll)
{
    GatewayHttp::Target target;
    GatewayHttp::parseUrl(url, target);
    const std::string host = printable(target.host, 80);
    poll.notes.emplace_back("lookup: " + host,
                            "the name " + host + " was not looked up within the poll's " +
                                seconds(pollDeadlineNanoseconds) +
                                " s; the gateway counts as not answering until it is, and the lookup goes on");
}

bool MiniupnpcGateway::bind(const std::string &location, bool checkSubnets, GatewayPoll &poll, std::int64_t deadline)
{
    const GatewayHttp::Reply reply = http.get(location, largestDescription, deadline);
    const std::string where = printable(location, 120);
    if (reply.lookingUp)
        lookupNote(location, poll);
    if (reply.outcome == GatewayHttp::Outcome::TimedOut && reply.bytes > 0)
        poll.notes.emplace_back("slow description: " + where,
                                "the UPnP description at " + where + " did not come whole within " +
                                    seconds(pollDeadlineNanoseconds) + " s (" + std::to_string(reply.bytes) +
                                    " bytes came); trying again later");
    if (reply.outcome == GatewayHttp::Outcome::TooLarge)
        poll.notes.emplace_back("large description: " + where,
                                "the UPnP description at " + where + " is larger than " +
                                    std::to_string(largestDescription / 1024) +
                                    " KiB, which no gateway's is; passed over");
    if (reply.outcome != GatewayHttp::Outcome::Answered || reply.status != 200 || reply.body.empty())
        return false;

    auto gateway = std::make_unique<Bound>();
    gateway->connections = gatewayConnections(reply.body, location);
    gateway->udn = udnOfDescription(reply.body).value_or(std::string());
    gateway->identity = identityOfDescription(reply.body);
    // An Internet gateway has both services the report needs.
    if (gateway->connections.empty()) {
        poll.notes.emplace_back("not an Internet gateway: " + where,
                                "the UPnP device at " + where +
                                    " offers no WAN counters and connection service; passed over");
        return false;
    }
    // The description names the control URLs itself: they must stay inside
    // the LAN as much as the description did.
    if (checkSubnets) {
        const auto subnets = localSubnets();
        const auto outside = [&subnets](const GatewayConnection &c) {
            return !urlInSubnets(c.controlUrl, subnets) || !urlInSubnets(c.countersUrl, subnets);
        };
        auto &list = gateway->connections;
        const std::size_t before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), outside), list.end());
        if (list.size() != before)
            poll.notes.emplace_back("control outside: " + where,
                                    "the gateway at " + where +
                                        " names control URLs outside this machine's subnets; those are passed over");
        if (list.empty())
            return false;
    }
    gateway->location = location;
    bound = std::move(gateway);
    return true;
}

bool MiniupnpcGateway::discover(GatewayPoll &poll, std::int64_t deadline)
{
    // The types upnpDiscover() searches for, and IGD:2's, all sent at once
    // (searchalltypes) so that there is one wait, not one per type that
    // finds nothing: upnpDiscover() waits for each in turn, 2 s each.
    // A gateway that answers only for one of them is found all the same.
    static const char *const types[] = {
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
        "urn:schemas-upnp-org:service:WANIPConnection:1",
        "urn:schemas-upnp-org:service:WANPPPConnection:1",
        "upnp:rootdevice",
        nullptr,
    };
    int error = 0;
    UPNPDev *devices =
        upnpDiscoverDevices(types, discoveryMilliseconds, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 1);
    const auto subnets = localSubnets();
    std::vector<std::string> candidates;
    for (const UPNPDev *device = devices; device; device = device->pNext) {
        if (!device->descURL)
            continue;
        const std::string location = device->descURL;
        // A LAN host answering SSDP must not send the agent anywhere else.
        if (!urlInSubnets(location, subnets)) {
            poll.notes.emplace_back("outside: " + location,
                                    "a UPnP answer names " + printable(location, 120) +
                                        ", outside this machine's subnets; not followed");
            continue;
        }
        candidates.push_back(location);
    }
    freeUPNPDevlist(devices);
    // The order answers arrive in is chance; sorted, the same LAN gives the
    // same choice every time. A device answers once for each type it is.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The descriptions' deadline starts when the search is over.
    deadline = std::max(deadline, monotonicNanoseconds() + pollDeadlineNanoseconds);
    for (const std::string &location : candidates) {
        if (bind(location, true, poll, deadline)) {
            if (candidates.size() > 1)
                poll.notes.emplace_back("several gateways",
                                        std::to_string(candidates.size()) +
                                            " UPnP devices answered; the first Internet gateway by URL is used");
            return true;
        }
    }
    return false;
}

void MiniupnpcGateway::askStatus(GatewayPoll &poll, std::int64_t deadline)
{
    Bound &b = *bound;
    const std::size_t before = b.chosen;
    GatewayConnection *connection = &b.connections[b.chosen];
    b.statusInfo = ask(connection->controlUrl, connection->serviceType, "GetStatusInfo", deadline, poll);
    // Another service may be the connected one: several gateways list an
    // idle WANIPConnection before the PPPoE line's WANPPPConnection. All
    // are asked, as miniupnpc's UPNP_GetValidIGD does, whenever the one in
    // use is not connected.
    if (b.connections.size() > 1 && !(b.statusInfo && saysConnected(*b.statusInfo))) {
        std::vector<std::optional<std::string>> replies(b.connections.size());
        replies[b.chosen] = b.statusInfo;
        for (std::size_t i = 0; i < b.connections.size(); ++i)
            if (i != b.chosen)
                replies[i] =
                    ask(b.connections[i].controlUrl, b.connections[i].serviceType, "GetStatusInfo", deadline, poll);
        // None connected: the first stays, as at the start.
        std::size_t choice = connectedChoice(replies);
        if (!(replies[choice] && saysConnected(*replies[choice])))
            choice = b.chosen;
        if (choice != b.chosen) {
            b.chosen = choice;
            b.statusInfo = replies[choice];
            connection = &b.connections[choice];
        }
    }
    if (b.chosen != before || b.statusAt == 0) {
        if (b.connections.size() > 1)
            poll.notes.emplace_back("connection " + std::to_string(b.chosen) + ": " + b.location,
                                    "the gateway offers " + std::to_string(b.connections.size()) +
                                        " connection services; using " + kindOfService(*connection) + " at " +
                                        printable(connection->controlUrl, 120) +
                                        (saysConnected(b.statusInfo.value_or(std::string())) ? ", the connected one"
                                                                                             : ", none is connected"));
    }
    b.externalIP = ask(connection->controlUrl, connection->serviceType, "GetExternalIPAddress", deadline, poll);
    b.userName.reset();
    if (connection->ppp)
        b.userName = ask(connection->controlUrl, connection->serviceType, "GetUserName", deadline, poll);
    b.linkProperties =
        ask(connection->countersUrl, connection->countersType, "GetCommonLinkProperties", deadline, poll);
    b.statusAt = monotonicNanoseconds();
    b.pollsSinceStatus = 0;
    b.statusNow = false;
    // Counters of another WAN device are not the ones read so far.
    if (b.chosen != before) {
        b.lastRx.reset();
        b.lastTx.reset();
    }
}

GatewayPoll MiniupnpcGateway::poll()
{
    GatewayPoll poll;
    std::int64_t deadline = monotonicNanoseconds() + pollDeadlineNanoseconds;
    if (!bound) {
        const std::int64_t now = monotonicNanoseconds();
        if (lastSearch != 0 && now - lastSearch < searchEveryNanoseconds)
            return poll;
        lastSearch = now;
        if (!(url.empty() ? discover(poll, deadline) : bind(url, false, poll, deadline)))
            return poll;
        deadline = std::max(deadline, monotonicNanoseconds() + pollDeadlineNanoseconds);
    }
    Bound &b = *bound;
    poll.found = true;
    poll.udn = b.udn;
    poll.identity = b.identity;
    poll.location = printable(b.location, 120);
    GatewayAnswers &answers = poll.answers;

    const GatewayConnection *connection = &b.connections[b.chosen];
    if (b.statusAt == 0) {
        // The first poll: which service is connected decides whose
        // counters are read.
        askStatus(poll, deadline);
        connection = &b.connections[b.chosen];
    }

    // The totals: one request where the gateway has AVM's GetAddonInfos,
    // which a first try tells; otherwise two.
    if (b.addon != Bound::Addon::Absent) {
        answers.addonInfos = ask(connection->countersUrl, connection->countersType, "GetAddonInfos", deadline, poll);
        if (b.addon == Bound::Addon::Untried && answers.addonInfos) {
            const bool offered = valueOf(*answers.addonInfos, "NewX_AVM_DE_TotalBytesReceived64") &&
                valueOf(*answers.addonInfos, "NewX_AVM_DE_TotalBytesSent64");
            b.addon = offered ? Bound::Addon::Offered : Bound::Addon::Absent;
        }
        if (b.addon != Bound::Addon::Offered)
            answers.addonInfos.reset();
    }
    std::optional<std::uint64_t> rx, tx;
    if (b.addon == Bound::Addon::Offered) {
        poll.readAtNanoseconds = monotonicNanoseconds();
        rx = counterOf(answers.addonInfos, "NewX_AVM_DE_TotalBytesReceived64");
        tx = counterOf(answers.addonInfos, "NewX_AVM_DE_TotalBytesSent64");
    } else {
        answers.bytesReceived =
            ask(connection->countersUrl, connection->countersType, "GetTotalBytesReceived", deadline, poll);
        poll.readAtNanoseconds = monotonicNanoseconds();
        if (answers.bytesReceived)
            answers.bytesSent =
                ask(connection->countersUrl, connection->countersType, "GetTotalBytesSent", deadline, poll);
        rx = counterOf(answers.bytesReceived, "NewTotalBytesReceived");
        tx = counterOf(answers.bytesSent, "NewTotalBytesSent");
    }
    if (!answers.addonInfos && !answers.bytesReceived) {
        // Gone, restarted on another port, or replaced: each poll after
        // this looks for it anew. A gateway that is there but slow (the
        // deadline came) stays: finding it again would give the same.
        if (lastOutcome == GatewayHttp::Outcome::Unreachable)
            bound.reset();
        else
            b.statusNow = true;
        return poll;
    }

    // Status, address, user and the link's rates change seldom: all of
    // them every statusEvery polls, and at once after a failure or when
    // the counters go back (a new connection may start them anew). The
    // status alone when the counters stop (a connection going down stops
    // them) and every statusEveryWhileStill polls while they stand still;
    // the rest only if it changed.
    const bool still = rx && tx && b.lastRx == rx && b.lastTx == tx;
    const bool back = rx && tx && b.lastRx && b.lastTx && (*rx < *b.lastRx || *tx < *b.lastTx);
    if (!rx || !tx || back)
        b.statusNow = true;
    const bool stopped = still && b.moving;
    b.moving = !still;
    b.lastRx = rx;
    b.lastTx = tx;
    ++b.pollsSinceStatus;
    if (b.statusNow || b.pollsSinceStatus >= statusEvery) {
        askStatus(poll, deadline);
    } else if (stopped || (still && b.pollsSinceStatus % statusEveryWhileStill == 0)) {
        const GatewayConnection &inUse = b.connections[b.chosen];
        const auto status = ask(inUse.controlUrl, inUse.serviceType, "GetStatusInfo", deadline, poll);
        if (status && b.statusInfo &&
            valueOf(*status, "NewConnectionStatus") == valueOf(*b.statusInfo, "NewConnectionStatus")) {
            b.statusInfo = status;
            b.statusAt = monotonicNanoseconds();
        } else {
            askStatus(poll, deadline);
        }
    }
    answers.statusInfo = b.statusInfo;
    answers.externalIP = b.externalIP;
    answers.userName = b.userName;
    answers.linkProperties = b.linkProperties;
    poll.statusAgeNanoseconds = std::max<std::int64_t>(0, poll.readAtNanoseconds - b.statusAt);
    // A status that got no reply is asked again in the next poll.
    if (!b.statusInfo)
        b.statusNow = true;
    return poll;
}
