#include "gatewaycounters.h"

namespace {

// What a reading says of one counter against an earlier one.
enum class Step {
    Forward, // grew within the limit: traffic
    Beyond,  // grew beyond the limit: not traffic
    Wrap,    // went back past 2^32 within the limit: traffic
    Back,    // went back otherwise: a slip or a restart
    Stuck,   // reads a stuck value: nothing
};

struct Classified
{
    Step kind = Step::Forward;
    std::uint64_t bytes = 0; // the traffic, for Forward and Wrap
};

constexpr std::uint64_t wrapAt = std::uint64_t(1) << 32;

} // namespace

bool GatewayCounters::stuckValue(std::uint64_t counter)
{
    // Where some ISP boxes stop counting for good (Compal CH7465LG and
    // Bouygues 5688B at 2^32 - 1, Zyxel VMG3925 at 2^31 - 1).
    return counter == wrapAt - 1 || counter == (wrapAt >> 1) - 1;
}

std::uint64_t GatewayCounters::limitOver(std::int64_t nanoseconds, std::uint64_t bytesPerSecond)
{
    if (bytesPerSecond == 0)
        bytesPerSecond = defaultLimit;
    if (nanoseconds <= 0)
        return slack;
    // Milliseconds keep the product within 64 bits for days at any rate a
    // link has; beyond that, anything goes.
    const auto milliseconds = std::uint64_t(nanoseconds / 1000000);
    if (milliseconds > (UINT64_MAX - slack) / bytesPerSecond)
        return UINT64_MAX;
    return milliseconds * bytesPerSecond / 1000 + slack;
}

namespace {

// mayWrap: whether a step back may be a wrap: a 32-bit counter (not wide)
// whose connection went on.
Classified classify(std::uint64_t before, std::uint64_t now, std::uint64_t limit, bool stuck, bool mayWrap)
{
    if (stuck)
        return {Step::Stuck, 0};
    if (now >= before)
        return now - before <= limit ? Classified {Step::Forward, now - before} : Classified {Step::Beyond, 0};
    // A 32-bit counter that wrapped once: the distance to 2^32 and on, from
    // the upper half of its range, as a counter cannot pass 2^32 unseen
    // from further down but in a long gap (which then counts as a
    // restart: its new value, not 4 GiB that may never have been).
    if (mayWrap && before < wrapAt && before >= (wrapAt >> 1) && wrapAt - before + now <= limit)
        return {Step::Wrap, wrapAt - before + now};
    return {Step::Back, 0};
}

bool counted(Step kind)
{
    return kind == Step::Forward || kind == Step::Wrap;
}

} // namespace

void GatewayCounters::count(std::uint64_t rxStep, std::uint64_t txStep, const Reading &now)
{
    totals.rx += rxStep;
    totals.tx += txStep;
    last.uptime = now.uptime;
    last.nanoseconds = now.nanoseconds;
}

GatewayCounters::Totals GatewayCounters::update(std::uint64_t rx, std::uint64_t tx, std::uint32_t uptime,
                                                std::int64_t nanoseconds, std::uint64_t bytesPerSecondLimit, bool wide)
{
    totals.uptimeWentBack = false;
    totals.held = false;
    totals.beyondLimit = false;
    totals.slip = false;
    totals.rebase = false;
    // 64-bit totals count on past any value a 32-bit counter sticks at.
    const bool rxStuck = !wide && stuckValue(rx);
    const bool txStuck = !wide && stuckValue(tx);
    totals.stuck = rxStuck || txStuck;
    const Reading now {rx, tx, uptime, nanoseconds, wide};
    if (!known) {
        // The first reading is where counting starts: Gesamt is the
        // gateway's own count.
        known = true;
        last = now;
        totals.rx = rx;
        totals.tx = tx;
        return totals;
    }

    const std::uint64_t limit = limitOver(nanoseconds - last.nanoseconds, bytesPerSecondLimit);
    // A connection begun anew restarted the counters rather than wrapped.
    const bool mayWrap = !wide && uptime >= last.uptime;
    const Classified rxStep = classify(last.rx, rx, limit, rxStuck, mayWrap);
    const Classified txStep = classify(last.tx, tx, limit, txStuck, mayWrap);
    const bool back = rxStep.kind == Step::Back || txStep.kind == Step::Back;

    if (wide != last.wide) {
        restarting = false;
        return newStart(now);
    }
    if (restarting) {
        // Another place: the same box carries on (its uptime and counters
        // from the last ones), or this is a new start that counts nothing.
        restarting = false;
        const bool carriesOn = uptime >= last.uptime && rxStep.kind == Step::Forward && txStep.kind == Step::Forward;
        if (!carriesOn)
            return newStart(now);
        dip.reset();
    }

    if (dip && (rx < last.rx || tx < last.tx)) {
        // Still below the reading before the dip: does it carry on from
        // the dip? A wrap is no longer a question: the dip was none.
        const std::uint64_t sinceDip = limitOver(nanoseconds - dip->nanoseconds, bytesPerSecondLimit);
        const Classified rxOn = classify(dip->rx, rx, sinceDip, rxStuck, false);
        const Classified txOn = classify(dip->tx, tx, sinceDip, txStuck, false);
        if (!counted(rxOn.kind) || !counted(txOn.kind)) {
            // Neither series: wait for the next reading against this one.
            dip = now;
            totals.held = true;
            return totals;
        }
        // The counters restarted at the dip: all they hold now was carried
        // since the last good reading, if the link could carry it.
        dip.reset();
        totals.uptimeWentBack = uptime < last.uptime;
        ++totals.generation;
        totals.rx = rx;
        totals.tx = tx;
        if (rx > limit || tx > limit) {
            totals.beyondLimit = true;
            totals.rebase = true;
        }
        last = now;
        return totals;
    }
    if (back) {
        dip = now;
        totals.held = true;
        return totals;
    }

    totals.slip = dip.has_value();
    dip.reset();
    totals.uptimeWentBack = uptime < last.uptime;
    totals.beyondLimit = rxStep.kind == Step::Beyond || txStep.kind == Step::Beyond;
    // A stuck counter keeps its last real value to count on from; one
    // beyond the limit starts again from the new value.
    if (rxStep.kind != Step::Stuck)
        last.rx = rx;
    if (txStep.kind != Step::Stuck)
        last.tx = tx;
    count(rxStep.bytes, txStep.bytes, now);
    return totals;
}

GatewayCounters::Totals GatewayCounters::newStart(const Reading &now)
{
    dip.reset();
    ++totals.generation;
    totals.rx = now.rx;
    totals.tx = now.tx;
    totals.rebase = true;
    last = now;
    return totals;
}

void GatewayCounters::restart()
{
    restarting = known;
}

std::optional<GatewayCounters::Reading> GatewayCounters::lastCounted() const
{
    if (!known)
        return std::nullopt;
    return last;
}

void GatewayCounters::resume(const Reading &saved, std::uint64_t totalRx, std::uint64_t totalTx, int generation,
                             std::uint32_t uptime)
{
    *this = GatewayCounters();
    known = true;
    last = saved;
    // The uptime to reach: below it, mayWrap in update() is false.
    last.uptime = uptime;
    totals.rx = totalRx;
    totals.tx = totalTx;
    totals.generation = generation;
}
