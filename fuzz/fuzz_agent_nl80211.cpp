// The readers of nl80211's replies (GET_INTERFACE, the GET_STATION and
// GET_SURVEY dumps) and of the generic netlink controller's family reply, on
// any bytes taken as a netlink message stream: captured replies, one after
// another in one file, are seeds as they are.
#include "netlinkattributes.h"
#include "wifilink.h"

#include <cstdint>
#include <cstdlib>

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
    return 0;
}
