// The agent's state file reader on any bytes: never a crash, and whatever it
// accepts comes back the same through the writer and the reader again.
#include "statefile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    SavedState state;
    if (!parseState(text, state))
        return 0;
    SavedState again;
    if (!parseState(serializeState(state), again) || again.key != state.key || again.bootId != state.bootId ||
        again.month != state.month || again.rxMonth != state.rxMonth || again.txMonth != state.txMonth ||
        again.rxCounter != state.rxCounter || again.txCounter != state.txCounter || again.series != state.series ||
        again.previousMonth != state.previousMonth || again.rxPrevious != state.rxPrevious ||
        again.txPrevious != state.txPrevious || again.billingDay != state.billingDay)
        std::abort();
    return 0;
}
