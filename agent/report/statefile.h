#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// What the agent keeps between runs to count a month's traffic: a
// calendar month, or the period from a billing day to the next (see
// periodOf).
struct SavedState
{
    std::string key;              // whose month: an interface's name, a gateway's UDN
    std::string bootId;           // the boot the counters belong to
    int month = 0;                // the period counted, periodOf(now, billingDay); 0: not known yet (see TrafficMeter)
    std::uint64_t rxMonth = 0;    // bytes received in that period
    std::uint64_t txMonth = 0;    // bytes sent in that period
    int billingDay = 1;           // 1..31: the rule month is labelled by, the day of the month a period starts on
    int previousMonth = 0;        // the period before the one counted now, 0 if none (always below month)
    std::uint64_t rxPrevious = 0; // bytes received in the previous month
    std::uint64_t txPrevious = 0; // bytes sent in the previous month
    std::uint64_t rxCounter = 0;  // the source's counter when last counted
    std::uint64_t txCounter = 0;  // the source's counter when last counted
    int series = 0;               // the counters' series then (CounterSample::series), 0 if unknown
    // The source's own words on its counters then (ReportSource::
    // countersNote()): what a restart needs to tell whether they went on
    // unseen; empty if the source keeps none.
    std::string countersNote;
};

// The state file's text, and its strict reading: false for anything this
// agent did not write whole (a damaged line, a wrong checksum, a number that
// is not whole decimal digits, trailing bytes). The key (interface name or
// UDN) is written with every byte outside printable ASCII, the space and
// "%" as %XX, so that any name the kernel accepts comes back the same.
std::string serializeState(const SavedState &state);
bool parseState(const std::string &text, SavedState &state);

// CRC-32 (IEEE 802.3, as zlib): catches any flipped digit or cut line of
// the state file and of the outage log.
std::uint32_t crc32(const char *text, std::size_t size);

// Writes all of text to fd, across short writes and signals; false on an
// error.
bool writeAll(int fd, const std::string &text);

// The calendar month of a moment in local time: year * 12 + month - 1.
int monthOf(std::time_t moment);

// The billing period a moment falls in, as SavedState counts it: the
// calendar month (year * 12 + month - 1) in which the period began, a period
// beginning at the first moment of day billingDay (1..31) in local time,
// or of the month's last day where the month is shorter. With day 1 the
// same as monthOf.
int periodOf(std::time_t moment, int billingDay);
// The number of days of a month (year * 12 + month - 1), 28 to 31.
int daysIn(int month);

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
