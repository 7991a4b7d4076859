#include "outagelog.h"

#include "printable.h"
#include "statefile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const OutageCause causes[] = {
    {"carrier-lost", "carrier lost", false, false},
    {"admin-down", "interface set down", false, false},
    {"interface-gone", "interface gone", false, false},
    {"no-route", "no default route", false, false},
    {"no-answer", "router not answering (LAN)", true, false},
    {"state:Getrennt", "connection \"Getrennt\"", false, false},
    {"state:Verbindet", "connection \"Verbindet\"", false, false},
    {"state:Anmeldung", "connection \"Anmeldung\"", false, false},
    {"state:Trennt", "connection \"Trennt\"", false, false},
    {"state:Unkonfiguriert", "connection \"Unkonfiguriert\"", false, false},
    {"state:Unbekannt", "connection \"Unbekannt\"", false, false},
    {"state:Gatewayfehler", "router's answers faulty (\"Gatewayfehler\")", true, false},
    {"down", "link down", false, false},
    {"new-uptime", "reconnect: the uptime began anew", false, true},
    {"new-address", "reconnect: a new external address", false, true},
};

// A log is a few dozen KB at its bound; anything far bigger is not ours.
constexpr std::size_t largestLog = 1 << 20;
constexpr std::size_t longestLine = 96;

// CRC-32 (IEEE 802.3, as zlib), as the state file's checksum.
std::uint32_t crc32(const std::string &text)
{
    std::uint32_t crc = 0xffffffffu;
    for (const char c : text) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string addressText(const std::optional<std::array<std::uint8_t, 4>> &address)
{
    if (!address)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
    return text;
}

// Digits only, no leading zero, at most limit.
bool wholeNumber(const std::string &text, std::uint64_t limit, std::uint64_t &value)
{
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + std::uint64_t(c - '0');
    }
    if (parsed > limit)
        return false;
    value = parsed;
    return true;
}

bool parseAddress(const std::string &text, std::optional<std::array<std::uint8_t, 4>> &address)
{
    if (text == "-") {
        address.reset();
        return true;
    }
    std::array<std::uint8_t, 4> parts {};
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', at) : text.size();
        std::uint64_t number = 0;
        if (end == std::string::npos || !wholeNumber(text.substr(at, end - at), 255, number))
            return false;
        parts[std::size_t(part)] = std::uint8_t(number);
        at = end + 1;
    }
    address = parts;
    return true;
}

const char *kindWord(OutageEvent::Kind kind)
{
    switch (kind) {
    case OutageEvent::Kind::Down:
        return "down";
    case OutageEvent::Kind::Up:
        return "up";
    case OutageEvent::Kind::Reconnect:
        break;
    }
    return "reconnect";
}

std::string body(const OutageEvent &event)
{
    return std::string(kindWord(event.kind)) + " " + std::to_string(std::int64_t(event.at)) + " " +
        (event.kind == OutageEvent::Kind::Up ? std::string("-") : event.seen) + " " + addressText(event.before) + " " +
        addressText(event.after);
}

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The file's bytes, or empty with why; a missing file is an empty text.
std::optional<std::string> readLog(const std::string &path, std::string *why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::string();
        *why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = "not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= largestLog)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    if (n < 0 || text.size() > largestLog) {
        *why = n < 0 ? std::strerror(errno) : "too big for an outage log of this agent";
        return std::nullopt;
    }
    return text;
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

const OutageCause *outageCause(const std::string &word)
{
    for (const OutageCause &cause : causes)
        if (word == cause.word)
            return &cause;
    return nullptr;
}

std::string serializeOutageLine(const OutageEvent &event)
{
    const std::string text = body(event);
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, " %08" PRIx32 "\n", crc32(text));
    return text + checksum;
}

bool parseOutageLine(const std::string &line, OutageEvent &result)
{
    if (line.size() > longestLine)
        return false;
    std::string fields[6];
    std::size_t at = 0;
    for (int k = 0; k < 6; ++k) {
        const std::size_t end = k < 5 ? line.find(' ', at) : line.size();
        if (end == std::string::npos || end == at)
            return false;
        fields[k] = line.substr(at, end - at);
        at = end + 1;
    }
    OutageEvent event;
    if (fields[0] == "down")
        event.kind = OutageEvent::Kind::Down;
    else if (fields[0] == "up")
        event.kind = OutageEvent::Kind::Up;
    else if (fields[0] == "reconnect")
        event.kind = OutageEvent::Kind::Reconnect;
    else
        return false;
    std::uint64_t seconds = 0;
    // Up to the year 36812: beyond that a time is damage.
    if (!wholeNumber(fields[1], std::uint64_t(1) << 40, seconds) || seconds == 0)
        return false;
    event.at = std::time_t(seconds);
    if (event.kind == OutageEvent::Kind::Up) {
        if (fields[2] != "-")
            return false;
    } else {
        const OutageCause *cause = outageCause(fields[2]);
        if (!cause || cause->reconnect != (event.kind == OutageEvent::Kind::Reconnect))
            return false;
    }
    event.seen = fields[2];
    if (!parseAddress(fields[3], event.before) || !parseAddress(fields[4], event.after))
        return false;
    // The last field is checked against the line as written again, which
    // also refuses any other spelling of the same numbers.
    if (serializeOutageLine(event) != line + "\n")
        return false;
    result = event;
    return true;
}

OutageLogText readOutageLog(const std::string &text)
{
    OutageLogText read;
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            read.tornLast = true;
            break;
        }
        OutageEvent event;
        if (parseOutageLine(text.substr(at, end - at), event))
            read.events.push_back(event);
        else
            read.damagedLines.push_back(number);
        at = end + 1;
    }
    return read;
}

std::string outageLogPath(const std::string &statePath)
{
    const std::string suffix = ".state";
    if (statePath.size() > suffix.size() &&
        statePath.compare(statePath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return statePath.substr(0, statePath.size() - suffix.size()) + ".outages";
    return statePath + ".outages";
}

OutageLog::OutageLog(std::string path, std::size_t maxLines)
    : filePath(std::move(path))
    , maxLines(maxLines < 4 ? 4 : maxLines)
{ }

void OutageLog::load(std::string *warning)
{
    std::string why;
    const std::optional<std::string> text = readLog(filePath, &why);
    checked = true;
    if (!text) {
        if (warning)
            *warning = "the outage log " + printable(filePath, 256) + " cannot be read (" + why + ")";
        return;
    }
    const OutageLogText read = readOutageLog(*text);
    lines = read.events.size() + read.damagedLines.size();
    oldest = read.events.empty() ? 0 : read.events.front().at;
    mayBeTorn = read.tornLast;
    if (!read.events.empty())
        lastEvent = read.events.back();
    if (!warning)
        return;
    warning->clear();
    if (!read.damagedLines.empty()) {
        std::string numbers;
        for (std::size_t i = 0; i < read.damagedLines.size() && i < 8; ++i)
            numbers += (i ? ", " : "") + std::to_string(read.damagedLines[i]);
        if (read.damagedLines.size() > 8)
            numbers += " and " + std::to_string(read.damagedLines.size() - 8) + " more";
        *warning = "the outage log " + printable(filePath, 256) + " has damaged lines, skipped: " + numbers;
    }
    if (read.tornLast)
        *warning += (warning->empty() ? "the outage log " + printable(filePath, 256) : std::string(", and")) +
            " ends in a line cut off while written, dropped";
}

bool OutageLog::cutTornLine(std::string *error)
{
    std::string why;
    const std::optional<std::string> text = readLog(filePath, &why);
    if (!text) {
        if (error)
            *error = "cannot read the outage log " + printable(filePath, 256) + " (" + why + ")";
        return false;
    }
    mayBeTorn = false;
    if (text->empty() || text->back() == '\n')
        return true;
    const std::size_t whole = text->rfind('\n') == std::string::npos ? 0 : text->rfind('\n') + 1;
    if (::truncate(filePath.c_str(), off_t(whole)) != 0) {
        if (error)
            *error = systemError("cannot cut the torn last line of " + printable(filePath, 256));
        return false;
    }
    return true;
}

bool OutageLog::trim(std::time_t now, std::string *error)
{
    std::string why;
    const std::optional<std::string> text = readLog(filePath, &why);
    if (!text) {
        if (error)
            *error = "cannot read the outage log " + printable(filePath, 256) + " (" + why + ")";
        return false;
    }
    // The months kept are counted back from the clock's; the lines are
    // cut to three quarters of the bound, so that a full log is rewritten
    // once every quarter of it, not at every change.
    const int firstMonth = monthOf(now) - (monthsKept - 1);
    std::vector<OutageEvent> kept;
    for (const OutageEvent &event : readOutageLog(*text).events)
        if (monthOf(event.at) >= firstMonth)
            kept.push_back(event);
    const std::size_t keep = maxLines - maxLines / 4;
    const std::size_t from = kept.size() > keep ? kept.size() - keep : 0;
    std::string out;
    for (std::size_t i = from; i < kept.size(); ++i)
        out += serializeOutageLine(kept[i]);

    const std::string temporary = filePath + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot write " + printable(temporary, 256));
        return false;
    }
    struct stat info;
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, out) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), filePath.c_str()) != 0) {
        if (error)
            *error = systemError("cannot rewrite the outage log " + printable(filePath, 256));
        return false;
    }
    lines = kept.size() - from;
    oldest = lines ? kept[from].at : 0;
    mayBeTorn = false;
    return true;
}

bool OutageLog::append(const OutageEvent &event, std::time_t now, std::string *error)
{
    if (!checked)
        load(nullptr);
    if (mayBeTorn && !cutTornLine(error))
        return false;
    const bool tooOld = oldest != 0 && monthOf(oldest) < monthOf(now) - (monthsKept - 1);
    if ((lines >= maxLines || tooOld) && !trim(now, error))
        return false;
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot write the outage log " + printable(filePath, 256));
        return false;
    }
    struct stat info;
    // One write of the whole line: a kill can cut it only where the
    // kernel's write itself is cut (a power cut), which the next append
    // repairs.
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, serializeOutageLine(event)) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        mayBeTorn = true;
        if (error)
            *error = systemError("cannot write the outage log " + printable(filePath, 256));
        return false;
    }
    if (lines++ == 0)
        oldest = event.at;
    lastEvent = event;
    return true;
}
