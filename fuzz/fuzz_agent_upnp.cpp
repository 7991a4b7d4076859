// The UPnP gateway's answers on their way into the report: the description's
// UDN and connection services, then up to three polls of seven SOAP replies
// each (received bytes, sent bytes, status, external address, user name,
// AVM's addon infos, link properties), read strictly (every other poll's
// status as if asked 9.5 s before), carried past wraps and restarts,
// measured and encoded. A field after the polls, "GAP UPTIME", stops the
// agent after the first poll and starts it again GAP seconds later, from
// the state it saved, with that uptime to reach (see
// GatewayCounters::resume). Fields are separated by NUL
// bytes; a field that is exactly "-" is a request that got no reply. Besides
// the sanitizers, it checks what the report must never show: a text beyond
// its field or with control characters, a total that goes back without a
// restart, a month that shrinks.
#include "gatewaycounters.h"
#include "gatewaydescription.h"
#include "gatewayreading.h"
#include "statusreport.h"
#include "trafficmeter.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool clean(const std::string &text, std::size_t size)
{
    if (text.size() > size)
        return false;
    for (const char c : text) {
        const auto byte = std::uint8_t(c);
        if (byte < 0x20 || (byte >= 0x7f && byte < 0xa0))
            return false;
    }
    return true;
}

// A log line's part: UTF-8 passes, but nothing that ends or rewrites a line.
bool oneLine(const std::string &text)
{
    for (const char c : text)
        if (std::uint8_t(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::optional<std::string> field(const std::vector<std::string> &fields, std::size_t index)
{
    if (index >= fields.size() || fields[index] == "-")
        return std::nullopt;
    return fields[index];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t end = input.find('\0', at);
        fields.push_back(input.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }

    const auto udn = udnOfDescription(fields[0]);
    const auto key = udn ? usableUdn(*udn) : std::nullopt;
    if (key)
        check(key->size() <= 80 && key->find_first_of("/ \n") == std::string::npos);

    // Each service the description lists is an http:// URL pair of at most
    // two connection services per device found.
    const auto connections = gatewayConnections(fields[0], "http://192.168.1.1:5000/rootDesc.xml");
    std::size_t devices = 1;
    for (std::size_t at = fields[0].find("<device"); at != std::string::npos; at = fields[0].find("<device", at + 1))
        ++devices;
    check(connections.size() <= 2 * devices);
    std::vector<std::optional<std::string>> statuses;
    for (const GatewayConnection &c : connections) {
        check(c.controlUrl.rfind("http://", 0) == 0 && c.countersUrl.rfind("http://", 0) == 0);
        check(c.ppp == (c.serviceType.rfind("urn:schemas-upnp-org:service:WANPPPConnection:", 0) == 0));
        statuses.push_back(fields.size() > 3 ? std::optional<std::string>(fields[3]) : std::nullopt);
    }
    if (!statuses.empty())
        check(connectedChoice(statuses) < statuses.size());

    GatewayCounters counters;
    std::optional<TrafficMeter> meter;
    meter.emplace(key.value_or("gateway"), "gateway", std::nullopt, 0, false);
    std::uint64_t lastRx = 0, lastMonth = 0;
    int lastGeneration = 0;
    long long gap = -1;
    unsigned uptimeToReach = 0;
    if (fields.size() > 22 && std::sscanf(fields[22].c_str(), "%lld %u", &gap, &uptimeToReach) != 2)
        gap = -1;
    if (gap > 100000000)
        gap = -1;
    std::int64_t pause = 0; // nanoseconds the agent did not run before the poll
    for (std::size_t poll = 0; poll < 3 && 1 + poll * 7 < fields.size(); ++poll) {
        if (poll == 1 && gap >= 0 && counters.lastCounted()) {
            // The stop: what the state file keeps; the start: a new meter
            // and counters that take it up, the poll gap seconds later.
            pause = gap * 1000000000;
            GatewayCounters::Reading saved = *counters.lastCounted();
            saved.nanoseconds -= pause;
            const SavedState state = meter->state();
            counters.resume(saved, state.rxCounter, state.txCounter, state.series, uptimeToReach);
            meter.emplace(state.key, "gateway", state, 0, true);
        }
        const std::size_t first = 1 + poll * 7;
        GatewayAnswers answers;
        answers.bytesReceived = field(fields, first);
        answers.bytesSent = field(fields, first + 1);
        answers.statusInfo = field(fields, first + 2);
        answers.externalIP = field(fields, first + 3);
        answers.userName = field(fields, first + 4);
        answers.addonInfos = field(fields, first + 5);
        answers.linkProperties = field(fields, first + 6);
        const GatewayReading reading = readGatewayAnswers(answers, poll % 2 ? 9500000000 : 0);
        if (reading.fault == GatewayReading::Fault::None)
            check(reading.wideTotals == answers.addonInfos.has_value());

        StatusReport report;
        const std::int64_t at = std::int64_t(poll + 1) * 1000000000;
        const std::uint64_t paused = poll == 1 ? std::uint64_t(pause / 1000000000) * GatewayCounters::defaultLimit : 0;
        if (reading.fault == GatewayReading::Fault::None) {
            const auto totals = counters.update(reading.rxCounter, reading.txCounter, reading.uptime, at);
            // Whatever the gateway answers, the totals only grow within a
            // generation, and no poll gains more than the link can carry
            // since the first poll, a second before each of the others.
            // The agent's pause adds what the link carries in it.
            const std::uint64_t most = 3 * GatewayCounters::defaultLimit + GatewayCounters::slack + paused;
            if (totals.generation == lastGeneration)
                check(totals.rx >= lastRx && totals.rx - lastRx <= most);
            else if (lastGeneration != 0)
                check(totals.rebase || totals.rx <= most);
            lastRx = totals.rx;
            lastGeneration = totals.generation;
            CounterSample sample;
            sample.rxBytes = totals.rx;
            sample.txBytes = totals.tx;
            sample.up = sample.carrier = reading.link == GatewayLink::Connected;
            sample.series = totals.generation;
            sample.linkRestarted = totals.uptimeWentBack;
            sample.rebase = totals.rebase;
            meter->measure(sample, at, 1766000000, report);
            // Nor does the month.
            check(report.unbilledRxBytes - lastMonth <= most || report.unbilledRxBytes < lastMonth);
            if (reading.userName)
                report.username = *reading.userName;
            if (reading.address)
                report.publicIP = *reading.address;
        } else {
            check(!reading.faultDetail.empty() && reading.faultDetail.size() < 1024 && oneLine(reading.faultDetail));
            meter->hold(1766000000, report);
        }
        report.state = gatewayStateWord(reading);
        check(clean(report.state, 16) && clean(report.username, 16));
        check(report.unbilledRxBytes >= lastMonth);
        lastMonth = report.unbilledRxBytes;
        encodeReport(report);
        formatReport(report);
    }
    return 0;
}
