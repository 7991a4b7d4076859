#pragma once

#include "datagramsender.h"

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Everything a run of the agent is told on its command line.
struct AgentOptions
{
    std::string interface;                 // empty: the default IPv4 route's interface
    std::vector<Destination> destinations; // never empty after parsing
    std::uint32_t intervalMs = 1000;       // milliseconds between reports, 100..3600000
    bool once = false;                     // print one report and exit
    std::string statePath;                 // empty: StateFile::defaultPath
    std::optional<std::string> user;       // Latin-1; empty: the login name
    std::optional<in_addr> publicIp;       // empty: the interface's first IPv4 address
    std::string root;                      // prefix of /proc and /sys for tests; empty: the host
    std::string upnp;                      // "auto" or a gateway's root description URL; empty: the interface
    // Seconds between saves of the state, 1 to 86400. Once a minute loses a
    // minute at most at a power cut; a router's flash may want fewer writes
    // (its package sets more).
    int saveEvery = 60;
    int billingDay = 1;   // 1..31: the day of the month "Abzurechnen" starts again on (see periodOf)
    bool outages = false; // list the outage log instead of reporting
    int outagesMonth = 0; // year * 12 + month - 1 to list only that month; 0: all
    bool json = false;    // the list as JSON

    static constexpr std::uint32_t shortestIntervalMs = 100;    // 0.1 s
    static constexpr std::uint32_t longestIntervalMs = 3600000; // an hour
};

struct OptionsResult
{
    enum Status { Run, Help, Version, Error };
    Status status = Run;
    std::string text; // help or version text, or the one-line error
};

// Reads the arguments (the program name first). Host names are resolved here,
// once, to IPv4 addresses: the agent sends only where it was told.
OptionsResult parseAgentOptions(const std::vector<std::string> &arguments, AgentOptions &options);
