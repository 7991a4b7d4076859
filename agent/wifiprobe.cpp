#include "wifiprobe.h"

#include "netlinkattributes.h"
#include "wifilink.h"

#include <cerrno>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// One request of a header, a generic netlink header and one attribute.
std::vector<std::uint8_t> request(std::uint16_t type, std::uint32_t sequence, std::uint8_t command,
                                  std::uint16_t attribute, const void *payload, std::size_t length)
{
    const std::size_t size = NLMSG_HDRLEN + GENL_HDRLEN + NLA_ALIGN(NLA_HDRLEN + length);
    std::vector<std::uint8_t> bytes(size);
    nlmsghdr header {};
    header.nlmsg_len = std::uint32_t(size);
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = sequence;
    genlmsghdr genl {};
    genl.cmd = command;
    genl.version = 1;
    nlattr attr {};
    attr.nla_len = std::uint16_t(NLA_HDRLEN + length);
    attr.nla_type = attribute;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &genl, sizeof genl);
    std::memcpy(bytes.data() + NLMSG_HDRLEN + GENL_HDRLEN, &attr, sizeof attr);
    std::memcpy(bytes.data() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, payload, length);
    return bytes;
}

// Sends the request and reads until the answer to it: visit(message, size)
// for each of its messages. false without an answer or on an error reply.
template<typename Visit> bool ask(int fd, const std::vector<std::uint8_t> &bytes, std::uint32_t sequence, Visit visit)
{
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return false;
    // nl80211's family reply lists its commands: a few kilobytes.
    std::vector<std::uint8_t> reply(32768);
    for (;;) {
        const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bool answered = false;
        bool ok = false;
        forEachMessage(reply.data(), std::size_t(n), [&](const std::uint8_t *message, std::size_t size) {
            nlmsghdr header;
            std::memcpy(&header, message, sizeof header);
            if (answered || header.nlmsg_seq != sequence)
                return;
            answered = true;
            ok = header.nlmsg_type != NLMSG_ERROR && visit(message, size);
        });
        if (answered)
            return ok;
    }
}

} // namespace

bool isWifiInterface(int ifindex)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd < 0)
        return false;
    // The kernel answers at once; the limit only keeps a lost answer from
    // stopping the reports.
    const timeval limit {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    int family = -1;
    const char name[] = "nl80211";
    const bool known = ask(fd, request(GENL_ID_CTRL, 1, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, name, sizeof name),
                           1, [&](const std::uint8_t *message, std::size_t size) {
                               family = familyIdOfMessage(message, size);
                               return family >= 0;
                           });
    // nl80211 answers with the interface for any of its own, and with an
    // error (ENODEV) for every other.
    const std::uint32_t index = std::uint32_t(ifindex);
    const bool wifi = known &&
        ask(fd,
            request(std::uint16_t(family), 2, NL80211_CMD_GET_INTERFACE, NL80211_ATTR_IFINDEX, &index, sizeof index), 2,
            [](const std::uint8_t *message, std::size_t size) {
                WifiLink link;
                return readInterfaceMessage(message, size, link);
            });
    ::close(fd);
    return wifi;
}
