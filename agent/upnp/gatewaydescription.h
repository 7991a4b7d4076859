#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One WAN connection service a gateway's description offers, with the
// counters of the WAN device it belongs to.
struct GatewayConnection
{
    std::string countersUrl;  // that WAN device's WANCommonInterfaceConfig control URL, absolute
    std::string countersType; // its service type, as the description gives it
    std::string controlUrl;   // the connection service's control URL, absolute
    std::string serviceType;  // WANIPConnection:N or WANPPPConnection:N, as given
    bool ppp = false;         // a WANPPPConnection, which has a user name
};

// The connection services of a root description in the order it lists
// them, through miniupnpc's description parser (parserootdesc, GetUPNPUrls)
// run on each WANDevice in turn: miniupnpc alone keeps one set of counters
// and two connection services for the whole description. location: the
// description's own URL, against which relative URLs are resolved.
std::vector<GatewayConnection> gatewayConnections(const std::string &xml, const std::string &location);

// Which connection to use, given each one's GetStatusInfo reply (empty:
// none came): the first that says it is connected, as miniupnpc's
// UPNP_GetValidIGD chooses ("Connected", or "Up", which some say); when
// none does, the first, whose state the report then shows.
std::size_t connectedChoice(const std::vector<std::optional<std::string>> &statusReplies);

// Whether one GetStatusInfo reply says connected.
bool saysConnected(const std::string &statusReply);
