// The VM test's helper, linked statically so that the virtual machine needs
// no more libraries for it. Two jobs, both independent of the agent's code:
//
//   vmprobe listen PORT COUNT SECONDS
//       receives up to COUNT datagrams on 127.0.0.1:PORT and prints the last
//       one decoded, in the agent's --once text form, so that what was sent
//       is checked with the same rules as what was printed;
//   vmprobe capture LABEL IFNAME
//       asks the kernel what the agent asks (nl80211's family, interface,
//       station and survey; rtnetlink's link and 64-bit statistics) and
//       prints the replies as "@@SEED corpus-KIND NAME HEX" lines, from
//       which tools/vmtest.sh writes fuzzing seeds: the nl80211 replies of
//       one interface as one stream of messages, each rtnetlink reply alone.

#include "probe.h"
#include "statuslayout.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void printDatagram(const Probe::Datagram &d)
{
    std::printf("tag:             %04x\n", unsigned(d.tag));
    std::printf("buildNo:         %" PRIu32 "\n", d.buildNo);
    std::printf("hwRev:           %c\n", d.hwRev);
    std::printf("username:        %s\n", d.username.c_str());
    std::printf("state:           %s\n", d.state.c_str());
    std::printf("uptime:          %" PRIu32 " s\n", d.uptime);
    const char *counters[] = {"totaltxbytes",    "totalrxbytes", "unbilledtxbytes",
                              "unbilledrxbytes", "opentxbytes",  "openrxbytes"};
    for (std::size_t i = 0; i < d.counters.size(); ++i)
        std::printf("%-16s %" PRIu64 "\n", (std::string(counters[i]) + ":").c_str(), d.counters[i]);
    std::printf("currentTxRate:   %" PRIu32 " B/s\n", d.txRate);
    std::printf("currentRxRate:   %" PRIu32 " B/s\n", d.rxRate);
    std::printf("ssid:            %s\n", d.ssid.c_str());
    const auto &b = d.bssid;
    std::printf("bssid:           %02x:%02x:%02x:%02x:%02x:%02x\n", b[0], b[1], b[2], b[3], b[4], b[5]);
    std::printf("channel:         %u\n", d.channel);
    std::printf("rssi:            %d dBm\n", int(d.rssi));
    std::printf("noise:           %d dBm\n", int(d.noise));
    std::printf("rate:            %u kbit/s\n", d.rate);
    std::printf("publicIP:        %s\n", d.publicIP.c_str());
}

int listen(int port, int count, int seconds)
{
    const int fd = Probe::listenOnLoopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "vmprobe: cannot listen on port %d: %s\n", port, std::strerror(errno));
        return 2;
    }
    // One byte more than a datagram, so that a longer one shows as longer.
    std::uint8_t last[StatusLayout::DatagramSize + 1];
    ssize_t lastSize = -1;
    int received = 0;
    pollfd wait {fd, POLLIN, 0};
    const int limit = seconds * 1000;
    while (received < count && ::poll(&wait, 1, limit) == 1) {
        lastSize = ::recv(fd, last, sizeof last, 0);
        if (lastSize < 0)
            break;
        ++received;
    }
    std::printf("datagrams:       %d\n", received);
    if (received == 0)
        return 1;
    std::printf("size:            %zd\n", lastSize);
    if (lastSize != StatusLayout::DatagramSize)
        return 1;
    printDatagram(Probe::decode(last));
    return 0;
}

void printSeed(const char *kind, const std::string &name, const std::uint8_t *bytes, std::size_t size)
{
    std::printf("@@SEED corpus-%s %s ", kind, name.c_str());
    for (std::size_t i = 0; i < size; ++i)
        std::printf("%02x", bytes[i]);
    std::printf("\n");
}

void putAttribute(std::vector<std::uint8_t> &message, std::uint16_t type, const void *data, std::size_t size)
{
    nlattr header {};
    header.nla_len = std::uint16_t(NLA_HDRLEN + size);
    header.nla_type = type;
    const std::size_t at = message.size();
    message.resize(at + NLA_ALIGN(header.nla_len));
    std::memcpy(message.data() + at, &header, sizeof header);
    std::memcpy(message.data() + at + NLA_HDRLEN, data, size);
}

// Sends one request and returns every reply message until the dump's end
// or the answer to a plain request; errors are returned as they came.
std::vector<std::vector<std::uint8_t>> ask(int fd, std::vector<std::uint8_t> request, bool dump)
{
    static std::uint32_t sequence = 0;
    nlmsghdr header {};
    std::memcpy(&header, request.data(), sizeof header);
    header.nlmsg_len = std::uint32_t(request.size());
    header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    header.nlmsg_seq = ++sequence;
    std::memcpy(request.data(), &header, sizeof header);
    std::vector<std::vector<std::uint8_t>> replies;
    if (::send(fd, request.data(), request.size(), 0) < 0)
        return replies;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return replies;
        std::size_t at = 0;
        while (at + NLMSG_HDRLEN <= std::size_t(n)) {
            nlmsghdr reply;
            std::memcpy(&reply, buffer.data() + at, sizeof reply);
            if (reply.nlmsg_len < NLMSG_HDRLEN || at + reply.nlmsg_len > std::size_t(n))
                return replies;
            if (reply.nlmsg_seq == sequence) {
                // The end of a dump too, as the agent reads it.
                replies.emplace_back(buffer.begin() + std::ptrdiff_t(at),
                                     buffer.begin() + std::ptrdiff_t(at + reply.nlmsg_len));
                if (reply.nlmsg_type == NLMSG_DONE || reply.nlmsg_type == NLMSG_ERROR || !dump)
                    return replies;
            }
            at += NLMSG_ALIGN(reply.nlmsg_len);
        }
    }
}

std::vector<std::uint8_t> genericRequest(std::uint16_t family, std::uint8_t command)
{
    std::vector<std::uint8_t> message(NLMSG_HDRLEN + GENL_HDRLEN);
    nlmsghdr header {};
    header.nlmsg_type = family;
    std::memcpy(message.data(), &header, sizeof header);
    genlmsghdr generic {};
    generic.cmd = command;
    generic.version = 1;
    std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    return message;
}

std::vector<std::vector<std::uint8_t>> familyReply(int fd)
{
    auto request = genericRequest(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
    putAttribute(request, CTRL_ATTR_FAMILY_NAME, "nl80211", 8);
    return ask(fd, request, false);
}

int nl80211Family(const std::vector<std::vector<std::uint8_t>> &replies)
{
    for (const auto &reply : replies) {
        std::size_t at = NLMSG_HDRLEN + GENL_HDRLEN;
        while (at + NLA_HDRLEN <= reply.size()) {
            nlattr attribute;
            std::memcpy(&attribute, reply.data() + at, sizeof attribute);
            if (attribute.nla_len < NLA_HDRLEN || at + attribute.nla_len > reply.size())
                break;
            if ((attribute.nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && attribute.nla_len >= NLA_HDRLEN + 2) {
                std::uint16_t id;
                std::memcpy(&id, reply.data() + at + NLA_HDRLEN, sizeof id);
                return id;
            }
            at += NLA_ALIGN(attribute.nla_len);
        }
    }
    return -1;
}

// All replies one after another, as one stream of messages.
void printReplies(const char *kind, const std::string &name, const std::vector<std::vector<std::uint8_t>> &replies)
{
    std::vector<std::uint8_t> stream;
    for (const auto &reply : replies)
        stream.insert(stream.end(), reply.begin(), reply.end());
    printSeed(kind, name, stream.data(), stream.size());
}

int capture(const std::string &label, const char *interface)
{
    const unsigned ifindex = if_nametoindex(interface);
    if (ifindex == 0) {
        std::fprintf(stderr, "vmprobe: no interface %s\n", interface);
        return 2;
    }
    const std::uint32_t index = ifindex;

    const int generic = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    const auto familyReplies = generic < 0 ? std::vector<std::vector<std::uint8_t>>() : familyReply(generic);
    const int family = nl80211Family(familyReplies);
    if (family < 0) {
        std::fprintf(stderr, "vmprobe: nl80211 is not there\n");
        return 2;
    }
    printReplies("nl80211", "vm-ctrl-family", familyReplies);
    const struct
    {
        std::uint8_t command;
        bool dump;
    } questions[] = {
        {NL80211_CMD_GET_INTERFACE, false},
        {NL80211_CMD_GET_STATION, true},
        {NL80211_CMD_GET_SURVEY, true},
        {NL80211_CMD_GET_SCAN, true},
    };
    std::vector<std::vector<std::uint8_t>> replies;
    for (const auto &question : questions) {
        auto request = genericRequest(std::uint16_t(family), question.command);
        putAttribute(request, NL80211_ATTR_IFINDEX, &index, sizeof index);
        const auto answer = ask(generic, request, question.dump);
        replies.insert(replies.end(), answer.begin(), answer.end());
    }
    printReplies("nl80211", "vm-" + label, replies);
    ::close(generic);

    const int route = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    std::vector<std::uint8_t> link(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)));
    nlmsghdr header {};
    header.nlmsg_type = RTM_GETLINK;
    std::memcpy(link.data(), &header, sizeof header);
    ifinfomsg info {};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = int(ifindex);
    std::memcpy(link.data() + NLMSG_HDRLEN, &info, sizeof info);
    printReplies("rtnetlink", "vm-" + label + "-link", ask(route, link, false));

    std::vector<std::uint8_t> stats(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(if_stats_msg)));
    header.nlmsg_type = RTM_GETSTATS;
    std::memcpy(stats.data(), &header, sizeof header);
    if_stats_msg filter {};
    filter.family = AF_UNSPEC;
    filter.ifindex = ifindex;
    filter.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    std::memcpy(stats.data() + NLMSG_HDRLEN, &filter, sizeof filter);
    printReplies("rtnetlink", "vm-" + label + "-stats", ask(route, stats, false));
    ::close(route);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc == 5)
        return listen(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "capture" && argc == 4)
        return capture(argv[2], argv[3]);
    std::fprintf(stderr, "usage: vmprobe listen PORT COUNT SECONDS | vmprobe capture LABEL IFNAME\n");
    return 2;
}
