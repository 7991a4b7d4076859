#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// What the agent keeps between runs to count a calendar month's traffic.
struct SavedState
{
    std::string interface;       // the counters' interface
    std::string bootId;          // the boot the counters belong to
    int month = 0;               // year * 12 + month - 1, in local time
    std::uint64_t rxMonth = 0;   // bytes received in that month
    std::uint64_t txMonth = 0;   // bytes sent in that month
    std::uint64_t rxCounter = 0; // the interface's counter when last counted
    std::uint64_t txCounter = 0; // the interface's counter when last counted
    int ifindex = 0;             // the interface's index then, 0 if unknown
};

// The calendar month of a moment in local time, as SavedState counts it.
int monthOf(std::time_t moment);

// A small text file that holds a SavedState. It is replaced atomically, so a
// kill at any moment leaves either the old file or the new one.
class StateFile
{
public:
    enum class Load {
        Loaded,    // the state is the file's
        Missing,   // no file yet: the month starts at zero
        Discarded, // unusable (warning says why): the month starts at zero
    };

    explicit StateFile(std::string path);

    const std::string &path() const { return filePath; }

    // Reads the state saved for this interface. A file that does not parse,
    // one saved in a month after the current one or for another interface is
    // discarded with a one-line warning.
    Load load(const std::string &interface, int currentMonth, SavedState &state, std::string *warning) const;

    // Writes the temporary file, flushes it to disk and renames it over the
    // state file. The two steps are public so that a test can stop between
    // them as a kill would.
    bool save(const SavedState &state, std::string *error) const;
    bool writeTemporary(const SavedState &state, std::string *error) const;
    bool replaceWithTemporary(std::string *error) const;

    // $XDG_STATE_HOME/tobrix-agent (or ~/.local/state/tobrix-agent), and
    // /var/lib/tobrix-agent for root; the file is named after the interface,
    // so that agents for two interfaces keep two counts.
    static std::string defaultPath(const std::string &interface);
    // Creates the file's folder if need be and checks that it can be written.
    static bool prepareDirectory(const std::string &path, std::string *error);

private:
    std::string temporaryPath() const { return filePath + ".tmp"; }

    std::string filePath; // the state file itself
};
