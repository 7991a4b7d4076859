#include "trafficmeter.h"

#include "counterstep.h"

TrafficMeter::TrafficMeter(std::string interface, std::string bootId, std::optional<SavedState> loaded)
{
    if (loaded) {
        saved = *loaded;
        stateMatchesBoot = !bootId.empty() && saved.bootId == bootId;
    }
    saved.interface = std::move(interface);
    saved.bootId = std::move(bootId);
    if (!stateMatchesBoot) {
        // The counters began at zero with this boot: everything they hold
        // was carried while the agent did not run.
        saved.rxCounter = 0;
        saved.txCounter = 0;
    }
}

void TrafficMeter::count(std::uint64_t rxBytes, std::uint64_t txBytes, std::time_t now)
{
    const int month = monthOf(now);
    if (month != saved.month) {
        // The interval's bytes go to the month it ended in.
        saved.month = month;
        saved.rxMonth = 0;
        saved.txMonth = 0;
    }
    saved.rxMonth += rxBytes;
    saved.txMonth += txBytes;
}

void TrafficMeter::measure(const std::optional<InterfaceSample> &sample, std::int64_t nanoseconds, std::time_t now,
                           StatusReport &report)
{
    const bool connected = sample && sample->up && sample->carrier;
    report.state = connected ? connectedState : disconnectedState;
    report.currentRxRate = 0;
    report.currentTxRate = 0;

    if (sample) {
        // First reading: what the counters gained since the state was saved
        // belongs to the month, but the session and the rate start here.
        const CounterStep rx = counterStep(saved.rxCounter, sample->rxBytes);
        const CounterStep tx = counterStep(saved.txCounter, sample->txBytes);
        count(rx.bytes, tx.bytes, now);
        if (counting) {
            if (connected && !wasConnected) {
                sessionRx = 0;
                sessionTx = 0;
            }
            sessionRx += rx.bytes;
            sessionTx += tx.bytes;
            // After a reset the bytes are known but not when they were
            // carried, so the interval shows no rate rather than a burst.
            const std::int64_t elapsed = nanoseconds - previousNanoseconds;
            if (!rx.reset)
                report.currentRxRate = bytesPerSecond(rx.bytes, elapsed);
            if (!tx.reset)
                report.currentTxRate = bytesPerSecond(tx.bytes, elapsed);
        }
        saved.rxCounter = sample->rxBytes;
        saved.txCounter = sample->txBytes;
        totalRx = sample->rxBytes;
        totalTx = sample->txBytes;
        previousNanoseconds = nanoseconds;
        counting = true;
    } else {
        count(0, 0, now);
    }
    wasConnected = connected;

    report.totalRxBytes = totalRx;
    report.totalTxBytes = totalTx;
    report.openRxBytes = sessionRx;
    report.openTxBytes = sessionTx;
    report.unbilledRxBytes = saved.rxMonth;
    report.unbilledTxBytes = saved.txMonth;
}
