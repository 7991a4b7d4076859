#pragma once

#include "interfacereader.h"

#include <memory>
#include <optional>
#include <string>

// Reads an interface's counters and link state from the kernel for the
// network namespace the agent runs in, whatever /sys was mounted for. Each
// reading is cheap on purpose, as it is taken every second for as long as
// the host runs: the link flags by one ioctl, the 64-bit counters by one
// RTM_GETSTATS request that asks for them alone (Linux 4.7 and later).
class LinkQuery
{
public:
    LinkQuery();
    ~LinkQuery();
    LinkQuery(const LinkQuery &) = delete;
    LinkQuery &operator=(const LinkQuery &) = delete;

    // Empty when the interface does not exist or the kernel did not answer.
    // wireless is left for the caller.
    std::optional<InterfaceSample> read(const std::string &interface);

    // The interface's byte counters from the text of /proc/net/dev, where
    // RTM_GETSTATS is not understood: kernels before 4.7, and qemu's user
    // mode emulation, which is how a cross-built agent is tried out.
    static bool countersFromDevList(const std::string &text, const std::string &interface, InterfaceSample &sample);

private:
    bool readCounters(int ifindex, InterfaceSample &sample);
    bool readDevList(const std::string &interface, InterfaceSample &sample);

    int netlinkFd = -1;            // NETLINK_ROUTE socket, or -1 until opened
    int inetFd = -1;               // for the interface ioctls, or -1 until opened
    std::uint32_t sequence = 0;    // of the newest request
    std::string cachedName;        // the interface whose index is cached
    int cachedIndex = 0;           // its index, 0 when it must be looked up
    bool statsUnsupported = false; // RTM_GETSTATS was refused: read /proc/net/dev
};
