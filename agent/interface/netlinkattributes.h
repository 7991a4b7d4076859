#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>

// Walks the attributes of one netlink attribute area, each a header of
// length and type followed by its payload, padded to four bytes. A length
// that runs past the area ends the walk: the rest cannot be trusted.
class NetlinkAttributes
{
public:
    NetlinkAttributes(const std::uint8_t *data, std::size_t size)
        : data(data)
        , size(size)
    { }

    // Calls visit(type, payload, length) for each attribute in order.
    template<typename Visit> void forEach(Visit visit) const
    {
        std::size_t at = 0;
        while (at + NLA_HDRLEN <= size) {
            nlattr header;
            std::memcpy(&header, data + at, sizeof header);
            if (header.nla_len < NLA_HDRLEN || at + header.nla_len > size)
                return;
            visit(header.nla_type & NLA_TYPE_MASK, data + at + NLA_HDRLEN, std::size_t(header.nla_len - NLA_HDRLEN));
            at += NLA_ALIGN(header.nla_len);
        }
    }

private:
    const std::uint8_t *data; // first attribute's header
    std::size_t size;         // bytes of the whole area
};

// Calls visit(message, length) for each whole message of a netlink stream:
// one datagram from a netlink socket, or several read one after another.
// Each message is at least its header and lies within the stream; a length
// that does not ends the walk.
template<typename Visit> void forEachMessage(const std::uint8_t *data, std::size_t size, Visit visit)
{
    std::size_t at = 0;
    while (at + NLMSG_HDRLEN <= size) {
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - at)
            return;
        visit(data + at, std::size_t(header.nlmsg_len));
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
}

// The payload as a value of its type, if it is long enough. Payloads are
// only four-byte aligned, so they are copied rather than cast.
template<typename T> bool readAttribute(const std::uint8_t *payload, std::size_t length, T &value)
{
    if (length < sizeof value)
        return false;
    std::memcpy(&value, payload, sizeof value);
    return true;
}
