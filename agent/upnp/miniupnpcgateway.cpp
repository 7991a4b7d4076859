#include "miniupnpcgateway.h"

#include "lansubnets.h"
#include "monotonicclock.h"
#include "printable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

// miniupnpc's view of the gateway in use.
struct MiniupnpcGateway::Bound
{
    UPNPUrls urls {}; // control URLs, absolute
    IGDdatas data {}; // service types as the description gives them
    std::string udn;  // unchecked
    std::string location;
    bool ppp = false; // the connection service is WANPPPConnection

    ~Bound() { FreeUPNPUrls(&urls); }
};

namespace {

// A root description is a few kilobytes; one far larger is no gateway's.
constexpr int largestDescription = 256 * 1024;

} // namespace

MiniupnpcGateway::MiniupnpcGateway(std::string url)
    : url(url == "auto" ? std::string() : std::move(url))
{ }

MiniupnpcGateway::~MiniupnpcGateway() = default;

void MiniupnpcGateway::unbind()
{
    bound.reset();
}

bool MiniupnpcGateway::bind(const std::string &location, unsigned scope, bool checkSubnets, GatewayPoll &poll)
{
    int size = 0;
    int status = 0;
    char *xml = static_cast<char *>(miniwget(location.c_str(), &size, scope, &status));
    if (!xml)
        return false;
    if (size <= 0 || size > largestDescription) {
        std::free(xml);
        return false;
    }
    auto gateway = std::make_unique<Bound>();
    parserootdesc(xml, size, &gateway->data);
    gateway->udn = udnOfDescription(std::string(xml, std::size_t(size))).value_or(std::string());
    std::free(xml);
    // An Internet gateway has both services the report needs.
    if (!gateway->data.CIF.controlurl[0] || !gateway->data.first.controlurl[0]) {
        poll.notes.emplace_back("not an Internet gateway: " + location,
                                "the UPnP device at " + printable(location, 120) +
                                    " offers no WAN counters and connection service; passed over");
        return false;
    }
    GetUPNPUrls(&gateway->urls, &gateway->data, location.c_str(), scope);
    if (!gateway->urls.controlURL || !gateway->urls.controlURL_CIF)
        return false;
    // The description names the control URLs itself: they must stay inside
    // the LAN as much as the description did.
    if (checkSubnets) {
        const auto subnets = localSubnets();
        if (!urlInSubnets(gateway->urls.controlURL, subnets) || !urlInSubnets(gateway->urls.controlURL_CIF, subnets)) {
            poll.notes.emplace_back("control outside: " + location,
                                    "the gateway at " + printable(location, 120) +
                                        " names control URLs outside this machine's subnets; passed over");
            return false;
        }
    }
    gateway->location = location;
    gateway->ppp = std::strstr(gateway->data.first.servicetype, "WANPPPConnection") != nullptr;
    bound = std::move(gateway);
    return true;
}

bool MiniupnpcGateway::discover(GatewayPoll &poll)
{
    int error = 0;
    // One search type, so one wait: upnpDiscover() tries four in turn and
    // waits for each that finds nothing. IGD:2 gateways answer for :1 too.
    UPNPDev *devices = upnpDiscoverDevice("urn:schemas-upnp-org:device:InternetGatewayDevice:1", discoveryMilliseconds,
                                          nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    const auto subnets = localSubnets();
    std::vector<std::pair<std::string, unsigned>> candidates;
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
        candidates.emplace_back(location, device->scope_id);
    }
    freeUPNPDevlist(devices);
    // The order answers arrive in is chance; sorted, the same LAN gives the
    // same choice every time.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const auto &[location, scope] : candidates) {
        if (bind(location, scope, true, poll)) {
            if (candidates.size() > 1)
                poll.notes.emplace_back("several gateways",
                                        std::to_string(candidates.size()) +
                                            " UPnP devices answered; the first Internet gateway by URL is used");
            return true;
        }
    }
    return false;
}

std::optional<std::string> MiniupnpcGateway::ask(const char *controlUrl, const char *service, const char *action)
{
    int size = 0;
    char *reply = simpleUPnPcommand(-1, controlUrl, service, action, nullptr, &size);
    if (!reply)
        return std::nullopt;
    std::string text(reply, std::size_t(std::max(size, 0)));
    std::free(reply);
    return text;
}

GatewayPoll MiniupnpcGateway::poll()
{
    GatewayPoll poll;
    if (!bound) {
        const std::int64_t now = monotonicNanoseconds();
        if (lastSearch != 0 && now - lastSearch < searchEveryNanoseconds)
            return poll;
        lastSearch = now;
        if (!(url.empty() ? discover(poll) : bind(url, 0, false, poll)))
            return poll;
    }
    poll.found = true;
    poll.udn = bound->udn;
    poll.location = printable(bound->location, 120);
    const char *cif = bound->urls.controlURL_CIF;
    const char *cifType = bound->data.CIF.servicetype;
    const char *connection = bound->urls.controlURL;
    const char *connectionType = bound->data.first.servicetype;
    GatewayAnswers &answers = poll.answers;
    answers.bytesReceived = ask(cif, cifType, "GetTotalBytesReceived");
    poll.readAtNanoseconds = monotonicNanoseconds();
    if (!answers.bytesReceived) {
        // Gone, restarted on another port, or replaced: each poll after
        // this looks for it anew, and none waits for the other requests to
        // time out as well.
        unbind();
        return poll;
    }
    answers.bytesSent = ask(cif, cifType, "GetTotalBytesSent");
    answers.statusInfo = ask(connection, connectionType, "GetStatusInfo");
    answers.externalIP = ask(connection, connectionType, "GetExternalIPAddress");
    if (bound->ppp)
        answers.userName = ask(connection, connectionType, "GetUserName");
    return poll;
}
