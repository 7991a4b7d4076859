#pragma once

#include <cstdint>

// Carries a gateway's counters into 64-bit totals. Most gateways count in
// 32 bits and wrap; some hand on the kernel's 64-bit count. A counter that
// reads lower than before has wrapped past 2^32 if it was within 32 bits
// and the connection's uptime went on; otherwise (the uptime went back, or
// the counter was beyond 32 bits and cannot have wrapped there) the gateway
// restarted, its counters began anew, and the totals start again from them
// (a new generation), never a negative step nor one of nearly 4 GiB.
class GatewayCounters
{
public:
    struct Totals
    {
        std::uint64_t rx = 0;        // bytes, carried past each wrap seen
        std::uint64_t tx = 0;        // bytes, carried past each wrap seen
        int generation = 1;          // grows by one with each restart of the counters
        bool uptimeWentBack = false; // the connection began anew since the previous reading
    };

    Totals update(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime);
    // Another gateway, or this one after a gap in which anything may have
    // happened: the next reading starts a new generation.
    void restart();

private:
    bool known = false;           // a reading has been taken since the last restart
    bool started = false;         // a reading has ever been taken
    std::uint64_t lastRx = 0;     // the previous reading's counter
    std::uint64_t lastTx = 0;     // the previous reading's counter
    std::uint32_t lastUptime = 0; // seconds, the previous reading's
    Totals totals;                // what the previous reading gave
};
