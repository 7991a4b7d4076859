#include "counterstep.h"

#include <limits>

CounterStep counterStep(std::uint64_t before, std::uint64_t after)
{
    // Unsigned subtraction is the forward distance modulo 2^64, which is the
    // true step across a wrap.
    const std::uint64_t forward = after - before;
    if (after >= before || forward < (std::uint64_t(1) << 63))
        return {forward, false};
    return {after, true};
}

std::uint32_t bytesPerSecond(std::uint64_t bytes, std::int64_t elapsedNanoseconds)
{
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    if (elapsedNanoseconds <= 0)
        return 0;
    // long double keeps every 64-bit byte count exact on x86 and is wide
    // enough elsewhere for a value that is cut to 32 bits anyway.
    const long double rate = (long double)bytes * 1e9L / (long double)elapsedNanoseconds;
    return rate >= (long double)most ? most : std::uint32_t(rate);
}
