#pragma once

#include "gatewayclient.h"
#include "gatewayhttp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The real gateway: SSDP discovery and the parsing of descriptions and
// replies through miniupnpc, the HTTP through GatewayHttp, bounded. With
// "auto" it discovers, follows only URLs inside this machine's own subnets
// and finds the gateway again whenever it cannot be reached; with a URL it
// takes that description, the user's choice. Of several connection
// services it uses the connected one.
class MiniupnpcGateway : public GatewayClient
{
public:
    explicit MiniupnpcGateway(std::string url); // "auto" or a root description URL
    ~MiniupnpcGateway() override;
    MiniupnpcGateway(const MiniupnpcGateway &) = delete;
    MiniupnpcGateway &operator=(const MiniupnpcGateway &) = delete;

    GatewayPoll poll() override;

    // How long SSDP discovery waits for answers after its last search is
    // out: the searches ask for answers within 1 s (MX), and the wait ends
    // 1 s after the last answer, so a search is over within 2 s.
    static constexpr int discoveryMilliseconds = 1000;
    // While none is found, a new search at most this often: a LAN should
    // not get a burst of SSDP searches every interval.
    static constexpr std::int64_t searchEveryNanoseconds = 5000000000;
    // Everything one poll asks over HTTP (connects, requests and whole
    // replies, a description included) ends within this.
    static constexpr std::int64_t pollDeadlineNanoseconds = 3000000000;
    // The most a reply's body may hold. SOAP replies are a few hundred
    // bytes (AVM's GetAddonInfos about 1.5 kB); a root description a few
    // kilobytes, the largest seen some 40 kB.
    static constexpr std::size_t largestSoapReply = std::size_t(16) * 1024;
    static constexpr std::size_t largestDescription = std::size_t(256) * 1024;
    // The connection's status, address and user are asked every this many
    // polls, and at once when the counters suggest a change.
    static constexpr int statusEvery = 10;
    // While the counters stand still, every this many polls: a line that
    // carries nothing shows its drop within two reports all the same.
    static constexpr int statusEveryWhileStill = 2;

private:
    struct Bound;
    bool discover(GatewayPoll &poll, std::int64_t deadline);
    bool bind(const std::string &location, bool checkSubnets, GatewayPoll &poll, std::int64_t deadline);
    std::optional<std::string> ask(const std::string &controlUrl, const std::string &service, const char *action,
                                   std::int64_t deadline, GatewayPoll &poll);
    void askStatus(GatewayPoll &poll, std::int64_t deadline);
    static void lookupNote(const std::string &url, GatewayPoll &poll);

    std::string url;              // the root description URL; empty for auto
    GatewayHttp http;             // one connection, kept where the gateway allows
    std::unique_ptr<Bound> bound; // the gateway in use, none while unknown
    std::int64_t lastSearch = 0;  // monotonic ns when the last search or fetch began, 0: never
    GatewayHttp::Outcome lastOutcome = GatewayHttp::Outcome::Answered; // of the latest request
};
