// The /proc/net/dev reader on any text, asked for a few interface names,
// among them the first name-like word of the input, so that the fuzzer finds
// lines it matches.
#include "linkquery.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string first;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::size_t start = text.find_last_of(" \n", colon);
        first = text.substr(start == std::string::npos ? 0 : start + 1,
                            colon - (start == std::string::npos ? 0 : start + 1));
    }
    for (const std::string &name : {std::string("eth0"), std::string("lo"), first}) {
        InterfaceSample sample;
        LinkQuery::countersFromDevList(text, name, sample);
    }
    return 0;
}
