#pragma once

#include <cstdio>
#include <map>
#include <string>

// A name or path from outside (an option, a file, the air) as it may go into
// a message or onto a terminal: control characters escaped (\n, \xNN), the C1
// controls, line separators and bidirectional overrides of UTF-8 too (\uNNNN),
// and each byte that is not UTF-8 (\xNN), so that a message stays one line
// and the terminal acts on none of it; cut after limit characters with an
// ellipsis.
std::string printable(const std::string &text, std::size_t limit = 64);

// Reports each kind of fault once when it begins and once when it ends, so a
// fault that lasts for hours writes two lines, not one a second.
class FaultLog
{
public:
    explicit FaultLog(std::FILE *out = stderr);

    // The fault of this kind persists or has begun; only the beginning is
    // written.
    void fail(const std::string &kind, const std::string &message);
    // The fault of this kind is over, if there was one.
    void clear(const std::string &kind);
    // A one-time note, such as a discarded state file.
    void warn(const std::string &message);

    bool failing(const std::string &kind) const { return active.count(kind) != 0; }

private:
    std::FILE *out;                            // where the lines go
    std::map<std::string, std::string> active; // kind -> its message while it lasts
};
