#pragma once

#include "gatewayanswer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One poll of the gateway: which one answered, and what.
struct GatewayPoll
{
    bool found = false;                 // a gateway is known; otherwise nothing else is set
    std::string udn;                    // its UDN as its description says, unchecked
    std::string location;               // its root description URL, printable
    GatewayAnswers answers;             // what it replied
    std::int64_t readAtNanoseconds = 0; // monotonic, when the byte counters came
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

// The real gateway through miniupnpc: SSDP discovery, the root description
// and the SOAP calls. With "auto" it discovers, follows only URLs inside
// this machine's own subnets and finds the gateway again whenever it stops
// answering; with a URL it takes that description, the user's choice.
class MiniupnpcGateway : public GatewayClient
{
public:
    explicit MiniupnpcGateway(std::string url); // "auto" or a root description URL
    ~MiniupnpcGateway() override;
    MiniupnpcGateway(const MiniupnpcGateway &) = delete;
    MiniupnpcGateway &operator=(const MiniupnpcGateway &) = delete;

    GatewayPoll poll() override;

    // How long SSDP discovery waits for answers.
    static constexpr int discoveryMilliseconds = 2000;
    // While none is found, a new search at most this often: a LAN should
    // not get a burst of SSDP searches every interval.
    static constexpr std::int64_t searchEveryNanoseconds = 5000000000;

private:
    bool discover(GatewayPoll &poll);
    bool bind(const std::string &location, unsigned scope, bool checkSubnets, GatewayPoll &poll);
    void unbind();
    std::optional<std::string> ask(const char *controlUrl, const char *service, const char *action);

    struct Bound;
    std::string url;              // the root description URL; empty for auto
    std::unique_ptr<Bound> bound; // the gateway in use, none while unknown
    std::int64_t lastSearch = 0;  // monotonic ns when the last search or fetch began, 0: never
};
