#include "wifiprobe.h"

#include "genericnetlink.h"
#include "wifilink.h"

#include <cstdint>
#include <linux/nl80211.h>

bool isWifiInterface(int ifindex)
{
    GenericNetlink netlink;
    if (!netlink.open(nullptr))
        return false;
    const int family = netlink.familyId("nl80211");
    if (family < 0)
        return false;
    // nl80211 answers with the interface for any of its own, and with an
    // error (ENODEV) for every other.
    const std::uint32_t index = std::uint32_t(ifindex);
    bool wifi = false;
    netlink.ask(
        std::uint16_t(family), NL80211_CMD_GET_INTERFACE, false, NL80211_ATTR_IFINDEX, &index, sizeof index,
        [&](const std::uint8_t *message, std::size_t size) {
            WifiLink link;
            wifi = readInterfaceMessage(message, size, link);
        },
        nullptr);
    return wifi;
}
