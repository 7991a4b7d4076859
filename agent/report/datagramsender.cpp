#include "datagramsender.h"

#include "faultlog.h"
#include "printable.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

DatagramSender::DatagramSender(std::vector<Destination> destinations)
    : destinations(std::move(destinations))
{
    // Named once here, as every report clears each destination's fault.
    for (const Destination &to : this->destinations)
        kinds.push_back("sending to " + printable(to.text));
}

DatagramSender::~DatagramSender()
{
    if (socketFd >= 0)
        ::close(socketFd);
}

int DatagramSender::descriptor()
{
    if (socketFd < 0)
        socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return socketFd;
}

bool DatagramSender::open(FaultLog &log)
{
    if (descriptor() >= 0) {
        log.clear("the socket");
        return true;
    }
    log.fail("the socket", std::string("cannot open a UDP socket: ") + std::strerror(errno));
    return false;
}

int DatagramSender::send(const StatusDatagramBytes &datagram, FaultLog &log)
{
    if (!open(log))
        return 0;
    int sent = 0;
    for (const Destination &to : destinations) {
        // Non-blocking: a report that finds no room is dropped like any lost
        // datagram, and the next one a second later says it all again.
        const ssize_t n = ::sendto(socketFd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&to.address), sizeof to.address);
        const std::string &kind = kinds[std::size_t(&to - destinations.data())];
        if (n == ssize_t(datagram.size())) {
            log.clear(kind);
            ++sent;
        } else {
            log.fail(kind, kind + " failed: " + std::strerror(n < 0 ? errno : EMSGSIZE));
        }
    }
    return sent;
}
