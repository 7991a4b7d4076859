// The readers of nl80211's replies (GET_INTERFACE, the GET_STATION,
// GET_SURVEY and GET_SCAN dumps) and of the generic netlink controller's
// family reply, on
// any bytes taken as a netlink message stream: captured replies, one after
// another in one file, are seeds as they are. The same bytes go through the
// reading of an answer as the socket gets it, as one datagram and as one
// datagram per message, for a request and for a dump, and the replies it
// hands on are read as the agent reads them.
#include "genericnetlink.h"
#include "netlinkattributes.h"
#include "wifilink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void answer(const std::uint8_t *data, std::size_t size, bool dump, bool split)
{
    // The sequence number of the first message is the one asked for.
    std::uint32_t sequence = 0;
    if (size >= NLMSG_HDRLEN) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        sequence = header.nlmsg_seq;
    }
    WifiLink link;
    ReplyProgress progress;
    const ReplyVisit visit = [&](const std::uint8_t *message, std::size_t length) {
        readInterfaceMessage(message, length, link);
        readStationMessage(message, length, link);
        readSurveyMessage(message, length, link);
        readScanMessage(message, length, link);
    };
    if (split)
        forEachMessage(data, size, [&](const std::uint8_t *message, std::size_t length) {
            if (progress.state == ReplyProgress::State::More)
                readReplyDatagram(message, length, sequence, dump, visit, progress);
        });
    else
        readReplyDatagram(data, size, sequence, dump, visit, progress);
    settleLink(link);
    // A failed answer says why; one that succeeded has no error.
    if ((progress.state == ReplyProgress::State::Failed) != (progress.error != 0))
        std::abort();
    if (link.ssid.size() > 32 || link.clients < 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    WifiLink link;
    readNl80211Stream(data, size, link);
    // What the report is built from stays within what it can hold.
    if (link.ssid.size() > 32 || link.clients < 0)
        std::abort();
    channelOf(link.frequency);
    rateByte(link.bitrate);
    forEachMessage(data, size,
                   [](const std::uint8_t *message, std::size_t length) { familyIdOfMessage(message, length); });
    answer(data, size, false, false);
    answer(data, size, true, false);
    answer(data, size, true, true);
    return 0;
}
