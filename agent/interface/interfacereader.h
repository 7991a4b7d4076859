#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class LinkQuery;

// One reading of a network interface: what its counters and link give the
// shared meter (see CounterSample), and what the Wi-Fi link is asked by.
struct InterfaceSample
{
    std::uint64_t rxBytes = 0; // bytes, the kernel's 64-bit counter
    std::uint64_t txBytes = 0; // bytes, the kernel's 64-bit counter
    bool up = false;           // administratively up (IFF_UP)
    bool carrier = false;      // link detected (on the host: operationally up)
    int ifindex = 0;           // the kernel's index, what nl80211 is asked by
    bool wireless = false;     // nl80211 knows it
    // The device that had the name was removed since the previous reading:
    // this one is new, and all its counters hold is new, even where it got
    // the old one's index back.
    bool replaced = false;
};

// The whole text of a small kernel file such as /proc/net/dev; empty when it
// cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string &path);

// Reads what the agent reports about the host. Without a root folder that is
// the real host: /proc and /sys, and the links from routing netlink, which
// answers for the agent's own network namespace. With one, everything comes
// from /proc and /sys below it: a small fake tree in the tests.
class InterfaceReader
{
public:
    explicit InterfaceReader(std::string root = std::string());
    ~InterfaceReader();

    bool exists(const std::string &interface) const;
    // The interfaces there are, for a message: Wi-Fi ones first, marked
    // "(Wi-Fi)", then the others by name; at most a dozen, then how many
    // more. "none" when there are none.
    std::string interfaceList() const;
    // Empty when the interface is gone or its counters cannot be read.
    std::optional<InterfaceSample> read(const std::string &interface);
    // The first IPv4 address of the interface last read, in network order;
    // empty for a fake tree, whose interfaces the host does not have.
    std::optional<std::array<std::uint8_t, 4>> address();
    // The interface of the default IPv4 route with the lowest metric.
    std::optional<std::string> defaultRouteInterface() const;
    // Whether that route leads through the interface, which is the same
    // at each call (a source's own). On the real host
    // /proc/net/route is read again only after the kernel announced a
    // change of routes (see LinkQuery), so that a reading each second costs
    // nothing more while the routes stand.
    bool defaultRouteThrough(const std::string &interface);
    // Seconds since the host started, 0 if unknown.
    std::uint32_t uptime() const;
    // Changes with every boot; empty if unknown.
    std::string bootId() const;
    // Tells the device that has the name now from every other device that
    // had it or will have it in this boot, whatever their indexes: the
    // kernel numbers each device's folder in /sys anew when it creates the
    // device. Empty where it cannot tell: no such device, or a /sys mounted
    // for another network namespace, whose device of that name is another.
    std::string deviceInstance(const std::string &interface) const;

private:
    std::optional<std::string> readFile(const std::string &path) const;
    std::optional<std::uint64_t> readNumber(const std::string &path, int base = 10) const;
    std::string netPath(const std::string &interface, const char *leaf) const;

    std::optional<InterfaceSample> readSys(const std::string &interface) const;

    std::string root;                 // prefix of /proc and /sys, ends with '/'
    std::unique_ptr<LinkQuery> links; // the real host's links, none for a fake tree
    int wirelessIndex = -1;           // the device whose wireless is known
    bool wireless = false;            // whether nl80211 knows it
    bool routeKnown = false;          // routeThrough holds an answer
    bool routeThrough = false;        // the default route led through the interface asked, when last read
};
