#pragma once

#include "gatewayreading.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One poll of the gateway: which one answered, and what.
struct GatewayPoll
{
    bool found = false;                 // a gateway is known; otherwise nothing else is set
    std::string udn;                    // its UDN as its description says, unchecked
    std::string identity;               // what else names the box: see identityOfDescription
    std::string location;               // its root description URL, printable
    GatewayAnswers answers;             // what it replied
    std::int64_t readAtNanoseconds = 0; // monotonic, when the byte counters came
    // How long ago the status, address and user replies were asked: 0 when
    // in this poll; a client may ask them less often than the counters.
    std::int64_t statusAgeNanoseconds = 0;
    // Lines for the log, each written once per kind: (kind, message).
    std::vector<std::pair<std::string, std::string>> notes;
};

// Asks a UPnP Internet gateway. Each poll blocks for as long as the network
// takes, within miniupnpc's timeouts; UpnpSource keeps it off the report's
// schedule. Tests put a fake in its place.
class GatewayClient
{
public:
    GatewayClient() = default;
    virtual ~GatewayClient() = default;
    // Used through a pointer only: a copy would slice off the client.
    GatewayClient(const GatewayClient &) = delete;
    GatewayClient &operator=(const GatewayClient &) = delete;
    virtual GatewayPoll poll() = 0;
};
