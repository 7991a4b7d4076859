#pragma once

#include "statusreport.h"

#include <netinet/in.h>

#include <string>
#include <vector>

class FaultLog;

// One address the reports go to.
struct Destination
{
    std::string text; // as given, for messages
    sockaddr_in address {};
};

// Sends each report to every destination from one UDP socket.
class DatagramSender
{
public:
    explicit DatagramSender(std::vector<Destination> destinations);
    ~DatagramSender();
    DatagramSender(const DatagramSender &) = delete;
    DatagramSender &operator=(const DatagramSender &) = delete;

    // Sends to all; a destination that fails is reported through the log
    // once until a later datagram reaches it again. The number that went out.
    int send(const StatusDatagramBytes &datagram, FaultLog &log);

    // The socket, also good for asking the kernel about interfaces.
    int descriptor();

private:
    bool open(FaultLog &log);

    std::vector<Destination> destinations; // where every report goes
    std::vector<std::string> kinds;        // each one's fault in the log
    int socketFd = -1;                     // UDP socket, or -1 until it opens
};
