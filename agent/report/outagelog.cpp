#include "outagelog.h"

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
    {"carrier-lost", false, false},
    {"admin-down", false, false},
    {"interface-gone", false, false},
    {"no-route", false, false},
    {"no-answer", true, false},
    {"state:Getrennt", false, false},
    {"state:Verbindet", false, false},
    {"state:Anmeldung", false, false},
    {"state:Trennt", false, false},
    {"state:Unkonfiguriert", false, false},
    {"state:Unbekannt", false, false},
    {"state:Gatewayfehler", true, false},
    {"down", false, false},
    {"new-uptime", false, true},
    {"new-address", false, true},
};

// A log is a few dozen KB at its bound; anything far bigger is not ours.
constexpr std::size_t largestLog = 1 << 20;
constexpr std::size_t longestLine = 96;

// The address as the line holds it, "-" for none.
struct AddressText
{
    char text[16];
};
AddressText addressText(const std::optional<std::array<std::uint8_t, 4>> &address)
{
    AddressText out {"-"};
    if (address)
        std::snprintf(out.text, sizeof out.text, "%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2],
                      (*address)[3]);
    return out;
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

// The file's bytes, a missing file's none; empty with the reason in errno
// when it cannot be read.
std::optional<std::string> readLog(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string text;
    struct stat info;
    char buffer[4096];
    ssize_t n = -1;
    errno = EFBIG; // not a regular file, or far too big for one of ours
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= largestLog)
            text.append(buffer, std::size_t(n));
    ::close(fd);
    if (n != 0)
        return std::nullopt;
    return text;
}

} // namespace

const OutageCause *outageCause(const char *word)
{
    for (const OutageCause &cause : causes)
        if (std::strcmp(word, cause.word) == 0)
            return &cause;
    return nullptr;
}

const char *outageCauseOfState(const std::string &state)
{
    for (const OutageCause &cause : causes)
        if (std::strncmp(cause.word, "state:", 6) == 0 && state == cause.word + 6)
            return cause.word;
    return "down";
}

std::string serializeOutageLine(const OutageEvent &event)
{
    char line[longestLine + 16];
    int n = std::snprintf(line, sizeof line, "%s %" PRId64 " %s %s %s", kindWord(event.kind), std::int64_t(event.at),
                          event.kind == OutageEvent::Kind::Up ? "-" : event.seen, addressText(event.before).text,
                          addressText(event.after).text);
    if (n < 0 || std::size_t(n) > longestLine)
        n = 0; // a cause longer than any there is: never written
    const std::uint32_t crc = crc32(line, std::size_t(n));
    std::snprintf(line + n, sizeof line - std::size_t(n), " %08" PRIx32 "\n", crc);
    return line;
}

bool parseOutageLine(const std::string &line, OutageEvent &result)
{
    // Read loosely, then written again: only a line exactly as the writer
    // makes it (no other spelling of a number, no other spacing, the right
    // checksum) comes back the same.
    char kind[12], cause[24], before[20], after[20];
    long long seconds = 0;
    int end = 0;
    if (line.size() > longestLine ||
        std::sscanf(line.c_str(), "%11s %lld %23s %19s %19s %*8[0-9a-f]%n", kind, &seconds, cause, before, after,
                    &end) != 5 ||
        std::size_t(end) != line.size() || seconds <= 0 || seconds > (1LL << 40))
        return false;
    OutageEvent event;
    event.kind = std::strcmp(kind, "up") == 0 ? OutageEvent::Kind::Up
        : std::strcmp(kind, "down") == 0      ? OutageEvent::Kind::Down
                                              : OutageEvent::Kind::Reconnect;
    event.at = std::time_t(seconds);
    const OutageCause *known = outageCause(cause);
    event.seen = known ? known->word : "-";
    if (event.kind == OutageEvent::Kind::Up
            ? std::strcmp(cause, "-") != 0
            : !known || known->reconnect != (event.kind == OutageEvent::Kind::Reconnect))
        return false;
    const auto address = [](const char *text, std::optional<std::array<std::uint8_t, 4>> &out) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(text, "%3u.%3u.%3u.%3u", &a, &b, &c, &d) == 4)
            out = std::array<std::uint8_t, 4> {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
    };
    address(before, event.before);
    address(after, event.after);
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
    std::string path = statePath;
    const std::size_t size = path.size();
    if (size > 6 && path.compare(size - 6, 6, ".state") == 0)
        path.resize(size - 6);
    return path + ".outages";
}

OutageLog::OutageLog(std::string path, std::size_t maxLines)
    : filePath(std::move(path))
    , maxLines(maxLines < 4 ? 4 : maxLines)
{ }

OutageLog::Load OutageLog::load()
{
    // What the writer needs: the lines there are, the first one's time for
    // the months kept and the last event. Damaged lines are the listing's
    // to name; here they only count.
    const std::optional<std::string> text = readLog(filePath);
    if (!text)
        return Load::Unreadable;
    lines = 0;
    oldest = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
        OutageEvent event;
        if (parseOutageLine(text->substr(at, end - at), event)) {
            oldest = lines == 0 || event.at < oldest ? event.at : oldest;
            lastEvent = event;
        }
        ++lines;
    }
    if (at < text->size() && ::truncate(filePath.c_str(), off_t(at)) != 0)
        return Load::Unreadable;
    mayBeTorn = false;
    return at < text->size() ? Load::TornLineCut : Load::Fine;
}

bool OutageLog::trim(std::time_t now)
{
    const std::optional<std::string> text = readLog(filePath);
    if (!text)
        return false;
    // The months kept are counted back from the clock's; the lines are cut
    // to three quarters of the bound, so that a full log is rewritten once
    // every quarter of it, not at every change. The lines are in the order
    // written: the oldest go first, and with them any whose time cannot
    // be read (the listing skips the other damaged ones).
    const int firstMonth = monthOf(now) - (monthsKept - 1);
    const std::size_t keep = maxLines - maxLines / 4;
    std::size_t count = 0;
    for (const char c : *text)
        count += c == '\n';
    std::size_t at = 0;
    oldest = 0;
    for (; count > 0; --count) {
        long long seconds = 0;
        if (count <= keep && std::sscanf(text->c_str() + at, "%*s %lld", &seconds) == 1 && seconds > 0 &&
            monthOf(std::time_t(seconds)) >= firstMonth) {
            oldest = std::time_t(seconds);
            break;
        }
        at = text->find('\n', at) + 1;
    }
    const std::string out = text->substr(at);
    const std::string temporary = filePath + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat info;
    const bool ok =
        fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && writeAll(fd, out) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok || ::rename(temporary.c_str(), filePath.c_str()) != 0)
        return false;
    lines = count;
    return true;
}

bool OutageLog::append(const OutageEvent &event, std::time_t now)
{
    if (mayBeTorn && load() == Load::Unreadable)
        return false;
    const bool tooOld = oldest != 0 && monthOf(oldest) < monthOf(now) - (monthsKept - 1);
    if ((lines >= maxLines || tooOld) && !trim(now))
        return false;
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat info;
    // One write of the whole line: a kill can cut it only where the
    // kernel's write itself is cut (a power cut), which the next load
    // repairs.
    const bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        writeAll(fd, serializeOutageLine(event)) && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    if (!ok) {
        mayBeTorn = true;
        return false;
    }
    if (lines++ == 0)
        oldest = event.at;
    lastEvent = event;
    return true;
}
