#include "faultlog.h"

#include <cstdint>

std::string printable(const std::string &text, std::size_t limit)
{
    std::string out;
    std::size_t shown = 0;
    for (const char byte : text) {
        const auto c = std::uint8_t(byte);
        // A UTF-8 character counts once, at its first byte.
        if ((c & 0xc0) != 0x80 && shown++ == limit)
            return out + "\u2026";
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += byte;
        }
    }
    return out;
}

FaultLog::FaultLog(std::FILE *out)
    : out(out)
{ }

void FaultLog::fail(const std::string &kind, const std::string &message)
{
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
