#include "gatewaydescription.h"

#include <algorithm>
#include <cstring>
#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpreplyparse.h>
#include <utility>

namespace {

bool endsName(const std::string &xml, std::size_t at)
{
    const char c = at < xml.size() ? xml[at] : '\0';
    return c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next "<device>" start tag from a place on, or npos.
std::size_t nextDevice(const std::string &xml, std::size_t from)
{
    for (std::size_t at = xml.find("<device", from); at != std::string::npos; at = xml.find("<device", at + 7))
        if (endsName(xml, at + 7))
            return at;
    return std::string::npos;
}

// Where each WANDevice element of a description begins and ends, in the
// order they begin: [begin, end) of "<device>...</device>".
std::vector<std::pair<std::size_t, std::size_t>> wanDevices(const std::string &xml)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::vector<std::size_t> open; // begins of the device elements around the place read
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = nextDevice(xml, at);
        std::size_t end = xml.find("</device", at);
        while (end != std::string::npos && !endsName(xml, end + 8))
            end = xml.find("</device", end + 8);
        if (start == std::string::npos && end == std::string::npos)
            break;
        if (start != std::string::npos && (end == std::string::npos || start < end)) {
            open.push_back(start);
            at = start + 7;
            continue;
        }
        const std::size_t close = xml.find('>', end);
        if (close == std::string::npos || open.empty())
            break;
        const std::size_t begin = open.back();
        open.pop_back();
        at = close + 1;
        // Its own type is its first deviceType, before any inner device.
        const std::size_t type = xml.find("<deviceType>", begin);
        const std::size_t inner = nextDevice(xml, begin + 7);
        static const char wanDevice[] = "urn:schemas-upnp-org:device:WANDevice:";
        if (type != std::string::npos && type < end && (inner == std::string::npos || type < inner) &&
            xml.compare(type + 12, sizeof wanDevice - 1, wanDevice) == 0)
            found.emplace_back(begin, close + 1);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The connection services miniupnpc's parser found in one part of a
// description (up to two), with that part's counters.
void collect(IGDdatas &data, const std::string &location, std::vector<GatewayConnection> &out)
{
    if (!startsWith(data.CIF.servicetype, "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:"))
        return;
    for (int which = 0; which < 2; ++which) {
        if (which == 1) {
            if (!data.second.servicetype[0])
                break;
            // As UPNP_GetValidIGD tries the second: swapped into first,
            // which GetUPNPUrls resolves.
            std::swap(data.first, data.second);
        }
        if (!data.first.servicetype[0] || !data.first.controlurl[0] || !data.CIF.controlurl[0])
            continue;
        UPNPUrls urls {};
        GetUPNPUrls(&urls, &data, location.c_str(), 0);
        if (urls.controlURL && urls.controlURL_CIF) {
            GatewayConnection connection;
            connection.countersUrl = urls.controlURL_CIF;
            connection.countersType = data.CIF.servicetype;
            connection.controlUrl = urls.controlURL;
            connection.serviceType = data.first.servicetype;
            connection.ppp = startsWith(data.first.servicetype, "urn:schemas-upnp-org:service:WANPPPConnection:");
            out.push_back(std::move(connection));
        }
        FreeUPNPUrls(&urls);
    }
}

} // namespace

std::vector<GatewayConnection> gatewayConnections(const std::string &xml, const std::string &location)
{
    std::vector<GatewayConnection> connections;
    // A description is at most a few hundred kilobytes (the fetch's cap);
    // miniupnpc's parser takes an int.
    if (xml.size() > (std::size_t(1) << 20))
        return gatewayConnections(xml.substr(0, std::size_t(1) << 20), location);
    IGDdatas whole {};
    parserootdesc(xml.data(), int(xml.size()), &whole);
    const auto devices = wanDevices(xml);
    for (const auto &[begin, end] : devices) {
        IGDdatas part {};
        parserootdesc(xml.data() + begin, int(end - begin), &part);
        // URLBase is the root's, outside the device.
        std::memcpy(part.urlbase, whole.urlbase, sizeof part.urlbase);
        collect(part, location, connections);
    }
    if (devices.empty())
        collect(whole, location, connections);
    return connections;
}

bool saysConnected(const std::string &statusReply)
{
    NameValueParserData data {};
    ParseNameValue(statusReply.data(), int(std::min<std::size_t>(statusReply.size(), 1 << 20)), &data);
    const char *status = GetValueFromNameValueList(&data, "NewConnectionStatus");
    const bool connected = status && (std::strcmp(status, "Connected") == 0 || std::strcmp(status, "Up") == 0);
    ClearNameValueList(&data);
    return connected;
}

std::size_t connectedChoice(const std::vector<std::optional<std::string>> &statusReplies)
{
    for (std::size_t i = 0; i < statusReplies.size(); ++i)
        if (statusReplies[i] && saysConnected(*statusReplies[i]))
            return i;
    return 0;
}
