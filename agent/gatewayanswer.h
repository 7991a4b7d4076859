#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The SOAP replies of one poll of a UPnP Internet gateway, as they came: the
// XML bodies, untrusted. An empty one is a request that got no reply at all
// (no connection, a timeout, a broken HTTP answer).
struct GatewayAnswers
{
    std::optional<std::string> bytesReceived; // WANCommonInterfaceConfig GetTotalBytesReceived
    std::optional<std::string> bytesSent;     // WANCommonInterfaceConfig GetTotalBytesSent
    std::optional<std::string> statusInfo;    // the connection service's GetStatusInfo
    std::optional<std::string> externalIP;    // the connection service's GetExternalIPAddress
    std::optional<std::string> userName;      // WANPPPConnection GetUserName; never asked of WANIPConnection
};

// The connection states of the IGD's connection services.
enum class GatewayLink {
    Unconfigured,
    Connecting,
    Authenticating,
    Connected,
    PendingDisconnect,
    Disconnecting,
    Disconnected,
    Unknown
};

// What the replies say, checked: every number whole decimal digits within
// its type (the byte counters within 64 bits, whatever width the gateway
// counts in), texts cut and free of control characters.
struct GatewayReading
{
    enum class Fault {
        None,     // everything the report needs was answered
        NoAnswer, // a request the report needs got no reply
        Refused,  // the gateway answered one of them with a SOAP fault
        Garbage,  // a reply that is not what the action returns
    };
    Fault fault = Fault::None;
    std::string faultDetail;                            // printable, for the log: which action, what came
    std::uint64_t rxCounter = 0;                        // bytes, the gateway's counter, 32 or 64 bits wide
    std::uint64_t txCounter = 0;                        // bytes, the gateway's counter, 32 or 64 bits wide
    GatewayLink link = GatewayLink::Unknown;            // NewConnectionStatus
    std::uint32_t uptime = 0;                           // seconds the connection is up, NewUptime
    std::optional<std::array<std::uint8_t, 4>> address; // NewExternalIPAddress; empty: none or unusable
    std::optional<std::string> userName;                // Latin-1, at most 16 bytes, no control characters
};

// Turns one poll's replies into a reading: the whole of what the gateway's
// answers can do to the report, without the network, for tests and the
// fuzzer.
GatewayReading readGatewayAnswers(const GatewayAnswers &answers);

// The first UDN of a root device description, the root device's own,
// unchecked; empty if it has none.
std::optional<std::string> udnOfDescription(const std::string &xml);

// The state word the report shows for a reading (see the manual page).
const char *gatewayStateWord(const GatewayReading &reading);

// The report's words for a gateway the agent cannot use at all.
constexpr const char *noGatewayState = "Kein Gateway";     // none found, or none at the URL
constexpr const char *noAnswerState = "Keine Antwort";     // it stopped answering
constexpr const char *gatewayFaultState = "Gatewayfehler"; // SOAP faults or replies that make no sense

// Carries a gateway's counters into 64-bit totals. Most gateways count in
// 32 bits and wrap; some hand on the kernel's 64-bit count. A counter that
// reads lower than before has wrapped past 2^32 if it was within 32 bits
// and the connection's uptime went on; otherwise (the uptime went back, or
// the counter was beyond 32 bits and cannot have wrapped there) the gateway
// restarted, its counters began anew, and the totals start again from them
// (a new generation), never a negative step nor one of nearly 4 GiB.
class GatewayCounters
{
public:
    struct Totals
    {
        std::uint64_t rx = 0;        // bytes, carried past each wrap seen
        std::uint64_t tx = 0;        // bytes, carried past each wrap seen
        int generation = 1;          // grows by one with each restart of the counters
        bool uptimeWentBack = false; // the connection began anew since the previous reading
    };

    Totals update(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime);
    // Another gateway, or this one after a gap in which anything may have
    // happened: the next reading starts a new generation.
    void restart();

private:
    bool known = false;           // a reading has been taken since the last restart
    bool started = false;         // a reading has ever been taken
    std::uint64_t lastRx = 0;     // the previous reading's counter
    std::uint64_t lastTx = 0;     // the previous reading's counter
    std::uint32_t lastUptime = 0; // seconds, the previous reading's
    Totals totals;                // what the previous reading gave
};

// An IPv4 subnet of one of this machine's interfaces, in host order.
struct Subnet
{
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

// The IPv4 subnets of this machine's interfaces that are up.
std::vector<Subnet> localSubnets();

// Whether a URL is plain http:// to an IPv4 address literal inside one of
// the subnets. A host name is refused: it could resolve anywhere.
bool urlInSubnets(const std::string &url, const std::vector<Subnet> &subnets);

// A gateway's UDN as a state file may hold it: at most 80 of the characters
// UDNs are made of ([A-Za-z0-9:._-]); anything else makes it unusable.
std::optional<std::string> usableUdn(const std::string &udn);
