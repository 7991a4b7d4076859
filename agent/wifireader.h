#pragma once

#include "wifilink.h"

#include <string>

struct nl_sock;

// Asks the kernel's nl80211 for the link of a Wi-Fi interface through
// libnl-genl-3, loaded on first use. Built without that library's headers it
// reports every link empty.
class WifiReader
{
public:
    WifiReader();
    ~WifiReader();
    WifiReader(const WifiReader &) = delete;
    WifiReader &operator=(const WifiReader &) = delete;

    // Whether this build can ask nl80211 at all.
    static bool available();

    // Fills the link of the interface; false with a reason when nl80211
    // could not be asked. Associated or not, true means the link is current.
    bool read(int ifindex, WifiLink &link, std::string *error);

private:
    bool connect(std::string *error);
    bool ask(int ifindex, int command, bool dump, WifiLink &link, std::string *error);

    nl_sock *socket = nullptr; // connected generic netlink socket, or none yet
    int family = -1;           // nl80211's generic netlink family id
};
