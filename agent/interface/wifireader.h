#pragma once

#include "genericnetlink.h"
#include "wifilink.h"

#include <string>

// Asks the kernel's nl80211 for the link of a Wi-Fi interface over a plain
// generic netlink socket, kept open from the first Wi-Fi link read on.
class WifiReader
{
public:
    // Fills the link of the interface; false with a reason when nl80211
    // could not be asked. Associated or not, true means the link is current.
    bool read(int ifindex, WifiLink &link, std::string *error);

private:
    bool connect(std::string *error);
    bool ask(int ifindex, std::uint8_t command, bool dump, WifiLink &link, std::string *error);

    GenericNetlink netlink; // open once connected
    int family = -1;        // nl80211's generic netlink family id
};
