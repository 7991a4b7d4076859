/*
 * Stores a SavedState as a header line and lines of key, space and value, and decides whether what
 * it reads back can be used. Saving builds the whole text in memory, writes and flushes it to a
 * temporary file, and renames that over the state file only if every byte got there. Loading takes
 * a file whole or not at all, and the caller's state changes only when the result is Loaded.
 * Saving creates no folder, so prepareDirectory() comes before the first save wherever the folder
 * may be missing.
 */
#include "statefile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *header = "tobrix-agent state 1";

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// A bare x.state gives ".", and /x.state gives "/", as cutting at slash 0 would leave an empty
// name; /a/x.state gives /a.
std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool parseNumber(const std::string &text, std::uint64_t &value)
{
    // strtoull skips leading blanks and accepts a sign, turning -1 into the largest value; asking
    // for a digit first shuts out both.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return false;
    value = parsed;
    return true;
}

std::string serialize(const SavedState &s)
{
    // The five lines take at most 142 characters with every number at its longest. The interface
    // and the boot id have no such bound, so they are joined as strings instead.
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "month %d\nrx-month %" PRIu64 "\ntx-month %" PRIu64 "\nrx-counter %" PRIu64 "\ntx-counter %" PRIu64
                  "\n",
                  s.month, s.rxMonth, s.txMonth, s.rxCounter, s.txCounter);
    return std::string(header) + "\ninterface " + s.interface + "\nboot " + s.bootId + "\n" + numbers;
}

// Every key exactly once, nothing else: anything short of that is a file
// that was not written by this agent or not written whole.
bool parse(const std::string &text, SavedState &s)
{
    // The order matters to the code below: from index 2 on the values are numbers, and the switch
    // picks the field by index. The lines of the file may come in any order.
    const char *keys[] = {"interface", "boot", "month", "rx-month", "tx-month", "rx-counter", "tx-counter"};
    constexpr int keyCount = sizeof keys / sizeof *keys;
    bool seen[keyCount] = {};
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // cut off mid-line
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != header)
                return false;
            first = false;
            continue;
        }
        // Only the first space separates, so a value may hold spaces or be empty, as an unknown
        // boot id is.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        int k = 0;
        while (k < keyCount && key != keys[k])
            ++k;
        if (k == keyCount || seen[k])
            return false;
        seen[k] = true;
        std::uint64_t number = 0;
        if (k >= 2 && !parseNumber(value, number))
            return false;
        switch (k) {
        case 0:
            s.interface = value;
            break;
        case 1:
            s.bootId = value;
            break;
        case 2:
            // Keeps the month at 1200000 or less, so that the cast to int cannot overflow.
            if (number > 12UL * 100000)
                return false;
            s.month = int(number);
            break;
        case 3:
            s.rxMonth = number;
            break;
        case 4:
            s.txMonth = number;
            break;
        case 5:
            s.rxCounter = number;
            break;
        case 6:
            s.txCounter = number;
            break;
        }
    }
    for (bool found : seen)
        if (!found)
            return false;
    return !s.interface.empty();
}

} // namespace

// Neighbouring months differ by one across a new year too: December 2025 is 24311, January 2026 is
// 24312.
int monthOf(std::time_t moment)
{
    std::tm local {};
    localtime_r(&moment, &local);
    return (local.tm_year + 1900) * 12 + local.tm_mon;
}

StateFile::StateFile(std::string path)
    : filePath(std::move(path))
{ }

StateFile::Load StateFile::load(const std::string &interface, int currentMonth, SavedState &state,
                                std::string *warning) const
{
    const auto discard = [&](const std::string &why) {
        if (warning)
            *warning = filePath + ": " + why + "; the month's volume starts at zero";
        return Load::Discarded;
    };

    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only an absent file counts as a first start and gives no warning; one that exists but
        // cannot be opened is discarded with a reason.
        if (errno == ENOENT)
            return Load::Missing;
        return discard(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    std::string text;
    char buffer[1024];
    ssize_t n;
    // A state file is a few hundred bytes; a big one is not ours.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, std::size_t(n));
    ::close(fd);

    SavedState read;
    if (n < 0 || text.size() >= 4096 || !parse(text, read))
        return discard("not a state file of this agent");
    if (read.interface != interface)
        return discard("saved for interface " + read.interface);
    // An earlier month passes, and dealing with the change of month is left to the caller: if now
    // is 24312, 24311 loads and 24313 does not.
    if (read.month > currentMonth)
        return discard("saved in a month that has not begun yet");
    state = read;
    return Load::Loaded;
}

bool StateFile::writeTemporary(const SavedState &state, std::string *error) const
{
    const std::string text = serialize(state);
    const std::string temporary = temporaryPath();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot write " + temporary);
        return false;
    }
    std::size_t done = 0;
    // write() may take only part of the text, so done advances by what it took; a call interrupted
    // by a signal is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // Without the flush a crash soon after the rename can leave an empty
    // file under the new name on some file systems.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    // The message is built before the close, which could change the errno it reads.
    if (!ok && error)
        *error = systemError("cannot write " + temporary);
    ::close(fd);
    return ok;
}

bool StateFile::replaceWithTemporary(std::string *error) const
{
    // The temporary path is the state file's plus a suffix, so both lie in one folder, where
    // rename() can swap them in a single step.
    if (::rename(temporaryPath().c_str(), filePath.c_str()) != 0) {
        if (error)
            *error = systemError("cannot replace " + filePath);
        return false;
    }
    // The rename itself lives in the folder; flush it so that it survives
    // a power cut.
    const int folder = ::open(folderOf(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed does not fail the save, as the new file is already
    // in place.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool StateFile::save(const SavedState &state, std::string *error) const
{
    return writeTemporary(state, error) && replaceWithTemporary(error);
}

std::string StateFile::defaultPath(const std::string &interface)
{
    std::string folder;
    if (::geteuid() == 0) {
        folder = "/var/lib/tobrix-agent";
    } else {
        // If neither variable holds an absolute path the result is empty, which a caller has to
        // check for.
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
    return folder + "/" + interface + ".state";
}

bool StateFile::prepareDirectory(const std::string &path, std::string *error)
{
    const std::string folder = folderOf(path);
    // mkdir -p: each missing level in turn, like the XDG folders want (0700).
    for (std::size_t slash = 1; slash != std::string::npos;) {
        // For /var/lib/x the levels are /var, then /var/lib, and once no slash is left substr()
        // takes the whole path and the loop ends.
        slash = folder.find('/', slash + 1);
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = systemError("cannot create state folder " + level);
            return false;
        }
    }
    // mkdir says EEXIST for a plain file of that name too, so the kind is checked here.
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error)
            *error = "state folder " + folder + " is not a folder";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        if (error)
            *error = systemError("state folder " + folder + " is not writable");
        return false;
    }
    return true;
}
