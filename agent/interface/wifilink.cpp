/*
 * Decodes nl80211 replies into a WifiLink, one netlink message at a time. Each reader checks the
 * message's command, walks its attributes, nested areas from inside the callback, and writes what
 * it finds into the link it is given. The interface's reply supplies the mode and frequency that
 * the station and survey readers branch on, and the station's reply the BSSID that the scan reader
 * matches. settleLink runs last and blanks or rewrites fields by mode. readNl80211Stream drives
 * that order over a whole stream; channelOf and rateByte only convert numbers.
 */
#include "wifilink.h"

#include "genericnetlink.h"
#include "netlinkattributes.h"

#include <algorithm>
#include <cstring>
#include <linux/nl80211.h>

bool readInterfaceMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!genericAttributes(message, size, NL80211_CMD_NEW_INTERFACE, attributes))
        return false;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        std::uint32_t frequency = 0;
        std::uint32_t mode = 0;
        // An SSID is counted bytes without a terminator, so it is taken by length; 32 is the
        // longest the standard allows.
        if (type == NL80211_ATTR_SSID)
            link.ssid.assign(reinterpret_cast<const char *>(payload), std::min<std::size_t>(length, 32));
        else if (type == NL80211_ATTR_WIPHY_FREQ && readAttribute(payload, length, frequency))
            link.frequency = int(frequency);
        else if (type == NL80211_ATTR_IFTYPE && readAttribute(payload, length, mode))
            link.mode = mode == NL80211_IFTYPE_STATION || mode == NL80211_IFTYPE_P2P_CLIENT ? WifiLink::Mode::Station
                : mode == NL80211_IFTYPE_AP || mode == NL80211_IFTYPE_P2P_GO ? WifiLink::Mode::AccessPoint
                                                                             : WifiLink::Mode::Other;
        else if (type == NL80211_ATTR_MAC && length >= link.ownAddress.size())
            std::copy(payload, payload + link.ownAddress.size(), link.ownAddress.begin());
    });
    return true;
}

// Gathers the entry into locals first, since the mode decides at the end whether it replaces the
// link's values or is merged with those of earlier clients.
bool readStationMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!genericAttributes(message, size, NL80211_CMD_NEW_STATION, attributes))
        return false;
    // Stays all zeros if the entry has no usable address, which needsScanSsid and settleLink take
    // as not associated.
    std::array<std::uint8_t, 6> peer {};
    int signal = 0;
    std::uint32_t bitrate = 0;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        if (type == NL80211_ATTR_MAC && length >= peer.size()) {
            std::copy(payload, payload + peer.size(), peer.begin());
        } else if (type == NL80211_ATTR_STA_INFO) {
            NetlinkAttributes(payload, length).forEach([&](int info, const std::uint8_t *p, std::size_t n) {
                std::int8_t dbm = 0;
                if (info == NL80211_STA_INFO_SIGNAL && readAttribute(p, n, dbm)) {
                    signal = dbm; // NOLINT(bugprone-signed-char-misuse): dBm are signed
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
                    // Chosen after the walk, so the order of the two attributes does not matter;
                    // with neither, the rate is 0, unknown.
                    bitrate = wide ? wide : narrow;
                }
            });
        }
    });
    if (link.mode == WifiLink::Mode::AccessPoint) {
        // 0 is unknown on either side, never the weakest.
        ++link.clients;
        // Keeps the minimum: clients at -48 and -71 dBm leave -71, and one without a reading is
        // counted but changes nothing.
        if (signal != 0 && (link.signal == 0 || signal < link.signal))
            link.signal = signal;
        if (bitrate != 0 && (link.bitrate == 0 || bitrate < link.bitrate))
            link.bitrate = bitrate;
    } else {
        // One peer, so the entry overwrites. Mode::Other lands here too, and settleLink clears it.
        link.bssid = peer;
        link.signal = signal;
        link.bitrate = bitrate;
    }
    return true;
}

// Entries may come in any order: an unmarked one on the link's frequency sets the noise until a
// marked one replaces it, and noiseInUse then keeps later unmarked ones out.
bool readSurveyMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!genericAttributes(message, size, NL80211_CMD_NEW_SURVEY_RESULTS, attributes))
        return false;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        if (type != NL80211_ATTR_SURVEY_INFO)
            return;
        bool inUse = false;
        bool haveNoise = false;
        std::int8_t noise = 0;
        std::uint32_t frequency = 0;
        NetlinkAttributes(payload, length).forEach([&](int info, const std::uint8_t *p, std::size_t n) {
            if (info == NL80211_SURVEY_INFO_IN_USE)
                inUse = true;
            else if (info == NL80211_SURVEY_INFO_NOISE)
                haveNoise = readAttribute(p, n, noise);
            else if (info == NL80211_SURVEY_INFO_FREQUENCY)
                readAttribute(p, n, frequency);
        });
        if (!haveNoise)
            return;
        // Drivers differ in whether they mark the channel in use; the
        // mark wins, the link's own frequency stands in without one.
        if (inUse) {
            link.noise = noise; // NOLINT(bugprone-signed-char-misuse): dBm are signed
            link.noiseInUse = true;
        } else if (!link.noiseInUse && link.frequency != 0 && int(frequency) == link.frequency) {
            link.noise = noise; // NOLINT(bugprone-signed-char-misuse): dBm are signed
        }
    });
    return true;
}

namespace {

// The SSID element of an 802.11 element list (id, length, body, ...): empty
// if it is missing, runs past the list, or is hidden (blank or all NULs).
std::string ssidElement(const std::uint8_t *elements, std::size_t size)
{
    std::size_t at = 0;
    // An element takes at least its two header bytes, so the walk moves on even for a length of 0.
    while (at + 2 <= size) {
        const std::uint8_t id = elements[at];
        const std::size_t length = elements[at + 1];
        if (at + 2 + length > size)
            return {};
        if (id == 0) {
            const std::uint8_t *body = elements + at + 2;
            // all_of is true for an empty body, so a length of 0 counts as hidden too.
            if (length > 32 || std::all_of(body, body + length, [](std::uint8_t b) { return b == 0; }))
                return {};
            return std::string(reinterpret_cast<const char *>(body), length);
        }
        at += 2 + length;
    }
    return {};
}

} // namespace

bool needsScanSsid(const WifiLink &link)
{
    // While the BSSID is all zeros, no station entry has named an access point, and there is
    // nothing to match a scan entry against.
    return link.mode == WifiLink::Mode::Station && link.ssid.empty() && link.bssid != std::array<std::uint8_t, 6> {};
}

bool readScanMessage(const std::uint8_t *message, std::size_t size, WifiLink &link)
{
    NetlinkAttributes attributes(nullptr, 0);
    if (!genericAttributes(message, size, NL80211_CMD_NEW_SCAN_RESULTS, attributes))
        return false;
    // The message is a scan entry even if it is not needed, hence true. Once one entry has filled
    // the SSID, later ones stop here.
    if (!needsScanSsid(link))
        return true;
    attributes.forEach([&](int type, const std::uint8_t *payload, std::size_t length) {
        if (type != NL80211_ATTR_BSS)
            return;
        std::array<std::uint8_t, 6> bssid {};
        // Matches no status nl80211 defines, so an entry without the attribute is not taken for
        // associated.
        std::uint32_t status = ~0u;
        std::string probed;
        std::string beacon;
        NetlinkAttributes(payload, length).forEach([&](int info, const std::uint8_t *p, std::size_t n) {
            if (info == NL80211_BSS_BSSID && n >= bssid.size())
                std::copy(p, p + bssid.size(), bssid.begin());
            else if (info == NL80211_BSS_STATUS)
                readAttribute(p, n, status);
            else if (info == NL80211_BSS_INFORMATION_ELEMENTS)
                probed = ssidElement(p, n);
            else if (info == NL80211_BSS_BEACON_IES)
                beacon = ssidElement(p, n);
        });
        // The probe response's elements are the newer; a hidden network's
        // beacon may blank its name where the response carries it.
        if (status == NL80211_BSS_STATUS_ASSOCIATED && bssid == link.bssid)
            link.ssid = !probed.empty() ? probed : beacon;
    });
    return true;
}

void settleLink(WifiLink &link)
{
    switch (link.mode) {
    case WifiLink::Mode::Station:
        // Not associated: no access point, and the interface's SSID is stale.
        if (link.bssid == std::array<std::uint8_t, 6> {})
            link = WifiLink {};
        break;
    case WifiLink::Mode::AccessPoint:
        link.bssid = link.ownAddress;
        if (link.clients == 0) {
            link.signal = 0;
            link.bitrate = 0;
        }
        break;
    case WifiLink::Mode::Other:
        link = WifiLink {};
        break;
    }
}

// Three passes make the result independent of how the commands are ordered in the stream. A reader
// rejects other commands, so it can be given every message. The link is not cleared first: an
// access point's clients add to any count already there.
void readNl80211Stream(const std::uint8_t *stream, std::size_t size, WifiLink &link)
{
    // The interface's replies first, as the agent asks: the others are read
    // by its mode and frequency.
    forEachMessage(stream, size, [&](const std::uint8_t *message, std::size_t length) {
        readInterfaceMessage(message, length, link);
    });
    forEachMessage(stream, size, [&](const std::uint8_t *message, std::size_t length) {
        readStationMessage(message, length, link);
        readSurveyMessage(message, length, link);
    });
    // The access point's beacon is matched against the station's BSSID.
    forEachMessage(stream, size,
                   [&](const std::uint8_t *message, std::size_t length) { readScanMessage(message, length, link); });
    settleLink(link);
}

int channelOf(int frequency)
{
    // Channel 14 lies off the 5 MHz grid; the formula below would make it 15.
    if (frequency == 2484)
        return 14;
    // 2412 gives 1 and 2472 gives 13.
    if (frequency >= 2412 && frequency < 2484)
        return (frequency - 2407) / 5;
    if (frequency >= 5000 && frequency <= 5925)
        return (frequency - 5000) / 5;
    // 5955 gives 1, a number the 2.4 GHz band uses too, so the channel alone does not tell the
    // band. 5950 is left out as it would give 0, the value for unknown.
    if (frequency > 5950 && frequency <= 7125)
        return (frequency - 5950) / 5;
    return 0;
}

// Adding 2 before the division rounds: 722 gives 144, 723 gives 145. The sum is taken in 64 bits
// so that a bitrate near the top of 32 cannot wrap to a small one.
std::uint8_t rateByte(std::uint32_t bitrate)
{
    // 100 kbit/s units to 500 kbit/s units: divide by five, to the nearest.
    const std::uint64_t steps = (std::uint64_t(bitrate) + 2) / 5;
    // Cut before the cast, which alone would wrap: 8667 is 1733 steps and would come out as 197.
    return std::uint8_t(std::min<std::uint64_t>(steps, 255));
}
