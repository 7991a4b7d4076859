#pragma once

#include "routerstatus.h"

#include <QRandomGenerator>

// The changing side of a simulated router: each step of simulated time yields
// the report the router would send next. Receive and send rates wander between
// a quiet line and a busy one, the six byte counters grow by exactly what the
// reported rates carried, uptime counts on, and signal and noise drift so that
// the signal-to-noise ratio sweeps back and forth across 8 and 15 dB. Every
// field it does not animate (user, state, SSID, BSSID, channel, data rate,
// public address, build, hardware revision) keeps the value it was given.
class StatusGenerator
{
public:
    // Same seed, same reports: a run can be replayed exactly.
    StatusGenerator(const RouterStatus &fixed, quint32 seed);

    // Moves the router on by the given seconds (> 0) and returns its new
    // report; the rates in it are the averages over those seconds.
    const RouterStatus &advance(double seconds);

    // The newest report, or the starting state before the first advance.
    const RouterStatus &status() const { return current; }

    // Bounds of the sweep; the ends lie beyond the colour thresholds 8 and 15
    // so that every sweep crosses both.
    static constexpr double LowestSnr = 3.0;   // dB
    static constexpr double HighestSnr = 26.0; // dB

private:
    struct Traffic
    {
        double quietLow, quietHigh; // bytes per second of an idle line
        double busyLow, busyHigh;   // bytes per second of a transfer
        double meanQuietSeconds;    // average length of a quiet phase
        double meanBusySeconds;     // average length of a busy phase
        bool busy = false;
        double target = 0; // bytes per second the rate heads for
        double rate = 0;   // bytes per second, smoothed
        double carry = 0;  // carried bytes not yet counted, 0 <= carry < 1
    };

    quint32 wander(Traffic &traffic, double seconds);
    quint64 carried(Traffic &traffic, quint32 rate, double seconds);
    void drawTarget(Traffic &traffic);
    void driftRadio(double seconds);
    bool happens(double meanSeconds, double seconds);
    double between(double low, double high);

    QRandomGenerator random;
    RouterStatus current;
    Traffic rx;
    Traffic tx;
    qint64 elapsedNanoseconds = 0; // simulated time since construction
    quint32 startUptime = 0;       // seconds the router had been up at construction
    double snr = 0;                // dB, LowestSnr..HighestSnr
    double snrSpeed = 0;           // dB per second, always positive
    int snrDirection = 1;          // +1 rising, -1 falling
    double noise = 0;              // dBm, a slow random walk
};
