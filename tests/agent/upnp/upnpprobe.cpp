// The gateway test's helper, independent of the agent's code. Three jobs:
//
//   upnpprobe listen PORT FILE
//       receives datagrams on 127.0.0.1:PORT for ever and, after each, puts
//       it decoded into FILE (written beside it and renamed, so a reader
//       never sees half of one), one "name value" line a field, with "seq"
//       counting the datagrams and "size" the last one's length;
//   upnpprobe push ADDRESS PORT BYTES SIZE
//       sends BYTES bytes of UDP payload to ADDRESS:PORT in datagrams of
//       SIZE bytes (the last one shorter), to move traffic across a link;
//   upnpprobe sink PORT
//       binds UDP port PORT on every address and never reads, so that the
//       pushed datagrams are taken (and dropped) instead of answered with
//       ICMP "port unreachable", which would add traffic of its own.

#include "probe.h"
#include "statuslayout.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Spaces become '_', and an empty text "-", so that each line stays one
// name and one word for the shell.
std::string word(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (c == ' ')
            c = '_';
    return out.empty() ? "-" : out;
}

bool writeDecoded(const std::string &file, long sequence, const std::uint8_t *datagram, ssize_t size)
{
    const std::string part = file + ".part";
    FILE *out = std::fopen(part.c_str(), "w");
    if (out == nullptr)
        return false;
    std::fprintf(out, "seq %ld\nsize %zd\n", sequence, size);
    if (size == StatusLayout::DatagramSize) {
        const Probe::Datagram d = Probe::decode(datagram);
        std::fprintf(out, "tag %04x\n", unsigned(d.tag));
        std::fprintf(out, "username %s\n", word(d.username).c_str());
        std::fprintf(out, "state %s\n", word(d.state).c_str());
        std::fprintf(out, "uptime %" PRIu32 "\n", d.uptime);
        const char *counters[] = {"totaltx", "totalrx", "unbilledtx", "unbilledrx", "opentx", "openrx"};
        for (std::size_t i = 0; i < d.counters.size(); ++i)
            std::fprintf(out, "%s %" PRIu64 "\n", counters[i], d.counters[i]);
        std::fprintf(out, "txrate %" PRIu32 "\n", d.txRate);
        std::fprintf(out, "rxrate %" PRIu32 "\n", d.rxRate);
        std::fprintf(out, "ssid %s\n", word(d.ssid).c_str());
        std::fprintf(out, "channel %u\n", d.channel);
        std::fprintf(out, "publicip %s\n", d.publicIP.c_str());
    }
    return std::fclose(out) == 0 && std::rename(part.c_str(), file.c_str()) == 0;
}

int listen(int port, const std::string &file)
{
    const int fd = Probe::listenOnLoopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "upnpprobe: cannot listen on port %d: %s\n", port, std::strerror(errno));
        return 2;
    }
    // One byte more than a datagram, so that a longer one shows as longer.
    std::uint8_t datagram[StatusLayout::DatagramSize + 1];
    for (long sequence = 1;; ++sequence) {
        const ssize_t size = ::recv(fd, datagram, sizeof datagram, 0);
        if (size < 0 || !writeDecoded(file, sequence, datagram, size)) {
            std::fprintf(stderr, "upnpprobe: %s\n", std::strerror(errno));
            return 1;
        }
    }
}

int push(const char *host, int port, std::uint64_t bytes, std::size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || size == 0 || ::inet_pton(AF_INET, host, &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "upnpprobe: cannot send to %s:%d: %s\n", host, port, std::strerror(errno));
        return 2;
    }
    const std::vector<char> payload(size, 'x');
    while (bytes > 0) {
        const std::size_t now = bytes < size ? std::size_t(bytes) : size;
        // A full queue (ENOBUFS) is waited out: every byte asked for is sent.
        if (::send(fd, payload.data(), now, 0) < 0) {
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
                ::usleep(1000);
                continue;
            }
            std::fprintf(stderr, "upnpprobe: send: %s\n", std::strerror(errno));
            return 1;
        }
        bytes -= now;
    }
    return 0;
}

int sink(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "upnpprobe: cannot bind port %d: %s\n", port, std::strerror(errno));
        return 2;
    }
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc == 4)
        return listen(std::atoi(argv[2]), argv[3]);
    if (mode == "push" && argc == 6)
        return push(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10),
                    std::size_t(std::strtoul(argv[5], nullptr, 10)));
    if (mode == "sink" && argc == 3)
        return sink(std::atoi(argv[2]));
    std::fprintf(stderr,
                 "usage: upnpprobe listen PORT FILE | upnpprobe push ADDRESS PORT BYTES SIZE | "
                 "upnpprobe sink PORT\n");
    return 2;
}
