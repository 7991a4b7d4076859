#pragma once

#include "hostlookup.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The gateway's HTTP: a description fetched with GET and SOAP actions
// posted, each within a deadline that covers the connect, the request and
// the whole reply, and each reply cut at a size given by the caller while it
// is read. One connection is kept open between requests where the gateway
// allows it (most routers' HTTP servers do; miniupnpd closes after each).
//
// miniupnpc's own transfers (miniwget, simpleUPnPcommand) bound only each
// read, by 5 s, and keep whatever arrives: a SOAP reply trickled at one byte
// a second held a poll for 62.5 s, and a 50 MB one was taken whole (205 MB
// resident). libcurl bounds both, but Debian's links some thirty libraries
// (TLS, LDAP, SSH, Kerberos, RTMP), whose loading alone took 7.5 MB
// resident before a request, three times the agent's whole budget. Plain
// HTTP/1.1 to one host is all a gateway speaks, so this is it, on a
// socket; miniupnpc still parses what comes back and finds the gateway.
class GatewayHttp
{
public:
    enum class Outcome {
        Answered,    // a whole reply, any status; body holds it
        Unreachable, // no connection (refused, no route, a bad URL)
        TimedOut,    // the deadline came first
        TooLarge,    // the reply's body went past the cap
        Broken,      // closed early, or not HTTP
    };
    struct Reply
    {
        Outcome outcome = Outcome::Unreachable;
        int status = 0;         // the HTTP status, when answered
        std::string body;       // at most the cap, when answered
        std::size_t bytes = 0;  // of the reply that came, head included, when not answered
        bool unframed = false;  // its head gave no length and no chunks, so only the end of the connection ends it
        bool lookingUp = false; // timed out while the host's name was still being looked up
    };

    // resolver: for a URL's host that is a name; tests give a stand-in.
    explicit GatewayHttp(HostLookup::Resolver resolver = HostLookup::systemResolver);
    ~GatewayHttp();
    GatewayHttp(const GatewayHttp &) = delete;
    GatewayHttp &operator=(const GatewayHttp &) = delete;

    // deadline: monotonic nanoseconds by which the reply must have ended.
    Reply get(const std::string &url, std::size_t cap, std::int64_t deadline);
    // The SOAP request miniupnpc's simpleUPnPcommand makes for an action
    // without arguments: the same SOAPAction header and the same body.
    Reply soap(const std::string &controlUrl, const std::string &serviceType, const std::string &action,
               std::size_t cap, std::int64_t deadline);
    // Closes the kept connection, if any.
    void drop();

    // The parts of a URL this client follows: http://HOST[:PORT][/PATH].
    struct Target
    {
        std::string host; // as written: an IPv4 literal or a name
        std::uint16_t port = 80;
        std::string path; // starts with '/'
    };
    static bool parseUrl(const std::string &url, Target &target);

private:
    Reply exchange(const Target &target, const std::string &request, std::size_t cap, std::int64_t deadline);
    bool connectTo(const Target &target, std::int64_t deadline, Reply &failure);
    // drop() after a reply the server closes the connection after; ended:
    // its end was seen already.
    void dropClosed(bool ended);

    HostLookup lookup;    // for hosts that are names
    int socket = -1;      // the kept connection, -1 when none
    std::string peerHost; // its host as the URL wrote it
    std::uint16_t peerPort = 0;
};
