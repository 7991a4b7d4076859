#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// What the agent keeps between runs to count a calendar month's traffic.
struct SavedState
{
    std::string key;              // whose month: an interface's name, a gateway's UDN
    std::string bootId;           // the boot the counters belong to
    int month = 0;                // year * 12 + month - 1, in local time; 0: not known yet (see TrafficMeter)
    std::uint64_t rxMonth = 0;    // bytes received in that month
    std::uint64_t txMonth = 0;    // bytes sent in that month
    int previousMonth = 0;        // the month before the one counted now, 0 if none
    std::uint64_t rxPrevious = 0; // bytes received in the previous month
    std::uint64_t txPrevious = 0; // bytes sent in the previous month
    std::uint64_t rxCounter = 0;  // the source's counter when last counted
    std::uint64_t txCounter = 0;  // the source's counter when last counted
    int series = 0;               // the counters' series then (CounterSample::series), 0 if unknown
};

// The state file's text, and its strict reading: false for anything this
// agent did not write whole (a damaged line, a wrong checksum, a number that
// is not whole decimal digits, trailing bytes). The key (interface name or
// UDN) is written with every byte outside printable ASCII, the space and
// "%" as %XX, so that any name the kernel accepts comes back the same.
std::string serializeState(const SavedState &state);
bool parseState(const std::string &text, SavedState &state);

// The calendar month of a moment in local time, as SavedState counts it.
int monthOf(std::time_t moment);

// A small text file that holds a SavedState, with a checksum. Each save
// keeps the one before as PATH.prev: a kill at any moment leaves a whole
// state, and a damaged newest file falls back to one save old.
class StateFile
{
public:
    enum class Load {
        Loaded,    // the state is the file's, or its previous generation's
        Missing,   // no file yet
        Discarded, // unusable (warning says why)
        Foreign,   // another key's (warning names both): not to be overwritten
    };

    explicit StateFile(std::string path);
    ~StateFile();
    // Holds the lock: one owner only.
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    const std::string &path() const { return filePath; }

    // Reads the state saved for this key (interface or UDN). A file that
    // does not parse is discarded with a one-line warning; the previous
    // generation then stands in if it loads (still with the warning). A file
    // of another key is Foreign: the warning names both keys, and the caller
    // must not save over it. A month later than the clock's is loaded all
    // the same: the clock, not the file, is then wrong (see TrafficMeter).
    // Never blocks on a FIFO.
    Load load(const std::string &key, SavedState &state, std::string *warning) const;

    // One agent per state file: an exclusive flock on PATH.lock, held until
    // this object goes or the process ends (a crash included). false if
    // another process holds it, with a message naming its pid when known.
    bool lock(std::string *error);

    // Writes the temporary file and flushes it to disk, renames the state
    // file to PATH.prev and the temporary file to the state file. The steps
    // are public so that a test can stop between them as a kill would.
    bool save(const SavedState &state, std::string *error) const;
    bool writeTemporary(const SavedState &state, std::string *error) const;
    bool keepPrevious(std::string *error) const;
    bool replaceWithTemporary(std::string *error) const;

    // A state file must be a regular file or absent: false with a one-line
    // reason for a folder, FIFO, device or socket at the path.
    static bool checkPath(const std::string &path, std::string *error);

    // $XDG_STATE_HOME/tobrix-agent (or ~/.local/state/tobrix-agent), and
    // /var/lib/tobrix-agent for root; the file is named after the interface,
    // so that agents for two interfaces keep two counts.
    static std::string defaultPath(const std::string &name);
    // Creates the file's folder if need be and checks that it can be written.
    static bool prepareDirectory(const std::string &path, std::string *error);

private:
    std::string temporaryPath() const { return filePath + ".tmp"; }
    std::string previousPath() const { return filePath + ".prev"; }
    std::string lockPath() const { return filePath + ".lock"; }
    Load loadOne(const std::string &path, const std::string &key, SavedState &state, std::string *why) const;

    std::string filePath; // the state file itself
    int lockFd = -1;      // PATH.lock while held, else -1
};
