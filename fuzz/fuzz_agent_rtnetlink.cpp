// The reader of routing netlink datagrams (announcements of links and
// addresses, RTM_GETSTATS answers, errors) on any bytes: a captured datagram
// is a seed as it is. The first four bytes of the input are not the sequence
// asked for: the agent's sequence is that of the first message, so that
// captured answers match.
#include "linkquery.h"

#include <cstdint>
#include <cstring>
#include <linux/netlink.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t sequence = 0;
    if (size >= NLMSG_HDRLEN) {
        nlmsghdr first;
        std::memcpy(&first, data, sizeof first);
        sequence = first.nlmsg_seq;
    }
    readRouteReply(data, size, sequence);
    // Watching index 1 (loopback, in every captured stream) reads the index
    // of each removal announced, whole or cut short.
    readRouteReply(data, size, sequence + 1, 1);
    return 0;
}
