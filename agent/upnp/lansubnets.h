#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An IPv4 subnet of one of this machine's interfaces, in host order.
struct Subnet
{
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

// The IPv4 subnets of this machine's interfaces that are up.
std::vector<Subnet> localSubnets();

// Whether a URL is plain http:// to an IPv4 address literal inside one of
// the subnets. A host name is refused: it could resolve anywhere.
bool urlInSubnets(const std::string &url, const std::vector<Subnet> &subnets);
