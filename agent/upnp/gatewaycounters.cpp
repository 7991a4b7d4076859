#include "gatewaycounters.h"

#include <optional>

namespace {

// What one counter carried since the previous reading, if it can tell: a
// counter that went back has wrapped past 2^32 only if it was a 32-bit one
// and the connection went on; otherwise the gateway restarted and the
// counter began anew (empty).
std::optional<std::uint64_t> wrapOrRestart32(std::uint64_t before, std::uint64_t now, bool uptimeWentBack)
{
    if (now >= before)
        return now - before;
    if (before > UINT32_MAX || uptimeWentBack)
        return std::nullopt;
    return now + (std::uint64_t(1) << 32) - before;
}

} // namespace

GatewayCounters::Totals GatewayCounters::update(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime)
{
    if (!known) {
        if (started)
            ++totals.generation;
        totals.rx = rx;
        totals.tx = tx;
        totals.uptimeWentBack = false;
    } else {
        totals.uptimeWentBack = uptime < lastUptime;
        const auto rxStep = wrapOrRestart32(lastRx, rx, totals.uptimeWentBack);
        const auto txStep = wrapOrRestart32(lastTx, tx, totals.uptimeWentBack);
        if (!rxStep || !txStep) {
            // Restarted: the counters hold what the gateway carried since,
            // the whole of it new.
            ++totals.generation;
            totals.rx = rx;
            totals.tx = tx;
        } else {
            totals.rx += *rxStep;
            totals.tx += *txStep;
        }
    }
    known = true;
    started = true;
    lastRx = rx;
    lastTx = tx;
    lastUptime = uptime;
    return totals;
}

void GatewayCounters::restart()
{
    known = false;
}
