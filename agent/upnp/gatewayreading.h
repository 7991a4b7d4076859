#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The SOAP replies of one poll of a UPnP Internet gateway, as they came: the
// XML bodies, untrusted. An empty one is a request that got no reply at all
// (no connection, a timeout, a broken HTTP answer), or one not asked.
struct GatewayAnswers
{
    std::optional<std::string> bytesReceived; // WANCommonInterfaceConfig GetTotalBytesReceived
    std::optional<std::string> bytesSent;     // WANCommonInterfaceConfig GetTotalBytesSent
    // WANCommonInterfaceConfig GetAddonInfos, AVM's: 64-bit totals and the
    // gateway's own byte rates; where it answers with them, the two
    // requests above need not be asked.
    std::optional<std::string> addonInfos;
    // WANCommonInterfaceConfig GetCommonLinkProperties: the link's maximum
    // bit rates; asked now and then, as they seldom change.
    std::optional<std::string> linkProperties;
    std::optional<std::string> statusInfo; // the connection service's GetStatusInfo
    std::optional<std::string> externalIP; // the connection service's GetExternalIPAddress
    std::optional<std::string> userName;   // WANPPPConnection GetUserName; never asked of WANIPConnection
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
    bool wideTotals = false;                            // the counters are 64-bit totals (GetAddonInfos)
    std::uint64_t linkRxLimit = 0;                      // bytes per second the link can receive at most; 0: unknown
    std::uint64_t linkTxLimit = 0;                      // bytes per second the link can send at most; 0: unknown
    std::optional<std::uint32_t> gatewayRxRate;         // bytes per second, the gateway's own rate (GetAddonInfos)
    std::optional<std::uint32_t> gatewayTxRate;         // bytes per second, the gateway's own rate (GetAddonInfos)
};

// Turns one poll's replies into a reading: the whole of what the gateway's
// answers can do to the report, without the network, for tests and the
// fuzzer. statusAgeNanoseconds: how long ago the status reply was asked
// (GatewayPoll::statusAgeNanoseconds), which a connected link's uptime is
// carried forward by.
GatewayReading readGatewayAnswers(const GatewayAnswers &answers, std::int64_t statusAgeNanoseconds = 0);

// The first UDN of a root device description, the root device's own,
// unchecked; empty if it has none.
std::optional<std::string> udnOfDescription(const std::string &xml);

// What names the box beside its UDN, which firmwares share: the
// manufacturer, model name, model number and serial number its
// description gives first (the root device's), unchecked; empty where it
// gives none.
std::string identityOfDescription(const std::string &xml);

// The state word the report shows for a reading (see the manual page).
const char *gatewayStateWord(const GatewayReading &reading);

// A gateway's UDN as a state file may hold it: at most 80 of the characters
// UDNs are made of ([A-Za-z0-9:._-]); anything else makes it unusable.
std::optional<std::string> usableUdn(const std::string &udn);
