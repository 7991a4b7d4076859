#include "genericnetlink.h"

#include <cerrno>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The kernel sends a dump in datagrams of at most 32 KiB (more only for a
// reader that asks with a bigger buffer); anything beyond a MiB is no answer.
constexpr std::size_t largestDatagram = std::size_t(1) << 20;

// An errno from an error reply: the kernel sends it negated, from 1 to 4095.
int errnoOf(int negated)
{
    return negated < 0 && negated > -4096 ? -negated : EPROTO;
}

} // namespace

GenericNetlink::~GenericNetlink()
{
    close();
}

bool GenericNetlink::open(std::string *error)
{
    if (fd >= 0)
        return true;
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd < 0) {
        if (error)
            *error = std::string("no generic netlink socket: ") + std::strerror(errno);
        return false;
    }
    // The kernel answers at once; the limit only keeps a lost answer from
    // stopping the reports.
    const timeval limit {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
}

void GenericNetlink::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    buffer = std::vector<std::uint8_t>();
}

int GenericNetlink::familyId(const char *name)
{
    int id = -1;
    int error = 0;
    const bool answered = ask(
        GENL_ID_CTRL, CTRL_CMD_GETFAMILY, false, CTRL_ATTR_FAMILY_NAME, name, std::strlen(name) + 1,
        [&](const std::uint8_t *message, std::size_t size) { id = familyIdOfMessage(message, size); }, &error);
    return answered ? id : -1;
}

bool GenericNetlink::ask(std::uint16_t family, std::uint8_t command, bool dump, std::uint16_t attribute,
                         const void *payload, std::size_t length, const ReplyVisit &visit, int *error)
{
    const auto fail = [error](int why) {
        if (error)
            *error = why;
        return false;
    };
    if (error)
        *error = 0;
    if (fd < 0)
        return fail(0);
    // 0 is what the kernel's own notifications carry.
    if (++sequence == 0)
        sequence = 1;
    const auto request = genericNetlinkRequest(family, std::uint16_t(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0)), sequence,
                                               command, attribute, payload, length);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return fail(errno);
    ReplyProgress progress;
    for (;;) {
        // The datagram's whole length, so that none is read cut short.
        const ssize_t pending = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (pending < 0 && errno == EINTR)
            continue;
        if (pending < 0)
            return fail(errno);
        if (std::size_t(pending) > largestDatagram)
            return fail(EMSGSIZE);
        buffer.resize(std::size_t(pending));
        sockaddr_nl from {};
        socklen_t fromSize = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (std::size_t(n) > buffer.size())
            return fail(EMSGSIZE);
        // Another process may send to this socket's port too: only the
        // kernel's port 0 answers.
        if (fromSize < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)
            continue;
        readReplyDatagram(buffer.data(), std::size_t(n), sequence, dump, visit, progress);
        if (progress.state == ReplyProgress::State::Done)
            return true;
        if (progress.state == ReplyProgress::State::Failed)
            return fail(progress.error);
    }
}

std::vector<std::uint8_t> genericNetlinkRequest(std::uint16_t family, std::uint16_t flags, std::uint32_t sequence,
                                                std::uint8_t command, std::uint16_t attribute, const void *payload,
                                                std::size_t length)
{
    const std::size_t size = NLMSG_HDRLEN + GENL_HDRLEN + NLA_ALIGN(NLA_HDRLEN + length);
    std::vector<std::uint8_t> bytes(size);
    nlmsghdr header {};
    header.nlmsg_len = std::uint32_t(size);
    header.nlmsg_type = family;
    header.nlmsg_flags = flags;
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
    if (length > 0)
        std::memcpy(bytes.data() + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, payload, length);
    return bytes;
}

void readReplyDatagram(const std::uint8_t *data, std::size_t size, std::uint32_t sequence, bool dump,
                       const ReplyVisit &visit, ReplyProgress &progress)
{
    forEachMessage(data, size, [&](const std::uint8_t *message, std::size_t length) {
        nlmsghdr header;
        std::memcpy(&header, message, sizeof header);
        // A request that timed out may still be answered: its messages
        // belong to no one now.
        if (progress.state != ReplyProgress::State::More || header.nlmsg_seq != sequence)
            return;
        if (header.nlmsg_flags & NLM_F_DUMP_INTR)
            progress.interrupted = true;
        if (header.nlmsg_type == NLMSG_ERROR) {
            int negated = 0;
            if (!readAttribute(message + NLMSG_HDRLEN, length - NLMSG_HDRLEN, negated)) {
                progress.state = ReplyProgress::State::Failed;
                progress.error = EPROTO;
            } else if (negated == 0) {
                // An acknowledgement: the request is done.
                progress.state = ReplyProgress::State::Done;
            } else {
                progress.state = ReplyProgress::State::Failed;
                progress.error = errnoOf(negated);
            }
        } else if (header.nlmsg_type == NLMSG_DONE) {
            progress.state = ReplyProgress::State::Done;
        } else if (header.nlmsg_type >= NLMSG_MIN_TYPE) {
            visit(message, length);
            if (!dump)
                progress.state = ReplyProgress::State::Done;
        }
        // Entries read while the dump changed belong to no single moment.
        if (progress.state == ReplyProgress::State::Done && progress.interrupted) {
            progress.state = ReplyProgress::State::Failed;
            progress.error = EAGAIN;
        }
    });
}

bool genericAttributes(const std::uint8_t *message, std::size_t size, std::uint8_t command,
                       NetlinkAttributes &attributes)
{
    nlmsghdr header;
    if (size < NLMSG_HDRLEN + GENL_HDRLEN)
        return false;
    std::memcpy(&header, message, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN || header.nlmsg_len > size)
        return false;
    genlmsghdr genl;
    std::memcpy(&genl, message + NLMSG_HDRLEN, sizeof genl);
    if (genl.cmd != command)
        return false;
    const std::size_t start = NLMSG_HDRLEN + GENL_HDRLEN;
    attributes = NetlinkAttributes(message + start, header.nlmsg_len - start);
    return true;
}

int familyIdOfMessage(const std::uint8_t *message, std::size_t size)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!genericAttributes(message, size, CTRL_CMD_NEWFAMILY, attributes))
        return -1;
    int id = -1;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        std::uint16_t value = 0;
        if (type == CTRL_ATTR_FAMILY_ID && readAttribute(payload, length, value))
            id = value;
    });
    return id;
}
