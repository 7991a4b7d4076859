#include "trafficmeter.h"

#include "counterstep.h"
#include "statewords.h"

#include <cstdint>

bool sameCounters(const std::string &savedBootId, const std::string &bootId)
{
    const std::size_t savedSlash = savedBootId.find('/');
    const std::size_t slash = bootId.find('/');
    if (bootId.empty() || savedBootId.compare(0, savedSlash, bootId, 0, slash) != 0)
        return false;
    return savedSlash == std::string::npos || slash == std::string::npos || savedBootId == bootId;
}

namespace {

// A month cannot carry 2^64 bytes; a total near that came from a damaged
// file and stops at the top rather than wrap to a small one.
std::uint64_t sum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

TrafficMeter::TrafficMeter(std::string key, std::string bootId, std::optional<SavedState> loaded, std::time_t bootedAt,
                           bool resumeCounters, int billingDay)
    : billingDay(billingDay)
    , baselineKnown(loaded.has_value() && resumeCounters)
    , bootedAt(bootedAt)
{
    if (loaded) {
        saved = *loaded;
        stateMatchesBoot = sameCounters(saved.bootId, bootId);
    }
    // No period counted yet: nothing is labelled by another rule.
    if (saved.month == 0)
        saved.billingDay = billingDay;
    saved.key = std::move(key);
    saved.bootId = std::move(bootId);
    if (!stateMatchesBoot) {
        // The counters began at zero with this boot: everything they hold
        // was carried while the agent did not run.
        saved.rxCounter = 0;
        saved.txCounter = 0;
        saved.series = 0;
    }
}

void TrafficMeter::count(std::uint64_t rxBytes, std::uint64_t txBytes, std::time_t now, std::int64_t nanoseconds)
{
    // The wall clock against the monotonic one since the last count: a gain
    // of more than a day is a step, not time passing.
    constexpr std::int64_t aDay = 86400;
    const bool steppedForward = nanoseconds != 0 && lastCountNanoseconds != 0 &&
        (now - lastCountWall) - (nanoseconds - lastCountNanoseconds) / 1000000000 > aDay;
    const bool wasBelieved = behindMonth == 0;
    if (nanoseconds != 0) {
        lastCountWall = now;
        lastCountNanoseconds = nanoseconds;
    }
    // The interval's bytes go to the month it ended in, as far as the wall
    // clock can be believed. Time does not go back, but a clock does: one
    // that reads earlier than the month already counted (stepped back, or a
    // board that starts in 1970 beside a state saved last week) or earlier
    // than any month this agent can have run in is wrong, and the bytes go
    // to the counted month until the clock reaches it again. A month not yet
    // known (no state, a clock not believed) is the first month the clock is
    // believed in. A step forward begins a new month once, and the month
    // before is kept as the previous one, never lost; a step forward seen
    // while running (the wall clock gained a day on the monotonic one) and
    // followed by a step back into the month it left is taken back whole.
    // The same holds for a period from a billing day to the next: month is
    // the period's label, the calendar month in which it began.
    const int calendarMonth = monthOf(now);
    if (saved.billingDay != billingDay && calendarMonth >= earliestBelievedMonth) {
        // The billing day changed. A period still running by the rule it
        // began under keeps its bytes and runs to the next boundary of the
        // new rule, labelled as the new rule's period of now; the previous
        // one is moved below it if the new label is earlier (from day 1 to
        // the 15th, on the 5th: December's period becomes November's). A
        // period its own rule has already ended (the agent did not run at
        // its end) takes the new rule at once: a new period begins, or the
        // one of the same label runs on. A clock before the period counted
        // is not believed by either rule, and the change waits for it to be.
        const int byOldRule = periodOf(now, saved.billingDay);
        if (byOldRule == saved.month) {
            saved.month = periodOf(now, billingDay);
            if (saved.previousMonth >= saved.month)
                saved.previousMonth = saved.month - 1;
            monthByStep = false;
            saved.billingDay = billingDay;
        } else if (byOldRule > saved.month) {
            saved.billingDay = billingDay;
        }
    }
    const int month = periodOf(now, saved.billingDay);
    if (monthByStep && saved.previousMonth != 0 && month == saved.previousMonth && month < saved.month) {
        // Back in the month a step forward left, seen while running: that
        // step was the mistake. What was counted since belongs to this month.
        saved.month = saved.previousMonth;
        saved.rxMonth = sum(saved.rxPrevious, saved.rxMonth);
        saved.txMonth = sum(saved.txPrevious, saved.txMonth);
        saved.previousMonth = 0;
        saved.rxPrevious = 0;
        saved.txPrevious = 0;
        monthByStep = false;
    }
    const bool believed = calendarMonth >= earliestBelievedMonth && month >= saved.month;
    behindMonth = believed ? 0 : month;
    if (believed && month != saved.month) {
        // From a clock not believed (1970) a step is NTP setting it,
        // nothing to take back.
        monthByStep = steppedForward && wasBelieved && saved.month != 0;
        if (saved.month != 0) {
            saved.previousMonth = saved.month;
            saved.rxPrevious = saved.rxMonth;
            saved.txPrevious = saved.txMonth;
            saved.rxMonth = 0;
            saved.txMonth = 0;
        }
        saved.month = month;
    }
    saved.rxMonth = sum(saved.rxMonth, rxBytes);
    saved.txMonth = sum(saved.txMonth, txBytes);
}

void TrafficMeter::measure(const std::optional<CounterSample> &sample, std::int64_t nanoseconds, std::time_t now,
                           StatusReport &report)
{
    const bool connected = sample && sample->up && sample->carrier;
    report.state = connected ? connectedState : disconnectedState;
    report.currentRxRate = 0;
    report.currentTxRate = 0;

    if (sample) {
        if (!baselineKnown) {
            // No saved state: see the constructor.
            const bool bootedThisMonth = bootedAt > 0 && periodOf(bootedAt, billingDay) == periodOf(now, billingDay);
            saved.rxCounter = bootedThisMonth ? 0 : sample->rxBytes;
            saved.txCounter = bootedThisMonth ? 0 : sample->txBytes;
            saved.series = sample->series;
            baselineKnown = true;
        }
        // A new series is an interface re-created under the name (a new
        // index), a gateway's counters begun anew, or another
        // device renamed to it; so is one whose removal the kernel announced
        // though it got the old index back. Its counters began at zero,
        // whether they now read higher or lower than the old one's.
        const bool recreated =
            sample->replaced || (saved.series != 0 && sample->series != 0 && sample->series != saved.series);
        // First reading: what the counters gained since the state was saved
        // belongs to the month, but the session and the rate start here.
        const CounterStep rx = sample->rebase ? CounterStep {0, true}
            : recreated                       ? CounterStep {sample->rxBytes, true}
                                              : wrapOrReset64(saved.rxCounter, sample->rxBytes);
        const CounterStep tx = sample->rebase ? CounterStep {0, true}
            : recreated                       ? CounterStep {sample->txBytes, true}
                                              : wrapOrReset64(saved.txCounter, sample->txBytes);
        count(rx.bytes, tx.bytes, now, nanoseconds);
        if (counting) {
            if (connected && (!wasConnected || sample->linkRestarted)) {
                sessionRx = 0;
                sessionTx = 0;
            }
            sessionRx += rx.bytes;
            sessionTx += tx.bytes;
            // After a reset the bytes are known but not when they were
            // carried, so the interval shows no rate rather than a burst.
            const std::int64_t elapsed = nanoseconds - previousNanoseconds;
            if (!rx.reset)
                report.currentRxRate = sample->rxRate.value_or(bytesPerSecond(rx.bytes, elapsed));
            if (!tx.reset)
                report.currentTxRate = sample->txRate.value_or(bytesPerSecond(tx.bytes, elapsed));
        }
        saved.rxCounter = sample->rxBytes;
        saved.txCounter = sample->txBytes;
        saved.series = sample->series;
        totalRx = sample->rxBytes;
        totalTx = sample->txBytes;
        previousNanoseconds = nanoseconds;
        counting = true;
    } else {
        count(0, 0, now, nanoseconds);
    }
    wasConnected = connected;
    fill(report);
}

void TrafficMeter::hold(std::time_t now, StatusReport &report)
{
    report.state = wasConnected ? connectedState : disconnectedState;
    report.currentRxRate = 0;
    report.currentTxRate = 0;
    count(0, 0, now);
    fill(report);
}

void TrafficMeter::fill(StatusReport &report) const
{
    report.totalRxBytes = totalRx;
    report.totalTxBytes = totalTx;
    report.openRxBytes = sessionRx;
    report.openTxBytes = sessionTx;
    report.unbilledRxBytes = saved.rxMonth;
    report.unbilledTxBytes = saved.txMonth;
}
