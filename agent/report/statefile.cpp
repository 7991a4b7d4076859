#include "statefile.h"

#include "printable.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Version 5 is version 4 with the source's note on its counters, and
// written only where a source keeps one (a gateway's), so that files of
// interfaces stay as agents before it read them. Version 4 is version 3
// with the billing day, and written only for a day
// other than the 1st, so that an agent that does not use one keeps the file
// that agents before it read. Version 3 added the previous month and writes
// the texts escaped; version 2 added the interface index and a checksum.
// Files of versions 1 to 3 still load, as of billing day 1, so that an
// update keeps the month. Version 1 has no checksum: a damaged digit there
// can pass as a number, the price of keeping old files.
constexpr const char *headerVersion5 = "tobrix-agent state 5";
constexpr const char *headerVersion4 = "tobrix-agent state 4";
constexpr const char *header = "tobrix-agent state 3";
constexpr const char *headerVersion2 = "tobrix-agent state 2";
constexpr const char *headerVersion1 = "tobrix-agent state 1";

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whole decimal numbers only: digits and nothing else, no sign, no space, no
// leading zero, within 64 bits.
bool parseNumber(const std::string &text, std::uint64_t &value)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = std::uint64_t(c - '0');
        if (parsed > (UINT64_MAX - digit) / 10)
            return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

bool printableText(const std::string &text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7f; });
}

// %XX for every byte but printable ASCII other than the space and "%":
// an interface name may hold any byte but "/" and NUL, and the file keeps
// one value a line in plain ASCII.
std::string escaped(const std::string &text)
{
    std::string out;
    for (const char byte : text) {
        const auto c = std::uint8_t(byte);
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += byte;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The strict inverse of escaped(): exactly what it writes, nothing else
// (no raw space or control byte, upper-case hex digits only).
bool unescaped(const std::string &text, std::string &value)
{
    const auto hexDigit = [](char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = std::uint8_t(text[i]);
        if (c == '%') {
            const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
            if (low < 0)
                return false;
            const auto byte = std::uint8_t(high * 16 + low);
            if (byte > 0x20 && byte < 0x7f && byte != '%')
                return false; // escaped() writes that one as it is
            out += char(byte);
            i += 2;
        } else if (c > 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            return false;
        }
    }
    value = out;
    return true;
}

std::string checksumLine(const std::string &body)
{
    char line[32];
    std::snprintf(line, sizeof line, "checksum %08" PRIx32 "\n", crc32(body.data(), body.size()));
    return line;
}

} // namespace

std::string serializeState(const SavedState &s)
{
    // The lines keep the names the first agents, which read interfaces
    // only, gave them: "interface" holds the key, "ifindex" the series.
    char numbers[384];
    std::snprintf(numbers, sizeof numbers,
                  "month %d\nrx-month %" PRIu64 "\ntx-month %" PRIu64 "\nrx-counter %" PRIu64 "\ntx-counter %" PRIu64
                  "\nifindex %d\nprevious-month %d\nrx-previous %" PRIu64 "\ntx-previous %" PRIu64 "\n",
                  s.month, s.rxMonth, s.txMonth, s.rxCounter, s.txCounter, s.series, s.previousMonth, s.rxPrevious,
                  s.txPrevious);
    const bool noted = !s.countersNote.empty();
    std::string body = std::string(noted                   ? headerVersion5
                                       : s.billingDay == 1 ? header
                                                           : headerVersion4) +
        "\ninterface " + escaped(s.key) + "\nboot " + escaped(s.bootId) + "\n" + numbers;
    if (s.billingDay != 1 || noted)
        body += "billing-day " + std::to_string(s.billingDay) + "\n";
    if (noted)
        body += "counters-note " + escaped(s.countersNote) + "\n";
    return body + checksumLine(body);
}

// Every key of the file's version exactly once, nothing else, and (from
// version 2) the checksum of all before it last: anything short of that is
// a file that was not written by this agent, not written whole, or damaged
// since.
bool parseState(const std::string &text, SavedState &result)
{
    const char *keys[] = {"interface",   "boot",        "month",         "rx-month",       "tx-month",
                          "rx-counter",  "tx-counter",  "ifindex",       "previous-month", "rx-previous",
                          "tx-previous", "billing-day", "counters-note", "checksum"};
    constexpr int keyCount = sizeof keys / sizeof *keys;
    constexpr int ifindexKey = 7, previousKey = 8, billingDayKey = 11, noteKey = 12, checksumKey = 13;
    // A month cannot carry 2^63 bytes; more is damage, and would soon wrap.
    constexpr std::uint64_t mostInAMonth = std::uint64_t(1) << 63;
    bool seen[keyCount] = {};
    SavedState s;
    std::size_t at = 0;
    int version = 0;
    // Which keys a file of the version has.
    const auto hasKey = [&version](int k) {
        return version == 5 || (version == 4 && k != noteKey) || (version == 3 && k != billingDayKey && k != noteKey) ||
            (version == 2 && (k <= ifindexKey || k == checksumKey)) || (version == 1 && k < ifindexKey);
    };
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // cut off mid-line
        const std::string line = text.substr(at, end - at);
        const std::size_t lineStart = at;
        at = end + 1;
        if (version == 0) {
            version = line == headerVersion5 ? 5
                : line == headerVersion4     ? 4
                : line == header             ? 3
                : line == headerVersion2     ? 2
                : line == headerVersion1     ? 1
                                             : -1;
            if (version < 0)
                return false;
            continue;
        }
        if (seen[checksumKey])
            return false; // nothing after the checksum
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space);
        std::string value = line.substr(space + 1);
        int k = 0;
        while (k < keyCount && key != keys[k])
            ++k;
        if (k == keyCount || seen[k] || !hasKey(k))
            return false;
        seen[k] = true;
        if (k == checksumKey) {
            if (value.size() != 8 || checksumLine(text.substr(0, lineStart)) != line + "\n")
                return false;
            continue;
        }
        if (version >= 3 && (k <= 1 || k == noteKey)) {
            if (!unescaped(value, value))
                return false;
        } else if (!printableText(value)) {
            return false;
        }
        std::uint64_t number = 0;
        if (k >= 2 && k != noteKey && !parseNumber(value, number))
            return false;
        switch (k) {
        case 0:
            // An interface's name, or a gateway's UDN (see usableUdn).
            if (value.empty() || value.size() > 80)
                return false;
            s.key = value;
            break;
        case 1:
            if (value.size() > 64)
                return false;
            s.bootId = value;
            break;
        case 2:
        case previousKey:
            if (number > 12UL * 100000)
                return false;
            (k == 2 ? s.month : s.previousMonth) = int(number);
            break;
        case 3:
        case 4:
        case 9:
        case 10:
            if (number > mostInAMonth)
                return false;
            (k == 3 ? s.rxMonth : k == 4 ? s.txMonth : k == 9 ? s.rxPrevious : s.txPrevious) = number;
            break;
        case 5:
            s.rxCounter = number;
            break;
        case 6:
            s.txCounter = number;
            break;
        case ifindexKey:
            if (number > 0x7fffffff)
                return false;
            s.series = int(number);
            break;
        case billingDayKey:
            // Day 1 is written as version 3, never as 4.
            if (number < (version == 5 ? 1 : 2) || number > 31)
                return false;
            s.billingDay = int(number);
            break;
        case noteKey:
            // Written only where there is one.
            if (value.empty() || value.size() > 200)
                return false;
            s.countersNote = value;
            break;
        }
    }
    for (int k = 0; k < keyCount; ++k)
        if (!seen[k] && version > 0 && hasKey(k))
            return false;
    // The previous month is always before the one counted, which is known.
    if (version <= 0 || (s.previousMonth != 0 && (s.month == 0 || s.previousMonth >= s.month)))
        return false;
    result = s;
    return true;
}

std::uint32_t crc32(const char *text, std::size_t size)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint8_t(text[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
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

int monthOf(std::time_t moment)
{
    return periodOf(moment, 1);
}

int periodOf(std::time_t moment, int billingDay)
{
    std::tm local {};
    localtime_r(&moment, &local);
    const int month = (local.tm_year + 1900) * 12 + local.tm_mon;
    // By the local date alone, not by mktime of a midnight: where a change
    // of summer time skips 00:00 (Chile's, at midnight), the day's first
    // moment begins the period.
    return local.tm_mday >= std::min(billingDay, daysIn(month)) ? month : month - 1;
}

int daysIn(int month)
{
    const int year = month / 12;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month % 12 == 1 && leap ? 29 : days[month % 12];
}

StateFile::StateFile(std::string path)
    : filePath(std::move(path))
{ }

StateFile::~StateFile()
{
    if (lockFd >= 0)
        ::close(lockFd);
}

StateFile::Load StateFile::loadOne(const std::string &path, const std::string &key, SavedState &state,
                                   std::string *why) const
{
    // Non-blocking, so that a FIFO put at the path cannot hold the start;
    // then only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return Load::Missing;
        *why = std::string("cannot be read (") + std::strerror(errno) + ")";
        return Load::Discarded;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "is not a regular file";
        ::close(fd);
        return Load::Discarded;
    }
    std::string text;
    char buffer[1024];
    ssize_t n;
    // A state file is a few hundred bytes; a big one is not ours.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, std::size_t(n));
    ::close(fd);

    SavedState read;
    if (n < 0 || text.size() >= 4096 || !parseState(text, read)) {
        *why = "is damaged or not a state file of this agent";
        return Load::Discarded;
    }
    if (read.key != key) {
        *why = "holds the month of " + printable(read.key) + ", not of " + printable(key);
        return Load::Foreign;
    }
    state = read;
    return Load::Loaded;
}

StateFile::Load StateFile::load(const std::string &key, SavedState &state, std::string *warning) const
{
    std::string why;
    const Load newest = loadOne(filePath, key, state, &why);
    if (newest == Load::Loaded)
        return newest;
    if (newest == Load::Foreign) {
        if (warning)
            *warning = "the state file " + printable(filePath, 256) + " " + why;
        return newest;
    }
    // A kill between the two renames of a save leaves only the previous
    // generation, which is then the newest whole state; a damaged newest
    // file falls back to it, at most one save old.
    std::string previousWhy;
    const Load previous = loadOne(previousPath(), key, state, &previousWhy);
    if (previous == Load::Loaded) {
        if (newest == Load::Discarded && warning)
            *warning = printable(filePath, 256) + " " + why + "; continuing from the previous save, " +
                printable(previousPath(), 256);
        return Load::Loaded;
    }
    if (previous == Load::Foreign) {
        // The newest file gone or damaged, the one before of another key:
        // still someone else's month.
        if (warning)
            *warning = "the state file " + printable(previousPath(), 256) + " " + previousWhy;
        return previous;
    }
    if (newest == Load::Missing && previous == Load::Missing)
        return Load::Missing;
    if (warning) {
        // Both are named when both are unusable, each with its reason.
        *warning = newest == Load::Discarded ? printable(filePath, 256) + " " + why : std::string();
        if (previous == Load::Discarded)
            *warning += (warning->empty() ? "" : ", and ") + printable(previousPath(), 256) + " " + previousWhy;
    }
    return Load::Discarded;
}

bool StateFile::lock(std::string *error)
{
    if (lockFd >= 0)
        return true;
    // A file beside the state rather than the state itself, which each save
    // replaces by a rename. flock works on every local file system a router
    // keeps its state on (tmpfs, overlayfs, jffs2, ubifs), and the kernel
    // drops it with the process, however it ends.
    const std::string path = lockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot open the lock file " + printable(path, 256));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (error) {
            // The holder wrote its pid when it took the lock.
            char text[24] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            std::uint64_t pid = 0;
            std::string digits(text, n > 0 ? std::size_t(n) : 0);
            if (!digits.empty() && digits.back() == '\n')
                digits.pop_back();
            const bool known = parseNumber(digits, pid) && pid > 0;
            *error = held ? "the state file " + printable(filePath, 256) + " is in use by another agent" +
                    (known ? " (pid " + digits + ")" : std::string()) +
                    "; stop that one, or give this one a file of its own with --state"
                          : systemError("cannot lock " + printable(path, 256));
        }
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The pid is only for the second agent's message: the lock holds
    // without it.
    const bool told = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
    static_cast<void>(told);
    lockFd = fd;
    return true;
}

bool StateFile::checkPath(const std::string &path, std::string *error)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return true; // absent (or not yet reachable: the save will say why)
    const char *kind = S_ISDIR(info.st_mode)             ? "a folder"
        : S_ISFIFO(info.st_mode)                         ? "a FIFO"
        : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
        : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                         : "not a regular file";
    if (error)
        *error = "the state file " + printable(path, 256) + " is " + kind +
            "; name a regular file or a new one with --state";
    return false;
}

bool StateFile::writeTemporary(const SavedState &state, std::string *error) const
{
    const std::string text = serializeState(state);
    const std::string temporary = temporaryPath();
    // Non-blocking and then checked, like the state file itself: a FIFO put
    // there must not hold the agent.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot write " + printable(temporary, 256));
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = "cannot write " + printable(temporary, 256) + ": not a regular file";
        ::close(fd);
        return false;
    }
    // Without the flush a crash soon after the rename can leave an empty
    // file under the new name on some file systems.
    const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok && error)
        *error = systemError("cannot write " + printable(temporary, 256));
    ::close(fd);
    return ok;
}

bool StateFile::keepPrevious(std::string *error) const
{
    if (::rename(filePath.c_str(), previousPath().c_str()) != 0 && errno != ENOENT) {
        if (error)
            *error = systemError("cannot keep the previous state as " + printable(previousPath(), 256));
        return false;
    }
    return true;
}

bool StateFile::replaceWithTemporary(std::string *error) const
{
    if (::rename(temporaryPath().c_str(), filePath.c_str()) != 0) {
        if (error)
            *error = systemError("cannot replace " + printable(filePath, 256));
        return false;
    }
    // The renames live in the folder; flush them so that they survive a
    // power cut.
    const int folder = ::open(folderOf(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool StateFile::save(const SavedState &state, std::string *error) const
{
    return writeTemporary(state, error) && keepPrevious(error) && replaceWithTemporary(error);
}

std::string StateFile::defaultPath(const std::string &name)
{
    std::string folder;
    if (::geteuid() == 0) {
        folder = "/var/lib/tobrix-agent";
    } else {
        const char *stateHome = std::getenv("XDG_STATE_HOME");
        const char *home = std::getenv("HOME");
        // The XDG rules ignore a relative path.
        if (stateHome && stateHome[0] == '/')
            folder = std::string(stateHome) + "/tobrix-agent";
        else if (home && home[0] == '/')
            folder = std::string(home) + "/.local/state/tobrix-agent";
        else
            return std::string();
    }
    return folder + "/" + name + ".state";
}

bool StateFile::prepareDirectory(const std::string &path, std::string *error)
{
    const std::string folder = folderOf(path);
    // mkdir -p: each missing level in turn, like the XDG folders want (0700).
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = systemError("cannot create state folder " + printable(level, 256));
            return false;
        }
    }
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error)
            *error = "state folder " + printable(folder, 256) + " is not a folder";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        if (error)
            *error = systemError("state folder " + printable(folder, 256) + " is not writable");
        return false;
    }
    return true;
}
