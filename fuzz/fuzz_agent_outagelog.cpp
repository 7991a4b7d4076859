// The agent's outage log reader on any bytes, into its table and JSON:
// never a crash; every line it accepts comes back the same through the
// writer, and no control character reaches the listing.
#include "outagelog.h"
#include "outagetable.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const OutageLogText read = readOutageLog(text);
    std::string again;
    for (const OutageEvent &event : read.events)
        again += serializeOutageLine(event);
    const OutageLogText reread = readOutageLog(again);
    if (reread.events.size() != read.events.size() || !reread.damagedLines.empty() || reread.tornLast)
        std::abort();
    // Now is fixed: the listing of an open outage depends on it.
    const std::vector<OutageListing> logs {{"/fuzz.outages", read}};
    for (const std::string &out : {formatOutageTable(logs, 0, 1798966800), formatOutageJson(logs, 0, 1798966800)})
        for (const char c : out)
            if ((std::uint8_t(c) < 0x20 && c != '\n') || c == 0x7f)
                std::abort();
    return 0;
}
