/*
 * Turns repeated fail and clear calls into one line per change, through the active map.
 */
#include "faultlog.h"

FaultLog::FaultLog(std::FILE *out)
    : out(out)
{ }

void FaultLog::fail(const std::string &kind, const std::string &message)
{
    // emplace keeps an existing entry, so a later, different message of the same kind goes
    // unwritten.
    if (active.emplace(kind, message).second)
        warn(message);
}

void FaultLog::clear(const std::string &kind)
{
    const auto found = active.find(kind);
    if (found == active.end())
        return;
    warn(kind + " works again");
    active.erase(found);
}

void FaultLog::warn(const std::string &message)
{
    std::fprintf(out, "tobrix-agent: %s\n", message.c_str());
    std::fflush(out);
}
