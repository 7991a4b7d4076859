#pragma once

#include "gatewayclient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
