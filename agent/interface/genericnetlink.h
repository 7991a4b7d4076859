#pragma once

#include "netlinkattributes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called with each message of a reply: its header, generic netlink header
// and attributes, at most size bytes, all within what was received.
using ReplyVisit = std::function<void(const std::uint8_t *message, std::size_t size)>;

// A generic netlink socket to the kernel, spoken plainly: one request of a
// single attribute, then every message of its answer, a dump included. The
// kernel is the only peer it listens to.
class GenericNetlink
{
public:
    GenericNetlink() = default;
    ~GenericNetlink();
    GenericNetlink(const GenericNetlink &) = delete;
    GenericNetlink &operator=(const GenericNetlink &) = delete;

    // Opens the socket if it is not open; false with a reason if it cannot be.
    bool open(std::string *error);
    bool isOpen() const { return fd >= 0; }
    // A socket left mid-answer would hand the next request old messages.
    void close();

    // The id of the family of that name from the controller, -1 if the
    // kernel has none (nl80211 without cfg80211 loaded) or did not answer.
    int familyId(const char *name);

    // Sends the request and reads its whole answer, visit(message, size) for
    // each message of it; a dump ends at its NLMSG_DONE. false on an error
    // reply, a lost or truncated answer or an interrupted dump, with the
    // errno in *error (0 for no answer at all).
    bool ask(std::uint16_t family, std::uint8_t command, bool dump, std::uint16_t attribute, const void *payload,
             std::size_t length, const ReplyVisit &visit, int *error);

private:
    int fd = -1;                      // the socket, -1 while closed
    std::uint32_t sequence = 0;       // of the last request
    std::vector<std::uint8_t> buffer; // one datagram of an answer
};

// One request: a netlink header, a generic netlink header (version 1) and one
// attribute of the given payload.
std::vector<std::uint8_t> genericNetlinkRequest(std::uint16_t family, std::uint16_t flags, std::uint32_t sequence,
                                                std::uint8_t command, std::uint16_t attribute, const void *payload,
                                                std::size_t length);

// How far an answer is after one more of its datagrams.
struct ReplyProgress
{
    enum class State { More, Done, Failed };
    State state = State::More;
    int error = 0;            // the errno of a failed answer, 0 if it ended unanswered
    bool interrupted = false; // a dump changed while it was read: its entries do not fit together
};

// Reads one datagram from the kernel as part of the answer to the request of
// that sequence number: visit for each of its replies, messages of other
// requests skipped. A request without a dump is answered by its first reply
// or an error; a dump by NLMSG_DONE or an error. What the datagram holds
// beyond a whole message's bounds is not read.
void readReplyDatagram(const std::uint8_t *data, std::size_t size, std::uint32_t sequence, bool dump,
                       const ReplyVisit &visit, ReplyProgress &progress);

// The attribute area of a whole generic netlink message with that command;
// false if the bytes are not one.
bool genericAttributes(const std::uint8_t *message, std::size_t size, std::uint8_t command,
                       NetlinkAttributes &attributes);

// The generic netlink family id from a CTRL_CMD_NEWFAMILY reply, -1 if the
// message is not one or carries none.
int familyIdOfMessage(const std::uint8_t *message, std::size_t size);
