#include "linkquery.h"

#include "netlinkattributes.h"

#include <cerrno>
#include <cstring>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

LinkQuery::LinkQuery()
    : buffer(new std::uint8_t[bufferSize])
{ }

LinkQuery::~LinkQuery()
{
    if (socketFd >= 0)
        ::close(socketFd);
}

bool LinkQuery::readLinkMessage(const std::uint8_t *message, std::size_t size, InterfaceSample &sample)
{
    nlmsghdr header;
    if (size < NLMSG_HDRLEN + sizeof(ifinfomsg))
        return false;
    std::memcpy(&header, message, sizeof header);
    if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len > size ||
        header.nlmsg_len < NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)))
        return false;
    ifinfomsg info;
    std::memcpy(&info, message + NLMSG_HDRLEN, sizeof info);
    sample = InterfaceSample();
    sample.ifindex = info.ifi_index;
    sample.up = (info.ifi_flags & IFF_UP) != 0;
    bool haveStats = false;
    const std::size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    NetlinkAttributes(message + start, header.nlmsg_len - start)
        .forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
            rtnl_link_stats64 stats;
            std::uint8_t carrier = 0;
            if (type == IFLA_STATS64 && readAttribute(payload, length, stats)) {
                sample.rxBytes = stats.rx_bytes;
                sample.txBytes = stats.tx_bytes;
                haveStats = true;
            } else if (type == IFLA_CARRIER && readAttribute(payload, length, carrier)) {
                sample.carrier = carrier != 0;
            }
        });
    sample.carrier = sample.carrier && sample.up;
    return haveStats;
}

std::optional<InterfaceSample> LinkQuery::read(const std::string &interface)
{
    if (interface.empty() || interface.size() >= IFNAMSIZ)
        return std::nullopt;
    if (socketFd < 0) {
        socketFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (socketFd < 0)
            return std::nullopt;
        // The kernel answers at once; the limit only keeps a lost answer
        // from stopping the reports.
        const timeval limit {1, 0};
        ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    struct
    {
        nlmsghdr header;
        ifinfomsg info;
        char attributes[RTA_SPACE(IFNAMSIZ)];
    } request {};
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence;
    request.info.ifi_family = AF_UNSPEC;
    auto *name = reinterpret_cast<rtattr *>(request.attributes);
    name->rta_type = IFLA_IFNAME;
    name->rta_len = std::uint16_t(RTA_LENGTH(interface.size() + 1));
    std::memcpy(RTA_DATA(name), interface.c_str(), interface.size() + 1);
    request.header.nlmsg_len = std::uint32_t(NLMSG_LENGTH(sizeof request.info) + RTA_ALIGN(name->rta_len));

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socketFd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    // Answers to older requests that timed out could still be queued: read
    // until the one for this request.
    for (;;) {
        // MSG_PEEK with MSG_TRUNC tells the whole size without taking the
        // message, so a reply larger than the buffer is read whole.
        const ssize_t size = ::recv(socketFd, buffer.get(), bufferSize, MSG_PEEK | MSG_TRUNC);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return std::nullopt;
        if (std::size_t(size) > bufferSize) {
            bufferSize = std::size_t(size);
            buffer.reset(new std::uint8_t[bufferSize]);
        }
        const ssize_t n = ::recv(socketFd, buffer.get(), bufferSize, 0);
        if (n <= 0)
            return std::nullopt;
        for (std::size_t at = 0; at + NLMSG_HDRLEN <= std::size_t(n);) {
            nlmsghdr header;
            std::memcpy(&header, buffer.get() + at, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || at + header.nlmsg_len > std::size_t(n))
                break;
            if (header.nlmsg_seq == sequence) {
                InterfaceSample sample;
                if (header.nlmsg_type == NLMSG_ERROR || !readLinkMessage(buffer.get() + at, header.nlmsg_len, sample))
                    return std::nullopt;
                return sample;
            }
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}
