#include "outagetable.h"

#include "printable.h"
#include "statefile.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Appends one printf-formatted piece. The listing is written this way
// rather than with chains of std::string's "+", each of which costs the
// router builds its own code and unwinding tables: a kilobyte a line.
__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *format, ...)
{
    char text[384];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (n > 0)
        out.append(text, std::size_t(n) < sizeof text ? std::size_t(n) : sizeof text - 1);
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

struct Clock
{
    char text[40];
};
Clock localTime(std::time_t at)
{
    std::tm local {};
    localtime_r(&at, &local);
    Clock clock;
    std::snprintf(clock.text, sizeof clock.text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return clock;
}

Clock duration(std::int64_t seconds)
{
    Clock clock;
    const auto hours = int(seconds / 3600 % 24), minutes = int(seconds / 60 % 60), rest = int(seconds % 60);
    if (seconds >= 86400)
        std::snprintf(clock.text, sizeof clock.text, "%" PRId64 "d %02d:%02d:%02d", seconds / 86400, hours, minutes,
                      rest);
    else
        std::snprintf(clock.text, sizeof clock.text, "%d:%02d:%02d", hours, minutes, rest);
    return clock;
}

// The address as text, "-" for none; quoted is JSON's string, or null.
Clock addressText(const std::optional<std::array<std::uint8_t, 4>> &address, bool quoted = false)
{
    Clock clock;
    if (!address)
        std::snprintf(clock.text, sizeof clock.text, "%s", quoted ? "null" : "-");
    else
        std::snprintf(clock.text, sizeof clock.text, quoted ? R"("%u.%u.%u.%u")" : "%u.%u.%u.%u", (*address)[0],
                      (*address)[1], (*address)[2], (*address)[3]);
    return clock;
}

const OutageCause &causeOf(const Outage &outage)
{
    static const OutageCause unknown {"?", false, false};
    const OutageCause *cause = outageCause(outage.seen);
    return cause ? *cause : unknown;
}

// What the table says of each cause, for a person.
const char *causeText(const char *word)
{
    static const char *const texts[][2] = {
        {"carrier-lost", "carrier lost"},
        {"admin-down", "interface set down"},
        {"interface-gone", "interface gone"},
        {"no-route", "no default route"},
        {"no-answer", "router not answering (LAN)"},
        {"state:Gatewayfehler", "router's answers faulty (\"Gatewayfehler\")"},
        {"down", "link down"},
        {"new-uptime", "reconnect: the uptime began anew"},
        {"new-address", "reconnect: a new external address"},
    };
    for (const auto &text : texts)
        if (std::strcmp(word, text[0]) == 0)
            return text[1];
    // A gateway's connection state word: "connection \"Getrennt\"".
    static char connection[48];
    if (std::strncmp(word, "state:", 6) == 0) {
        std::snprintf(connection, sizeof connection, "connection \"%s\"", word + 6);
        return connection;
    }
    return "?";
}

// What a month's summary holds: its outages by side and their time within
// it, of the part of the month up to now.
struct MonthSum
{
    int outages = 0;           // the ISP's side: everything but the LAN's faults
    std::int64_t downtime = 0; // seconds of those within the month
    int lanFaults = 0;         // the router not answering, its answers faulty
    std::int64_t lanDowntime = 0;
    std::int64_t observed = 0;  // seconds of the month up to now
    std::int64_t available = 0; // thousandths of a percent, 100000 for all of it
};

bool within(const Outage &outage, std::time_t from, std::time_t to)
{
    return outage.start < to && outage.end >= from;
}

MonthSum sumMonth(const std::vector<Outage> &outages, int month, std::time_t now)
{
    MonthSum sum;
    const std::time_t from = monthStart(month);
    const std::time_t end = monthStart(month + 1);
    const std::time_t to = end < now ? end : now;
    sum.observed = to > from ? std::int64_t(to - from) : 0;
    for (const Outage &outage : outages) {
        if (!within(outage, from, end))
            continue;
        // Counted in the month it began; its time in each month it spans.
        const int began = outage.start >= from;
        const std::time_t start = outage.start > from ? outage.start : from;
        const std::time_t stop = outage.end < to ? outage.end : to;
        const std::int64_t seconds = outage.endUnknown || stop < start ? 0 : std::int64_t(stop - start);
        const bool lan = causeOf(outage).lan;
        (lan ? sum.lanFaults : sum.outages) += began;
        (lan ? sum.lanDowntime : sum.downtime) += seconds;
    }
    // Integer arithmetic only (the agent has no floating point): a month is
    // at most 2678400 s, times 100000 well within 64 bits.
    const std::int64_t up = sum.observed > sum.downtime ? sum.observed - sum.downtime : 0;
    sum.available = sum.observed > 0 ? up * 100000 / sum.observed : 100000;
    return sum;
}

// The months to sum: the one asked for, or each from the first outage's to
// now's (at most 20 years of them).
std::vector<int> monthsOf(const std::vector<Outage> &outages, int month, std::time_t now)
{
    std::vector<int> months;
    if (month != 0)
        months.push_back(month);
    else if (!outages.empty())
        for (int m = monthOf(outages.front().start); m <= monthOf(now) && months.size() < 240; ++m)
            months.push_back(m);
    return months;
}

// printable() leaves no control character; the quote and the backslash of
// its escapes are JSON's to escape.
void addJsonText(std::string &out, const std::string &text)
{
    out += '"';
    for (const char c : printable(text, 256)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

const char *yes(bool value)
{
    return value ? "true" : "false";
}

// Both listings walk the logs alike: for each log, its head (0), its
// outages of the month (or all), its middle (1), the months' sums and its
// end (2).
template<typename OneLog, typename OneOutage, typename OneMonth>
void walk(const std::vector<OutageListing> &logs, int month, std::time_t now, OneLog log, OneOutage outage,
          OneMonth sum)
{
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::vector<Outage> all = pairOutages(logs[i].text.events, now);
        std::vector<Outage> shown;
        for (const Outage &o : all)
            if (month == 0 || within(o, monthStart(month), monthStart(month + 1)))
                shown.push_back(o);
        log(0, i, logs[i], shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k)
            outage(k, shown[k]);
        log(1, i, logs[i], shown.size());
        const std::vector<int> months = monthsOf(all, month, now);
        for (std::size_t k = 0; k < months.size(); ++k)
            sum(k, months[k], sumMonth(all, months[k], now));
        log(2, i, logs[i], shown.size());
    }
}

} // namespace

std::vector<Outage> pairOutages(const std::vector<OutageEvent> &events, std::time_t now)
{
    std::vector<Outage> outages;
    bool open = false;
    for (const OutageEvent &event : events) {
        const bool down = event.kind == OutageEvent::Kind::Down;
        if (event.kind == OutageEvent::Kind::Up) {
            // An Up without its Down (trimmed away, or damaged) ends nothing.
            if (open) {
                outages.back().end = event.at < outages.back().start ? outages.back().start : event.at;
                outages.back().after = event.after;
            }
            open = false;
            continue;
        }
        // A Down or a Reconnect while down: the Up between was lost.
        if (open)
            outages.back().endUnknown = true;
        outages.push_back({event.at, event.at, event.seen, event.before, down ? std::nullopt : event.after});
        open = down;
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
    walk(
        logs, month, now,
        [&](int part, std::size_t i, const OutageListing &log, std::size_t shown) {
            if (part != 0)
                return;
            add(out, "%sOutages in %s (local time)\n", i ? "\n" : "", printable(log.path, 256).c_str());
            if (shown == 0 && month != 0)
                add(out, "none in %04d-%02d\n", month / 12, month % 12 + 1);
            else if (shown == 0)
                add(out, "none recorded\n");
            else
                add(out, "%-19s  %-19s  %11s  %-44s  %s\n", "Start", "End", "Length", "Seen",
                    "Address before -> after");
        },
        [&](std::size_t, const Outage &o) {
            add(out, "%-19s  %-19s  %11s  %-44s  %s -> %s\n", localTime(o.start).text,
                o.open             ? "(still down)"
                    : o.endUnknown ? "(not recorded)"
                                   : localTime(o.end).text,
                o.endUnknown ? "?" : duration(std::int64_t(o.end - o.start)).text, causeText(o.seen),
                addressText(o.before).text, addressText(o.after).text);
        },
        [&](std::size_t k, int m, const MonthSum &sum) {
            if (k == 0)
                add(out, "\n%-7s  %7s  %14s  %12s  %s\n", "Month", "Outages", "Downtime", "Availability",
                    "LAN faults (not the ISP's)");
            add(out, "%04d-%02d  %7d  %14s  %6d.%03d %%  %d (%s)\n", m / 12, m % 12 + 1, sum.outages,
                duration(sum.downtime).text, int(sum.available / 1000), int(sum.available % 1000), sum.lanFaults,
                duration(sum.lanDowntime).text);
        });
    return out;
}

std::string formatOutageJson(const std::vector<OutageListing> &logs, int month, std::time_t now)
{
    std::string out = R"({"logs":[)";
    walk(
        logs, month, now,
        [&](int part, std::size_t i, const OutageListing &log, std::size_t) {
            if (part == 1) {
                out += R"(],"months":[)";
                return;
            }
            if (part == 2) {
                out += "]}";
                return;
            }
            out += i ? R"(,{"file":)" : R"({"file":)";
            addJsonText(out, log.path);
            out += R"(,"damaged_lines":[)";
            for (std::size_t k = 0; k < log.text.damagedLines.size(); ++k)
                add(out, "%s%zu", k ? "," : "", log.text.damagedLines[k]);
            add(out, R"(],"torn_last_line":%s,"outages":[)", yes(log.text.tornLast));
        },
        [&](std::size_t k, const Outage &o) {
            const OutageCause &cause = causeOf(o);
            add(out, R"(%s{"start":%)" PRId64 R"(,"start_local":"%s",)", k ? "," : "", std::int64_t(o.start),
                localTime(o.start).text);
            if (o.endUnknown)
                add(out, R"("end":null,"end_local":null,"seconds":null,)");
            else
                add(out, R"("end":%)" PRId64 R"(,"end_local":"%s","seconds":%)" PRId64 ",", std::int64_t(o.end),
                    localTime(o.end).text, std::int64_t(o.end - o.start));
            add(out, R"("seen":"%s","seen_text":)", cause.word);
            addJsonText(out, causeText(o.seen));
            add(out, R"(,"lan":%s,"reconnect":%s,"still_down":%s,"address_before":%s,"address_after":%s})",
                yes(cause.lan), yes(cause.reconnect), yes(o.open), addressText(o.before, true).text,
                addressText(o.after, true).text);
        },
        [&](std::size_t k, int m, const MonthSum &sum) {
            add(out,
                R"(%s{"month":"%04d-%02d","outages":%d,"downtime_seconds":%)" PRId64 R"(,"observed_seconds":%)" PRId64
                R"(,"availability_percent":"%d.%03d","lan_faults":%d,"lan_downtime_seconds":%)" PRId64 "}",
                k ? "," : "", m / 12, m % 12 + 1, sum.outages, sum.downtime, sum.observed, int(sum.available / 1000),
                int(sum.available % 1000), sum.lanFaults, sum.lanDowntime);
        });
    return out + "]}\n";
}
