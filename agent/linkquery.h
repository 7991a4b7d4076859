#pragma once

#include "interfacereader.h"

#include <memory>
#include <optional>
#include <string>

// Reads an interface's counters and link state from the kernel's routing
// netlink (RTM_GETLINK with IFLA_STATS64): the network namespace the agent
// runs in, whatever /sys was mounted for, in one request per reading.
class LinkQuery
{
public:
    LinkQuery();
    ~LinkQuery();
    LinkQuery(const LinkQuery &) = delete;
    LinkQuery &operator=(const LinkQuery &) = delete;

    // Empty when the interface does not exist or the kernel did not answer.
    std::optional<InterfaceSample> read(const std::string &interface);

    // Reads one RTM_NEWLINK message into the sample; false if it is not one.
    static bool readLinkMessage(const std::uint8_t *message, std::size_t size, InterfaceSample &sample);

private:
    int socketFd = -1;          // NETLINK_ROUTE socket, or -1 until opened
    std::uint32_t sequence = 0; // of the newest request
    // One reply: 2 to 3 KiB for a typical link, more with many virtual
    // functions, when the buffer grows. Left uninitialised: the kernel fills it.
    std::size_t bufferSize = 8192; // bytes
    std::unique_ptr<std::uint8_t[]> buffer;
};
