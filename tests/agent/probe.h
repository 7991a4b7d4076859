#pragma once

#include "statuslayout.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// What the probes of the agent's system tests (upnp/upnpprobe.cpp,
// vm/vmprobe.cpp) share: a status datagram read field by field, and the
// loopback socket the agent's datagrams arrive on. Like the probes it knows
// the agent only through the byte layout, and it prints nothing: each probe
// writes the fields in the form its test reads. All inline, as each probe
// is one file that tools/ compiles with a plain compiler call, statically
// and for other CPUs too.
namespace Probe {

// A text ends at its area's first zero byte or at the area's end.
struct Datagram
{
    std::uint16_t tag;
    std::uint32_t buildNo;
    char hwRev;
    std::string username;
    std::string state;
    std::uint32_t uptime; // seconds
    // bytes, in the datagram's order: total, unbilled and open, each sent
    // then received
    std::array<std::uint64_t, 6> counters;
    std::uint32_t txRate; // bytes per second
    std::uint32_t rxRate; // bytes per second
    std::string ssid;
    std::array<std::uint8_t, StatusLayout::BssidSize> bssid; // transmission order
    unsigned channel;
    std::int8_t rssi;     // dBm
    std::int8_t noise;    // dBm
    unsigned rate;        // kbit/s
    std::string publicIP; // dotted decimal
};

inline std::uint64_t bigEndian(const std::uint8_t *at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | at[i];
    return value;
}

inline std::string text(const std::uint8_t *at, int size)
{
    std::string out;
    for (int i = 0; i < size && at[i] != 0; ++i)
        out += char(at[i]);
    return out;
}

// `d` holds StatusLayout::DatagramSize bytes.
inline Datagram decode(const std::uint8_t *d)
{
    using namespace StatusLayout;
    Datagram out;
    out.tag = std::uint16_t(bigEndian(d + Tag, 2));
    out.buildNo = std::uint32_t(bigEndian(d + BuildNo, 4));
    out.hwRev = char(d[HwRev]);
    out.username = text(d + Username, UsernameSize);
    out.state = text(d + State, StateSize);
    out.uptime = std::uint32_t(bigEndian(d + Uptime, 4));
    for (std::size_t i = 0; i < out.counters.size(); ++i)
        out.counters[i] = bigEndian(d + TotalTx + std::ptrdiff_t(8 * i), 8);
    out.txRate = std::uint32_t(bigEndian(d + CurrentTxRate, 4));
    out.rxRate = std::uint32_t(bigEndian(d + CurrentRxRate, 4));
    out.ssid = text(d + Ssid, SsidSize);
    for (std::size_t i = 0; i < out.bssid.size(); ++i)
        out.bssid[i] = d[Bssid + std::ptrdiff_t(i)];
    out.channel = d[Channel];
    out.rssi = std::int8_t(d[Rssi]);
    out.noise = std::int8_t(d[Noise]);
    out.rate = unsigned(d[Rate]) * RateUnit;
    const std::uint8_t *ip = d + PublicIP;
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    out.publicIP = dotted;
    return out;
}

// A UDP socket bound to 127.0.0.1:port, or -1 with errno set.
inline int listenOnLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace Probe
