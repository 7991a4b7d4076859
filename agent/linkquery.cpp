/*
 * Takes an interface's state and byte counters from the kernel over two sockets that are opened on
 * first use and kept until destruction. read gets the flags by ioctl, finds the index for the name
 * and has readCounters ask for the 64-bit counters. Once the kernel refuses that request,
 * statsUnsupported stays set and readings come from the text of /proc/net/dev instead. Sockets,
 * sequence number and cached index carry over between calls without a lock, so an object must not
 * be used from two threads at once.
 */
#include "linkquery.h"

#include "netlinkattributes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A reply holds one rtnl_link_stats64 (200 bytes) and its headers.
constexpr std::size_t replySize = 1024;

} // namespace

LinkQuery::LinkQuery() = default;

LinkQuery::~LinkQuery()
{
    if (netlinkFd >= 0)
        ::close(netlinkFd);
    if (inetFd >= 0)
        ::close(inetFd);
}

// On false, statsUnsupported tells the caller which failure it was: set, the request is not
// understood and the fallback applies; clear, another try may succeed. The sample is written only
// on success.
bool LinkQuery::readCounters(int ifindex, InterfaceSample &sample)
{
    if (netlinkFd < 0) {
        netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (netlinkFd < 0)
            return false;
        // The kernel answers at once; the limit only keeps a lost answer
        // from stopping the reports.
        const timeval limit {1, 0};
        ::setsockopt(netlinkFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // The header takes 16 bytes and if_stats_msg 12, both four-byte aligned, so there is no gap
    // between them and the struct can be sent as it is.
    struct
    {
        nlmsghdr header;
        if_stats_msg stats;
    } request {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETSTATS;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence;
    request.stats.family = AF_UNSPEC;
    request.stats.ifindex = std::uint32_t(ifindex);
    request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlinkFd, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        statsUnsupported = errno == EOPNOTSUPP;
        return false;
    }

    alignas(nlmsghdr) std::uint8_t reply[replySize];
    // Answers to older requests that timed out could still be queued: read
    // until the one for this request.
    for (;;) {
        const ssize_t n = ::recv(netlinkFd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Covers the timeout and other errors as well. The cast keeps the comparison signed;
        // against an unsigned size, -1 would pass as a huge length.
        if (n < ssize_t(NLMSG_HDRLEN))
            return false;
        nlmsghdr header;
        std::memcpy(&header, reply, sizeof header);
        // If request 7 timed out, its late answer is dropped here while request 8 waits for its
        // own.
        if (header.nlmsg_seq != sequence)
            continue;
        const std::size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(if_stats_msg));
        if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= NLMSG_HDRLEN + sizeof(nlmsgerr)) {
            nlmsgerr error;
            std::memcpy(&error, reply + NLMSG_HDRLEN, sizeof error);
            // The kernel reports errors as negative errno values. Others, such as -ENODEV for an
            // index that is gone, leave the flag clear, so read looks the index up again.
            statsUnsupported = error.error == -EOPNOTSUPP || error.error == -EINVAL;
            return false;
        }
        // A length below start would wrap the subtraction that gives the attribute area's size.
        if (header.nlmsg_type != RTM_NEWSTATS || header.nlmsg_len > std::size_t(n) || header.nlmsg_len < start)
            return false;
        bool found = false;
        NetlinkAttributes(reply + start, header.nlmsg_len - start)
            .forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
                rtnl_link_stats64 stats;
                if (type == IFLA_STATS_LINK_64 && readAttribute(payload, length, stats)) {
                    sample.rxBytes = stats.rx_bytes;
                    sample.txBytes = stats.tx_bytes;
                    found = true;
                }
            });
        return found;
    }
}

std::optional<InterfaceSample> LinkQuery::read(const std::string &interface)
{
    // IFNAMSIZ counts the terminating NUL, so the longest name is 15 characters, and the copy
    // below includes the NUL.
    if (interface.empty() || interface.size() >= IFNAMSIZ)
        return std::nullopt;
    if (inetFd < 0)
        inetFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (inetFd < 0)
        return std::nullopt;

    ifreq request {};
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    if (::ioctl(inetFd, SIOCGIFFLAGS, &request) != 0)
        return std::nullopt;

    InterfaceSample sample;
    sample.up = (request.ifr_flags & IFF_UP) != 0;
    // IFF_RUNNING: the kernel's operational state is up, which needs the
    // carrier (and, on Wi-Fi, a completed association).
    sample.carrier = sample.up && (request.ifr_flags & IFF_RUNNING) != 0;

    if (interface != cachedName) {
        cachedName = interface;
        cachedIndex = 0;
    }
    // An interface that was re-created under the same name has a new index;
    // the old one then reads as no device, and is looked up again once.
    if (statsUnsupported)
        return readDevList(interface, sample) ? std::optional<InterfaceSample>(sample) : std::nullopt;
    // If eth0 came back with index 7 in place of 3, the first round asks for 3 and fails, and the
    // second looks up 7. A timeout clears the index too, so one call may wait twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The index is written to the same union as the flags, so up and carrier have to be taken
        // from the request before this.
        if (cachedIndex == 0 && ::ioctl(inetFd, SIOCGIFINDEX, &request) == 0)
            cachedIndex = request.ifr_ifindex;
        if (cachedIndex == 0)
            return std::nullopt;
        sample.ifindex = cachedIndex;
        if (readCounters(cachedIndex, sample))
            return sample;
        if (statsUnsupported)
            return readDevList(interface, sample) ? std::optional<InterfaceSample>(sample) : std::nullopt;
        cachedIndex = 0;
    }
    return std::nullopt;
}

bool LinkQuery::countersFromDevList(const std::string &text, const std::string &interface, InterfaceSample &sample)
{
    // "  eth0: rx_bytes packets errs drop fifo frame compressed multicast
    //  tx_bytes ...": the name right-aligned before a colon, then eight
    // receive columns and the send columns.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(':');
        const std::size_t name = line.find_first_not_of(' ');
        // The two heading lines have no colon and are skipped here. The whole name must match, so
        // eth1 does not find eth10.
        if (colon == std::string::npos || name >= colon || line.compare(name, colon - name, interface) != 0 ||
            colon - name != interface.size())
            continue;
        unsigned long long rx = 0, tx = 0, skip = 0;
        // Column one is the received bytes and column nine the sent bytes; the seven between go to
        // skip. "1500 10 0 0 0 0 0 0 900" gives 1500 and 900.
        if (std::sscanf(line.c_str() + colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu", &rx, &skip, &skip,
                        &skip, &skip, &skip, &skip, &skip, &tx) != 9)
            return false;
        sample.rxBytes = rx;
        sample.txBytes = tx;
        return true;
    }
    return false;
}

bool LinkQuery::readDevList(const std::string &interface, InterfaceSample &sample)
{
    const int fd = ::open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // A read may end in the middle of a line, so the pieces are joined before they are parsed.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    return countersFromDevList(text, interface, sample);
}
