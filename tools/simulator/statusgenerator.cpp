#include "statusgenerator.h"

#include <QtGlobal>

#include <cmath>

namespace {

constexpr double KiB = 1024.0;

// The busy bands end well below 400 KiB/s, the fixed range of the monitor's
// rate charts, so that even the +8 % jitter keeps the curves on the chart.
constexpr double JitterShare = 0.08;
constexpr double FollowSeconds = 2.0;   // time constant of a rate heading for its target
constexpr double RetargetSeconds = 6.0; // mean time between new targets within a phase

constexpr double LowestNoise = -96.0;  // dBm
constexpr double HighestNoise = -86.0; // dBm
constexpr double NoiseStep = 0.6;      // dB per square-root second of the random walk
constexpr double SlowestSweep = 0.2;   // dB per second
constexpr double FastestSweep = 0.6;   // dB per second

} // namespace

StatusGenerator::StatusGenerator(const RouterStatus &fixed, quint32 seed)
    : random(seed)
    , current(fixed)
{
    rx = {2 * KiB, 24 * KiB, 160 * KiB, 350 * KiB, 25.0, 12.0};
    tx = {1 * KiB, 8 * KiB, 40 * KiB, 120 * KiB, 30.0, 8.0};
    for (Traffic *t : {&rx, &tx}) {
        drawTarget(*t);
        t->rate = t->target;
    }

    // A router that has been up for a few days and has carried a plausible
    // amount: tens of GiB in total, less since the last bill, a little in
    // the current session.
    startUptime = quint32(86400 + random.bounded(8 * 86400));
    current.uptime = startUptime;
    const auto gib = [this](double low, double high) {
        return quint64(between(low, high) * KiB * KiB * KiB);
    };
    current.totalRxBytes = gib(30, 60);
    current.totalTxBytes = gib(3, 8);
    current.unbilledRxBytes = gib(4, 12);
    current.unbilledTxBytes = gib(0.5, 1.5);
    current.openRxBytes = gib(0.01, 0.5);
    current.openTxBytes = gib(0.001, 0.05);
    current.currentRxRate = quint32(rx.rate);
    current.currentTxRate = quint32(tx.rate);

    snr = between(LowestSnr, HighestSnr);
    snrSpeed = between(SlowestSweep, FastestSweep);
    snrDirection = random.bounded(2) ? 1 : -1;
    noise = between(LowestNoise, HighestNoise);
    current.noise = qRound(noise);
    current.rssi = current.noise + qRound(snr);
}

const RouterStatus &StatusGenerator::advance(double seconds)
{
    Q_ASSERT(seconds > 0);
    // Whole nanoseconds, so that ten steps of 0.1 s make exactly one second.
    elapsedNanoseconds += std::llround(seconds * 1e9);

    current.currentRxRate = wander(rx, seconds);
    current.currentTxRate = wander(tx, seconds);

    // Total, unbilled and session counters all count the same traffic.
    const quint64 received = carried(rx, current.currentRxRate, seconds);
    const quint64 sent = carried(tx, current.currentTxRate, seconds);
    current.totalRxBytes += received;
    current.unbilledRxBytes += received;
    current.openRxBytes += received;
    current.totalTxBytes += sent;
    current.unbilledTxBytes += sent;
    current.openTxBytes += sent;

    // The router's own counter is 32 bits wide and wraps like it.
    current.uptime = quint32(quint64(startUptime) + quint64(elapsedNanoseconds / 1000000000));

    driftRadio(seconds);
    return current;
}

quint32 StatusGenerator::wander(Traffic &traffic, double seconds)
{
    // Phases end after exponentially distributed times, so short and long
    // transfers mix as they do on a real line.
    if (happens(traffic.busy ? traffic.meanBusySeconds : traffic.meanQuietSeconds, seconds)) {
        traffic.busy = !traffic.busy;
        drawTarget(traffic);
    } else if (happens(RetargetSeconds, seconds)) {
        drawTarget(traffic);
    }
    traffic.rate += (traffic.target - traffic.rate) * (1.0 - std::exp(-seconds / FollowSeconds));
    const double jitter = 1.0 + JitterShare * between(-1.0, 1.0);
    return quint32(std::lround(traffic.rate * jitter));
}

// The bytes a rate carried over the interval, in whole bytes; the fraction
// left over is kept, so that over any run the counters grow by the sum of
// rate times interval to within one byte.
quint64 StatusGenerator::carried(Traffic &traffic, quint32 rate, double seconds)
{
    const double bytes = double(rate) * seconds + traffic.carry;
    const double whole = std::floor(bytes);
    traffic.carry = bytes - whole;
    return quint64(whole);
}

void StatusGenerator::drawTarget(Traffic &traffic)
{
    const double low = traffic.busy ? traffic.busyLow : traffic.quietLow;
    const double high = traffic.busy ? traffic.busyHigh : traffic.quietHigh;
    traffic.target = between(low, high);
}

void StatusGenerator::driftRadio(double seconds)
{
    // The SNR sweeps between its bounds at a speed that changes at each turn;
    // a long interval may bounce off both ends, hence the loop.
    snr += snrDirection * snrSpeed * seconds;
    while (snr > HighestSnr || snr < LowestSnr) {
        snr = snr > HighestSnr ? 2 * HighestSnr - snr : 2 * LowestSnr - snr;
        snrDirection = -snrDirection;
        snrSpeed = between(SlowestSweep, FastestSweep);
    }

    noise += NoiseStep * std::sqrt(seconds) * between(-1.0, 1.0);
    noise = qBound(LowestNoise, noise, HighestNoise);

    // Whole dB on the wire, with a flicker of one dB that makes the curve
    // look measured and lets it hover over a threshold now and then.
    current.noise = qRound(noise);
    current.rssi = current.noise + qRound(snr + between(-1.0, 1.0));
}

// True with the probability that an event with the given mean waiting time
// happens within the interval.
bool StatusGenerator::happens(double meanSeconds, double seconds)
{
    return random.generateDouble() < 1.0 - std::exp(-seconds / meanSeconds);
}

// Uniformly distributed in [low, high).
double StatusGenerator::between(double low, double high)
{
    return low + (high - low) * random.generateDouble();
}
