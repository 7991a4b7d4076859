#include "outagetable.h"

#include "printable.h"
#include "statefile.h"

#include <cinttypes>
#include <cstdio>

namespace {

std::vector<Outage> filtered(const std::vector<Outage> &all, std::time_t from, std::time_t to)
{
    std::vector<Outage> kept;
    for (const Outage &outage : all)
        if (outage.start < to && outage.end >= from)
            kept.push_back(outage);
    return kept;
}

// The first second of a month (year * 12 + month - 1) in local time.
std::time_t monthStart(int month)
{
    std::tm local {};
    local.tm_year = month / 12 - 1900;
    local.tm_mon = month % 12;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::string monthName(int month)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d", month / 12, month % 12 + 1);
    return text;
}

std::string localTime(std::time_t at)
{
    std::tm local {};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string duration(std::int64_t seconds)
{
    char text[32];
    const std::int64_t days = seconds / 86400;
    if (days > 0)
        std::snprintf(text, sizeof text, "%" PRId64 "d %02d:%02d:%02d", days, int(seconds / 3600 % 24),
                      int(seconds / 60 % 60), int(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                      int(seconds % 60));
    return text;
}

std::string addressText(const std::optional<std::array<std::uint8_t, 4>> &address)
{
    if (!address)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
    return text;
}

bool lanFault(const Outage &outage)
{
    const OutageCause *cause = outageCause(outage.seen);
    return cause && cause->lan;
}

const char *seenText(const Outage &outage)
{
    const OutageCause *cause = outageCause(outage.seen);
    return cause ? cause->text : "?";
}

// What a month's summary holds: its outages by side and their time within
// it, of the part of the month up to now.
struct MonthSum
{
    int month = 0;
    int outages = 0;           // the ISP's side: everything but the LAN's faults
    std::int64_t downtime = 0; // seconds of those within the month
    int lanFaults = 0;         // the router not answering, its answers faulty
    std::int64_t lanDowntime = 0;
    std::int64_t observed = 0;  // seconds of the month up to now
    std::int64_t available = 0; // thousandths of a percent, 100000 for all of it
};

MonthSum sumMonth(const std::vector<Outage> &outages, int month, std::time_t now)
{
    MonthSum sum;
    sum.month = month;
    const std::time_t from = monthStart(month);
    std::time_t to = monthStart(month + 1);
    if (to > now)
        to = now;
    sum.observed = to > from ? std::int64_t(to - from) : 0;
    for (const Outage &outage : filtered(outages, from, monthStart(month + 1))) {
        // Counted in the month it began; its time in each month it spans.
        const bool began = outage.start >= from;
        const std::time_t start = outage.start > from ? outage.start : from;
        const std::time_t end = outage.end < to ? outage.end : to;
        const std::int64_t seconds = outage.endUnknown || end < start ? 0 : std::int64_t(end - start);
        if (lanFault(outage)) {
            sum.lanFaults += began;
            sum.lanDowntime += seconds;
        } else {
            sum.outages += began;
            sum.downtime += seconds;
        }
    }
    // Integer arithmetic only (the agent has no floating point): a month is
    // at most 2678400 s, times 100000 well within 64 bits.
    const std::int64_t up = sum.observed > sum.downtime ? sum.observed - sum.downtime : 0;
    sum.available = sum.observed > 0 ? up * 100000 / sum.observed : 100000;
    return sum;
}

std::string percent(std::int64_t thousandths)
{
    char text[24];
    std::snprintf(text, sizeof text, "%d.%03d", int(thousandths / 1000), int(thousandths % 1000));
    return text;
}

// The months to sum: the one asked for, or each from the first outage's to
// now's.
std::vector<int> monthsOf(const std::vector<Outage> &outages, int month, std::time_t now)
{
    if (month != 0)
        return {month};
    std::vector<int> months;
    if (outages.empty())
        return months;
    for (int m = monthOf(outages.front().start); m <= monthOf(now) && months.size() < 240; ++m)
        months.push_back(m);
    return months;
}

std::vector<Outage> listed(const OutageListing &log, int month, std::time_t now)
{
    const std::vector<Outage> all = pairOutages(log.text.events, now);
    return month == 0 ? all : filtered(all, monthStart(month), monthStart(month + 1));
}

std::string jsonText(const std::string &text)
{
    // printable() leaves no control character; the quote and the
    // backslash of its escapes are JSON's to escape.
    std::string out = "\"";
    for (const char c : printable(text, 256)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string jsonAddress(const std::optional<std::array<std::uint8_t, 4>> &address)
{
    return address ? "\"" + addressText(address) + "\"" : "null";
}

} // namespace

std::vector<Outage> pairOutages(const std::vector<OutageEvent> &events, std::time_t now)
{
    std::vector<Outage> outages;
    bool open = false;
    for (const OutageEvent &event : events) {
        switch (event.kind) {
        case OutageEvent::Kind::Down:
            if (open)
                outages.back().endUnknown = true; // its Up line is lost
            outages.push_back({event.at, event.at, event.seen, event.before, std::nullopt, false, false});
            open = true;
            break;
        case OutageEvent::Kind::Up:
            // An Up without its Down (trimmed away, or damaged) ends nothing.
            if (open) {
                outages.back().end = event.at < outages.back().start ? outages.back().start : event.at;
                outages.back().after = event.after;
            }
            open = false;
            break;
        case OutageEvent::Kind::Reconnect:
            if (open)
                outages.back().endUnknown = true;
            outages.push_back({event.at, event.at, event.seen, event.before, event.after, false, false});
            open = false;
            break;
        }
    }
    if (open) {
        outages.back().open = true;
        outages.back().end = now > outages.back().start ? now : outages.back().start;
    }
    return outages;
}

std::string formatOutageTable(const std::vector<OutageListing> &logs, int month, std::time_t now)
{
    std::string out;
    char line[256];
    std::tm local {};
    localtime_r(&now, &local);
    char zone[16];
    std::strftime(zone, sizeof zone, "%Z", &local);
    for (const OutageListing &log : logs) {
        if (!out.empty())
            out += "\n";
        out += "Outages in " + printable(log.path, 256) + " (local time, " + printable(zone) + ")\n";
        const std::vector<Outage> outages = listed(log, month, now);
        if (outages.empty()) {
            out += month ? "none in " + monthName(month) + "\n" : "none recorded\n";
        } else {
            std::snprintf(line, sizeof line, "%-19s  %-19s  %11s  %-44s  %s\n", "Start", "End", "Length", "Seen",
                          "Address before -> after");
            out += line;
            for (const Outage &o : outages) {
                const std::string end = o.open ? "(still down)" : o.endUnknown ? "(not recorded)" : localTime(o.end);
                const std::string length = o.endUnknown ? "?" : duration(std::int64_t(o.end - o.start));
                std::snprintf(line, sizeof line, "%-19s  %-19s  %11s  %-44s  %s -> %s\n", localTime(o.start).c_str(),
                              end.c_str(), length.c_str(), seenText(o), addressText(o.before).c_str(),
                              addressText(o.after).c_str());
                out += line;
            }
        }
        const std::vector<int> months = monthsOf(pairOutages(log.text.events, now), month, now);
        if (months.empty())
            continue;
        std::snprintf(line, sizeof line, "\n%-7s  %7s  %14s  %12s  %s\n", "Month", "Outages", "Downtime",
                      "Availability", "LAN faults (not the ISP's)");
        out += line;
        for (const int m : months) {
            const MonthSum sum = sumMonth(pairOutages(log.text.events, now), m, now);
            std::snprintf(line, sizeof line, "%-7s  %7d  %14s  %10s %%  %d (%s)\n", monthName(m).c_str(), sum.outages,
                          duration(sum.downtime).c_str(), percent(sum.available).c_str(), sum.lanFaults,
                          duration(sum.lanDowntime).c_str());
            out += line;
        }
    }
    return out;
}

std::string formatOutageJson(const std::vector<OutageListing> &logs, int month, std::time_t now)
{
    std::string out = "{\"logs\":[";
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const OutageListing &log = logs[i];
        out += std::string(i ? "," : "") + "{\"file\":" + jsonText(log.path) + ",\"damaged_lines\":[";
        for (std::size_t k = 0; k < log.text.damagedLines.size(); ++k)
            out += (k ? "," : "") + std::to_string(log.text.damagedLines[k]);
        out += std::string("],\"torn_last_line\":") + (log.text.tornLast ? "true" : "false") + ",\"outages\":[";
        const std::vector<Outage> outages = listed(log, month, now);
        for (std::size_t k = 0; k < outages.size(); ++k) {
            const Outage &o = outages[k];
            const OutageCause *cause = outageCause(o.seen);
            out += std::string(k ? "," : "") + "{\"start\":" + std::to_string(std::int64_t(o.start)) +
                ",\"start_local\":\"" + localTime(o.start) +
                "\",\"end\":" + (o.endUnknown ? "null" : std::to_string(std::int64_t(o.end))) +
                ",\"end_local\":" + (o.endUnknown ? "null" : "\"" + localTime(o.end) + "\"") +
                ",\"seconds\":" + (o.endUnknown ? "null" : std::to_string(std::int64_t(o.end - o.start))) +
                ",\"seen\":" + jsonText(o.seen) + ",\"seen_text\":" + jsonText(seenText(o)) +
                ",\"lan\":" + (lanFault(o) ? "true" : "false") +
                ",\"reconnect\":" + (cause && cause->reconnect ? "true" : "false") +
                ",\"still_down\":" + (o.open ? "true" : "false") + ",\"address_before\":" + jsonAddress(o.before) +
                ",\"address_after\":" + jsonAddress(o.after) + "}";
        }
        out += "],\"months\":[";
        const std::vector<int> months = monthsOf(pairOutages(log.text.events, now), month, now);
        for (std::size_t k = 0; k < months.size(); ++k) {
            const MonthSum sum = sumMonth(pairOutages(log.text.events, now), months[k], now);
            out += std::string(k ? "," : "") + "{\"month\":\"" + monthName(sum.month) +
                "\",\"outages\":" + std::to_string(sum.outages) +
                ",\"downtime_seconds\":" + std::to_string(sum.downtime) +
                ",\"observed_seconds\":" + std::to_string(sum.observed) + ",\"availability_percent\":\"" +
                percent(sum.available) + "\",\"lan_faults\":" + std::to_string(sum.lanFaults) +
                ",\"lan_downtime_seconds\":" + std::to_string(sum.lanDowntime) + "}";
        }
        out += "]}";
    }
    return out + "]}\n";
}
