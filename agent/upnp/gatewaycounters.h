#pragma once

#include <cstdint>
#include <optional>

// Carries a gateway's counters into 64-bit totals that only grow, and counts
// nothing a gateway did not carry. Most gateways count in 32 bits and wrap;
// some hand on the kernel's 64-bit count; real ones also restart their
// counters while their uptime goes on, answer a single poll with 0 or
// another dip, print a 32-bit counter as a signed number, stick at 2^32 - 1
// or 2^31 - 1, or are replaced by another box under the same UDN. The rules,
// each against what the link can carry in the time elapsed (its limit):
//  - a step forward within the limit is traffic; one beyond it counts
//    nothing and the counting starts again from the new value;
//  - a counter that goes back has wrapped past 2^32 only if it was a 32-bit
//    one in the upper half of its range, the connection's uptime went on
//    and the step the wrap implies is within the limit;
//  - any other step back is held for one poll: if the next reading carries
//    on from before it, the dip was a slip and is not counted; if it carries
//    on from the dip, the counters restarted, and what they hold since
//    (within the limit since the last good reading) is counted whole, in a
//    new generation, as a re-created interface's is (beyond the limit, the
//    new generation starts from them without counting them);
//  - a reading at a stuck value (2^32 - 1, 2^31 - 1) counts nothing;
//  - counters of another width (AVM's 64-bit totals and the 32-bit ones,
//    where the gateway answers only one of the two for a while) are a new
//    start: neither can be told from the other.
// After a restart of the agent the same rules carry the gap from the last
// reading saved (see resume()).
class GatewayCounters
{
public:
    // A reading of the gateway's counters.
    struct Reading
    {
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        std::uint32_t uptime = 0;
        std::int64_t nanoseconds = 0; // monotonic
        bool wide = false;            // 64-bit totals, which never wrap
    };

    struct Totals
    {
        std::uint64_t rx = 0;        // bytes, carried past each wrap seen
        std::uint64_t tx = 0;        // bytes, carried past each wrap seen
        int generation = 1;          // grows by one with each restart of the counters counted whole
        bool uptimeWentBack = false; // the connection began anew since the previous reading
        bool held = false;           // a step back waits for the next reading to tell what it was
        bool beyondLimit = false;    // a step beyond the link's limit was not counted
        bool rebase = false;         // a new start: the totals are the new counters, none of it traffic
        bool slip = false;           // a held step back turned out a slip of one answer
        bool stuck = false;          // a counter reads a stuck value
    };

    // nanoseconds: the monotonic time of the reading; bytesPerSecondLimit:
    // the most the link can carry in either direction (0: unknown, then
    // defaultLimit); wide: the counters are 64-bit totals, which never wrap.
    Totals update(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime, std::int64_t nanoseconds,
                  std::uint64_t bytesPerSecondLimit = 0, bool wide = false);
    // This gateway's UDN found at another place: the next reading is a new
    // start (a new generation that counts nothing), unless its uptime and
    // counters carry on from the last ones (the same box on a new port).
    void restart();

    // The reading counted from last, which the totals stand for; empty
    // before the first.
    std::optional<Reading> lastCounted() const;
    // Carries on after a restart of the agent from a reading saved then
    // (its nanoseconds moved onto this run's clock, back by the time since)
    // and the totals and generation it gave: the next reading is counted
    // against it. uptime: what the gateway's uptime reads at the least if
    // it went on since; anything less, and it began anew in the gap, so that
    // no step back is taken for a wrap.
    void resume(const Reading &saved, std::uint64_t totalRx, std::uint64_t totalTx, int generation,
                std::uint32_t uptime);

    // The limit where the gateway names none: 10 Gbit/s, beyond any
    // household's line, yet a 32-bit wrap from the middle of the range is
    // beyond it for three seconds and more.
    static constexpr std::uint64_t defaultLimit = 1250000000;
    // What the limit allows beyond the time elapsed: the polls' own jitter.
    static constexpr std::uint64_t slack = 1 << 20;

private:
    static bool stuckValue(std::uint64_t counter);
    static std::uint64_t limitOver(std::int64_t nanoseconds, std::uint64_t bytesPerSecond);
    static std::optional<std::uint64_t> forward(std::uint64_t before, std::uint64_t now, std::uint64_t limit);
    void count(std::uint64_t rxStep, std::uint64_t txStep, const Reading &now);
    Totals newStart(const Reading &now);

    bool known = false;         // a reading has been taken
    bool restarting = false;    // see restart()
    Reading last;               // the last reading counted from
    std::optional<Reading> dip; // a step back held for one poll
    Totals totals;              // what the previous reading gave
};
