#include "outagewatch.h"

#include "statewords.h"

#include <cstring>

namespace {

const char *causeWord(LinkCause cause)
{
    switch (cause) {
    case LinkCause::CarrierLost:
        return "carrier-lost";
    case LinkCause::AdminDown:
        return "admin-down";
    case LinkCause::Gone:
        return "interface-gone";
    case LinkCause::NoDefaultRoute:
        return "no-route";
    case LinkCause::NoAnswer:
        return "no-answer";
    case LinkCause::None:
    case LinkCause::Unread:
        break;
    }
    return nullptr;
}

// What was seen when the link went down: the source's cause where it names
// one, else the connection's state word, which the log knows by name.
const char *seenWord(const SourceReading &reading, const StatusReport &report)
{
    if (const char *word = causeWord(reading.cause))
        return word;
    if (report.state == noAnswerState || report.state == noGatewayState)
        return "no-answer";
    return outageCauseOfState(report.state);
}

} // namespace

OutageWatch::OutageWatch(const std::optional<OutageEvent> &last)
    : openAtStart(last && last->kind == OutageEvent::Kind::Down)
{
    if (last && last->kind != OutageEvent::Kind::Down)
        address = last->after;
}

std::optional<OutageEvent> OutageWatch::see(const SourceReading &reading, const StatusReport &report, std::time_t now)
{
    // A poll still under way, or a source that cannot tell this time:
    // nothing changed as far as is known.
    if (reading.cause == LinkCause::Unread ||
        (!reading.counters && !reading.unreadMeansDown && reading.cause == LinkCause::None &&
         report.state != noAnswerState && report.state != noGatewayState))
        return std::nullopt;
    const bool nowUp = reading.counters && reading.counters->up && reading.counters->carrier &&
        reading.cause == LinkCause::None && report.state != disconnectedState;
    std::optional<std::array<std::uint8_t, 4>> nowAddress;
    if (report.publicIP != std::array<std::uint8_t, 4> {})
        nowAddress = report.publicIP;

    const bool wasUp = started ? linkUp : !openAtStart;
    const bool first = !started;
    started = true;
    linkUp = nowUp;
    OutageEvent event;
    event.at = now;
    if (wasUp && !nowUp) {
        event.kind = OutageEvent::Kind::Down;
        event.seen = seenWord(reading, report);
        event.before = address;
        return event;
    }
    if (!wasUp && nowUp) {
        event.kind = OutageEvent::Kind::Up;
        event.seen = "-";
        event.after = nowAddress;
        if (nowAddress)
            address = nowAddress;
        return event;
    }
    if (!nowUp)
        return std::nullopt;
    // Up and up: a reconnect between two readings shows only in the
    // connection's uptime or its address. At the first reading the address
    // is the log's, from before the agent started: not compared, as a
    // restart of the machine may well have brought a new one.
    event.kind = OutageEvent::Kind::Reconnect;
    event.before = address;
    event.after = nowAddress;
    const bool restarted = reading.counters->linkRestarted && !first;
    const bool newAddress = !first && address && nowAddress && *address != *nowAddress;
    if (nowAddress)
        address = nowAddress;
    if (!restarted && !newAddress)
        return std::nullopt;
    event.seen = restarted ? "new-uptime" : "new-address";
    return event;
}
