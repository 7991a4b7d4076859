/*
 * Reads one interface's Wi-Fi link by asking nl80211 for the interface, its stations, the channel
 * survey and, if the SSID is still missing, the scan results. ask hands the replies to the reader
 * for its command, and they build up one link in that order, as later readers depend on what
 * earlier ones stored. The socket and family id are kept between calls; a failed question closes
 * the socket, and the next read connects again.
 */
#include "wifireader.h"

#include <cstring>
#include <linux/nl80211.h>

bool WifiReader::connect(std::string *error)
{
    if (netlink.isOpen())
        return true;
    if (!netlink.open(error))
        return false;
    family = netlink.familyId("nl80211");
    if (family < 0) {
        if (error)
            *error = "nl80211 is not available";
        // An open socket counts as connected above, so it must not stay open without a valid
        // family.
        netlink.close();
        return false;
    }
    return true;
}

bool WifiReader::ask(int ifindex, std::uint8_t command, bool dump, WifiLink &link, std::string *error)
{
    const std::uint32_t index = std::uint32_t(ifindex);
    int failure = 0;
    const bool ok = netlink.ask(
        std::uint16_t(family), command, dump, NL80211_ATTR_IFINDEX, &index, sizeof index,
        [&](const std::uint8_t *message, std::size_t size) {
            switch (command) {
            case NL80211_CMD_GET_INTERFACE:
                readInterfaceMessage(message, size, link);
                break;
            case NL80211_CMD_GET_STATION:
                readStationMessage(message, size, link);
                break;
            case NL80211_CMD_GET_SURVEY:
                readSurveyMessage(message, size, link);
                break;
            case NL80211_CMD_GET_SCAN:
                readScanMessage(message, size, link);
                break;
            default:
                break;
            }
        },
        &failure);
    if (!ok && error)
        *error = std::string("nl80211 did not answer: ") + (failure != 0 ? std::strerror(failure) : "no reply");
    return ok;
}

bool WifiReader::read(int ifindex, WifiLink &link, std::string *error)
{
    link = WifiLink();
    if (!connect(error))
        return false;
    // Filled apart from the caller's link, which stays empty if a question fails halfway through.
    WifiLink fresh;
    const bool ok = ask(ifindex, NL80211_CMD_GET_INTERFACE, false, fresh, error) &&
        ask(ifindex, NL80211_CMD_GET_STATION, true, fresh, error) &&
        ask(ifindex, NL80211_CMD_GET_SURVEY, true, fresh, error);
    if (!ok) {
        // A socket left mid-answer would hand the next question old answers.
        netlink.close();
        return false;
    }
    // Only a station whose kernel left its SSID out costs the scan dump. The
    // link is current without it: a failed dump costs the SSID, not the rest.
    if (needsScanSsid(fresh)) {
        // Scanned into a copy, so that a dump that breaks off leaves nothing behind in the link.
        WifiLink scanned = fresh;
        if (ask(ifindex, NL80211_CMD_GET_SCAN, true, scanned, nullptr))
            fresh = scanned;
        else
            netlink.close();
    }
    settleLink(fresh);
    link = fresh;
    return true;
}
