#pragma once

#include "interfacereader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What one datagram from the routing netlink socket said: a stream of
// announcements and, maybe, the answer to the request of this sequence.
struct RouteReply
{
    bool linksChanged = false;   // a link was announced new, changed or gone
    bool watchedRemoved = false; // the link of the watched index was announced gone
    bool addressChanged = false; // an IPv4 address was announced
    bool routesChanged = false;  // an IPv4 route was announced new or gone
    bool answered = false;       // the request's answer is among the messages
    int error = 0;               // its negative errno, if it was an error
    bool counted = false;        // it carried the 64-bit counters
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
};
RouteReply readRouteReply(const std::uint8_t *stream, std::size_t size, std::uint32_t sequence, int watchedIndex = 0);

// Reads an interface's counters, link state and address from the kernel for
// the network namespace the agent runs in, whatever /sys was mounted for.
// Each reading is cheap on purpose, as it is taken every second for as long
// as the host runs: the 64-bit counters by one RTM_GETSTATS request that asks
// for them alone (Linux 4.7 and later). The link flags and the address change
// seldom, so they are asked by ioctl only after the kernel announced a change
// of links, IPv4 addresses or IPv4 routes on the same netlink socket; the announcements
// wait there and are read with the next counters.
class LinkQuery
{
public:
    LinkQuery();
    ~LinkQuery();
    LinkQuery(const LinkQuery &) = delete;
    LinkQuery &operator=(const LinkQuery &) = delete;

    // Empty when the interface does not exist or the kernel did not answer.
    // Counters and flags are always those of the device that has the name
    // now: after a rename the index behind the name is looked up again, so
    // a device renamed away is no longer read, and one that took the name
    // is read from its own index. wireless is left for the caller.
    std::optional<InterfaceSample> read(const std::string &interface);
    // The first IPv4 address of the interface last read, zeros without one.
    std::array<std::uint8_t, 4> address();
    // Whether the routes may have changed since this was last asked: a
    // route was announced since, or the announcements are not heard.
    bool takeRoutesChanged();

    // The interface's byte counters from the text of /proc/net/dev, where
    // RTM_GETSTATS is not understood: kernels before 4.7, and qemu's user
    // mode emulation, which is how a cross-built agent is tried out.
    static bool countersFromDevList(const std::string &text, const std::string &interface, InterfaceSample &sample);

private:
    bool openNetlink();
    bool readCounters(int ifindex, InterfaceSample &sample);
    bool readDevList(const std::string &interface, InterfaceSample &sample);

    int netlinkFd = -1;                           // NETLINK_ROUTE socket, or -1 until opened
    int inetFd = -1;                              // for the interface ioctls, or -1 until opened
    std::uint32_t sequence = 0;                   // of the newest request
    std::string cachedName;                       // the interface whose index is cached
    int cachedIndex = 0;                          // its index, 0 when it must be looked up
    bool indexStale = true;                       // a link changed: does the name still lead to cachedIndex?
    bool removed = false;                         // cachedIndex's device was removed since the last sample
    bool statsUnsupported = false;                // RTM_GETSTATS was refused: read /proc/net/dev
    bool announced = false;                       // the socket hears link and address changes
    bool flagsStale = true;                       // cachedFlags must be asked again
    bool addressStale = true;                     // cachedAddress must be asked again
    bool routesStale = true;                      // a route was announced since takeRoutesChanged()
    short cachedFlags = 0;                        // IFF_* of the interface when last asked
    std::array<std::uint8_t, 4> cachedAddress {}; // network order, zeros for none
};
