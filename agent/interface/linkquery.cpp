#include "linkquery.h"

#include "netlinkattributes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A reply holds one rtnl_link_stats64 (200 bytes) and its headers.
constexpr std::size_t replySize = 1024;

// The index an RTM_DELLINK message names, 0 if it is too short to tell. Its
// ifinfomsg comes first, so a message cut short still has it.
int removedIndex(const std::uint8_t *message, std::size_t size)
{
    ifinfomsg info {};
    if (size < NLMSG_HDRLEN + sizeof info)
        return 0;
    std::memcpy(&info, message + NLMSG_HDRLEN, sizeof info);
    return info.ifi_index;
}

} // namespace

LinkQuery::LinkQuery() = default;

LinkQuery::~LinkQuery()
{
    if (netlinkFd >= 0)
        ::close(netlinkFd);
    if (inetFd >= 0)
        ::close(inetFd);
}

bool LinkQuery::openNetlink()
{
    netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlinkFd < 0)
        return false;
    // The kernel answers at once; the limit only keeps a lost answer from
    // stopping the reports.
    const timeval limit {1, 0};
    ::setsockopt(netlinkFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Without the announcements (a kernel or sandbox that refuses them) the
    // flags and the address are asked with every reading, as they change
    // unseen.
    sockaddr_nl groups {};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    announced = ::bind(netlinkFd, reinterpret_cast<sockaddr *>(&groups), sizeof groups) == 0;
    flagsStale = true;
    addressStale = true;
    routesStale = true;
    return true;
}

bool LinkQuery::readCounters(int ifindex, InterfaceSample &sample)
{
    if (netlinkFd < 0 && !openNetlink())
        return false;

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
        // An announcement longer than the buffer arrives cut short, which
        // leaves its type readable: all that is needed of it.
        const ssize_t n = ::recv(netlinkFd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            // Announcements were lost while the queue was full.
            flagsStale = true;
            addressStale = true;
            indexStale = true;
            routesStale = true;
            continue;
        }
        if (n < 0)
            return false;
        const RouteReply answer = readRouteReply(reply, std::size_t(n), sequence, ifindex);
        flagsStale = flagsStale || answer.linksChanged;
        addressStale = addressStale || answer.addressChanged;
        routesStale = routesStale || answer.routesChanged;
        // A rename is announced as a changed link: the name may now lead
        // elsewhere, which read() checks before it trusts the counters.
        indexStale = indexStale || answer.linksChanged;
        // The device was removed before the kernel answered: an answer for
        // its index now comes from one created anew with that index.
        removed = removed || answer.watchedRemoved;
        if (!answer.answered)
            continue;
        if (answer.error != 0) {
            statsUnsupported = answer.error == -EOPNOTSUPP || answer.error == -EINVAL;
            return false;
        }
        if (!answer.counted)
            return false;
        sample.rxBytes = answer.rxBytes;
        sample.txBytes = answer.txBytes;
        return true;
    }
}

RouteReply readRouteReply(const std::uint8_t *stream, std::size_t size, std::uint32_t sequence, int watchedIndex)
{
    RouteReply reply;
    // An announcement longer than the buffer arrives cut short, which leaves
    // its type readable: all that is needed of it.
    if (size >= NLMSG_HDRLEN) {
        nlmsghdr first;
        std::memcpy(&first, stream, sizeof first);
        if (first.nlmsg_len > size && first.nlmsg_seq != sequence) {
            reply.linksChanged = first.nlmsg_type == RTM_NEWLINK || first.nlmsg_type == RTM_DELLINK;
            reply.addressChanged = first.nlmsg_type == RTM_NEWADDR || first.nlmsg_type == RTM_DELADDR;
            reply.routesChanged = first.nlmsg_type == RTM_NEWROUTE || first.nlmsg_type == RTM_DELROUTE;
            reply.watchedRemoved =
                first.nlmsg_type == RTM_DELLINK && removedIndex(stream, size) == watchedIndex && watchedIndex != 0;
            return reply;
        }
    }
    forEachMessage(stream, size, [&](const std::uint8_t *message, std::size_t length) {
        nlmsghdr header;
        std::memcpy(&header, message, sizeof header);
        // Any link's or address's change, not only this interface's: they
        // are rare, and a link re-created under the name has a new index.
        if (header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) {
            reply.linksChanged = true;
            if (header.nlmsg_type == RTM_DELLINK && watchedIndex != 0 && removedIndex(message, length) == watchedIndex)
                reply.watchedRemoved = true;
            return;
        }
        if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) {
            reply.addressChanged = true;
            return;
        }
        if (header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE) {
            reply.routesChanged = true;
            return;
        }
        if (header.nlmsg_seq != sequence || reply.answered)
            return;
        reply.answered = true;
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr error {};
            if (length >= NLMSG_HDRLEN + sizeof error) {
                std::memcpy(&error, message + NLMSG_HDRLEN, sizeof error);
                reply.error = error.error;
            }
            if (reply.error == 0)
                reply.error = -EPROTO; // an acknowledgement carries no counters
            return;
        }
        const std::size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(if_stats_msg));
        if (header.nlmsg_type != RTM_NEWSTATS || length < start)
            return;
        NetlinkAttributes(message + start, length - start)
            .forEach([&](int type, const std::uint8_t *payload, std::size_t bytes) {
                rtnl_link_stats64 stats;
                if (type == IFLA_STATS_LINK_64 && readAttribute(payload, bytes, stats)) {
                    reply.rxBytes = stats.rx_bytes;
                    reply.txBytes = stats.tx_bytes;
                    reply.counted = true;
                }
            });
    });
    return reply;
}

std::optional<InterfaceSample> LinkQuery::read(const std::string &interface)
{
    if (interface.empty() || interface.size() >= IFNAMSIZ)
        return std::nullopt;
    if (inetFd < 0)
        inetFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (inetFd < 0)
        return std::nullopt;

    ifreq request {};
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    if (interface != cachedName) {
        cachedName = interface;
        cachedIndex = 0;
        removed = false;
        flagsStale = true;
        addressStale = true;
    }
    // The index behind the name, looked up when a link changed (and with
    // every reading where the kernel's announcements are not heard).
    const auto lookUpIndex = [&] {
        indexStale = false;
        const int index = ::ioctl(inetFd, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
        if (index != cachedIndex) {
            // Another device, or none: the flags and the address cached are
            // the old one's.
            cachedIndex = index;
            flagsStale = true;
            addressStale = true;
        }
    };

    InterfaceSample sample;
    bool counted = false;
    if (!statsUnsupported) {
        // A rename or re-creation announced while the counters were asked
        // means the answer may be for a device that no longer has the name:
        // the name is looked up again and, if it leads elsewhere, asked
        // again. Bounded, as links could change without end.
        for (int attempt = 0; attempt < 3 && !counted && !statsUnsupported; ++attempt) {
            if (cachedIndex == 0 || indexStale || !announced)
                lookUpIndex();
            if (cachedIndex == 0)
                break; // no device has the name
            const int asked = cachedIndex;
            counted = readCounters(asked, sample);
            if (!counted) {
                // The device of that index is gone: look the name up anew.
                if (!statsUnsupported)
                    indexStale = true;
                continue;
            }
            if (indexStale) {
                lookUpIndex();
                counted = cachedIndex == asked;
            }
        }
    }
    if (statsUnsupported) {
        lookUpIndex();
        counted = cachedIndex != 0 && readDevList(interface, sample);
    }
    if (!counted)
        return std::nullopt;
    sample.ifindex = cachedIndex;
    sample.replaced = removed;
    removed = false;

    // The counters above took in every announcement queued until their
    // answer, so the cached flags are as current as a fresh ioctl would be.
    if (flagsStale || !announced || statsUnsupported) {
        if (::ioctl(inetFd, SIOCGIFFLAGS, &request) != 0)
            return std::nullopt;
        cachedFlags = request.ifr_flags;
        flagsStale = false;
    }
    sample.up = (cachedFlags & IFF_UP) != 0;
    // IFF_RUNNING: the kernel's operational state is up, which needs the
    // carrier (and, on Wi-Fi, a completed association).
    sample.carrier = sample.up && (cachedFlags & IFF_RUNNING) != 0;
    return sample;
}

std::array<std::uint8_t, 4> LinkQuery::address()
{
    if (!addressStale && announced && !statsUnsupported)
        return cachedAddress;
    // SIOCGIFADDR answers with the interface's primary IPv4 address in one
    // call, where getifaddrs() would dump every address of the host.
    cachedAddress = {};
    ifreq request {};
    std::memcpy(request.ifr_name, cachedName.c_str(), std::min(cachedName.size() + 1, std::size_t(IFNAMSIZ)));
    if (inetFd >= 0 && !cachedName.empty() && ::ioctl(inetFd, SIOCGIFADDR, &request) == 0) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&request.ifr_addr);
        std::memcpy(cachedAddress.data(), &ipv4->sin_addr.s_addr, 4);
    }
    addressStale = false;
    return cachedAddress;
}

bool LinkQuery::takeRoutesChanged()
{
    const bool changed = routesStale || !announced || statsUnsupported;
    routesStale = false;
    return changed;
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
        if (colon == std::string::npos || name >= colon || line.compare(name, colon - name, interface) != 0 ||
            colon - name != interface.size())
            continue;
        unsigned long long rx = 0, tx = 0, skip = 0;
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
    const std::optional<std::string> text = readWholeFile("/proc/net/dev");
    return text && countersFromDevList(*text, interface, sample);
}
