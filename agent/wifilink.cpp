#include "wifilink.h"

#include "netlinkattributes.h"

#include <algorithm>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

namespace {

template<typename T> bool read(const std::uint8_t *payload, std::size_t length, T &value)
{
    if (length < sizeof value)
        return false;
    std::memcpy(&value, payload, sizeof value);
    return true;
}

// The attribute area of a generic netlink message with the given command.
bool attributesOf(const std::uint8_t *message, std::size_t size, std::uint8_t command, NetlinkAttributes &attributes)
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

} // namespace

bool readInterfaceMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!attributesOf(message, size, NL80211_CMD_NEW_INTERFACE, attributes))
        return false;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        std::uint32_t frequency = 0;
        std::uint32_t mode = 0;
        if (type == NL80211_ATTR_SSID)
            link.ssid.assign(reinterpret_cast<const char *>(payload), std::min<std::size_t>(length, 32));
        else if (type == NL80211_ATTR_WIPHY_FREQ && readAttribute(payload, length, frequency))
            link.frequency = int(frequency);
        else if (type == NL80211_ATTR_IFTYPE && readAttribute(payload, length, mode))
            link.station = mode == NL80211_IFTYPE_STATION || mode == NL80211_IFTYPE_P2P_CLIENT;
        else if (type == NL80211_ATTR_MAC && length >= link.ownAddress.size())
            std::copy(payload, payload + link.ownAddress.size(), link.ownAddress.begin());
    });
    return true;
}

bool readStationMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!attributesOf(message, size, NL80211_CMD_NEW_STATION, attributes))
        return false;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        if (type == NL80211_ATTR_MAC && length >= link.bssid.size()) {
            std::copy(payload, payload + link.bssid.size(), link.bssid.begin());
        } else if (type == NL80211_ATTR_STA_INFO) {
            NetlinkAttributes(payload, length).forEach([&](int info, const std::uint8_t *p, std::size_t n) {
                std::int8_t signal = 0;
                if (info == NL80211_STA_INFO_SIGNAL && readAttribute(p, n, signal)) {
                    link.signal = signal; // NOLINT(bugprone-signed-char-misuse): dBm are signed
                } else if (info == NL80211_STA_INFO_TX_BITRATE) {
                    // The 32-bit rate is there for rates above 6.5 Gbit/s;
                    // prefer it whenever the kernel sends it.
                    std::uint32_t wide = 0;
                    std::uint16_t narrow = 0;
                    NetlinkAttributes(p, n).forEach([&](int rate, const std::uint8_t *q, std::size_t m) {
                        if (rate == NL80211_RATE_INFO_BITRATE32)
                            readAttribute(q, m, wide);
                        else if (rate == NL80211_RATE_INFO_BITRATE)
                            readAttribute(q, m, narrow);
                    });
                    link.bitrate = wide ? wide : narrow;
                }
            });
        }
    });
    return true;
}

bool readSurveyMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!attributesOf(message, size, NL80211_CMD_NEW_SURVEY_RESULTS, attributes))
        return false;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        if (type != NL80211_ATTR_SURVEY_INFO)
            return;
        bool inUse = false;
        bool haveNoise = false;
        std::int8_t noise = 0;
        NetlinkAttributes(payload, length).forEach([&](int info, const std::uint8_t *p, std::size_t n) {
            if (info == NL80211_SURVEY_INFO_IN_USE)
                inUse = true;
            else if (info == NL80211_SURVEY_INFO_NOISE)
                haveNoise = readAttribute(p, n, noise);
        });
        if (inUse && haveNoise)
            link.noise = noise; // NOLINT(bugprone-signed-char-misuse): dBm are signed
    });
    return true;
}

int channelOf(int frequency)
{
    if (frequency == 2484)
        return 14;
    if (frequency >= 2412 && frequency < 2484)
        return (frequency - 2407) / 5;
    if (frequency >= 5000 && frequency <= 5925)
        return (frequency - 5000) / 5;
    if (frequency > 5950 && frequency <= 7125)
        return (frequency - 5950) / 5;
    return 0;
}

std::uint8_t rateByte(std::uint32_t bitrate)
{
    // 100 kbit/s units to 500 kbit/s units: divide by five, to the nearest.
    const std::uint64_t steps = (std::uint64_t(bitrate) + 2) / 5;
    return std::uint8_t(std::min<std::uint64_t>(steps, 255));
}
