#pragma once

#include "interfacereader.h"
#include "reportsource.h"
#include "wifireader.h"

#include <functional>
#include <string>

class FaultLog;

// A network interface of this machine: its kernel counters, its link and,
// on Wi-Fi, what nl80211 says of the radio link.
class InterfaceSource : public ReportSource
{
public:
    // root: see InterfaceReader. addressSocket: gives a socket to ask the
    // host for the address of an interface that a fake tree names (-1 for
    // none), asked only then.
    InterfaceSource(const std::string &root, std::string interface, FaultLog &log,
                    std::function<int()> addressSocket = {});

    std::string key() const override { return interface; }
    std::string fileName() const override { return interface; }
    std::string bootId() const override;
    std::time_t countersSince() const override;
    bool resume(const SavedState &, std::time_t, std::optional<CounterSample> &) override { return true; }

    SourceReading read(StatusReport &report) override;

private:
    std::array<std::uint8_t, 4> address();

    InterfaceReader reader;
    std::string interface;     // the one reported
    std::string interfaceKind; // its fault in the log
    FaultLog &log;
    WifiReader wifi;
    std::function<int()> addressSocket; // see the constructor
};
