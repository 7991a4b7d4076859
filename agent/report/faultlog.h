#pragma once

#include <cstdio>
#include <map>
#include <string>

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
