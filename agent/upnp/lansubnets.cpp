#include "lansubnets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<Subnet> localSubnets()
{
    std::vector<Subnet> subnets;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return subnets;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Loopback is no LAN: a description URL there would send the agent
        // to a service of this machine.
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        const auto *mask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask);
        subnets.push_back({ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr)});
    }
    freeifaddrs(list);
    return subnets;
}

bool urlInSubnets(const std::string &url, const std::vector<Subnet> &subnets)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    // The host ends where miniupnpc's own URL parser ends it, at the first
    // ':' or '/'; anything that another parser could read differently (user
    // information, brackets, escapes, spaces) is refused outright.
    const std::size_t end = url.find_first_of(":/", scheme.size());
    const std::string host = url.substr(scheme.size(), end == std::string::npos ? end : end - scheme.size());
    const std::size_t authorityEnd = url.find('/', scheme.size());
    const std::string authority =
        url.substr(scheme.size(), authorityEnd == std::string::npos ? authorityEnd : authorityEnd - scheme.size());
    if (authority.find_first_of("@[]%?#\\ \t\r\n") != std::string::npos)
        return false;
    in_addr address {};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    const std::uint32_t ip = ntohl(address.s_addr);
    return std::any_of(subnets.begin(), subnets.end(),
                       [ip](const Subnet &subnet) { return (ip & subnet.mask) == (subnet.address & subnet.mask); });
}
