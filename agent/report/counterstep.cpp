#include "counterstep.h"

#include <limits>

CounterStep wrapOrReset64(std::uint64_t before, std::uint64_t after)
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
    constexpr std::uint64_t perSecond = 1000000000;
    if (elapsedNanoseconds <= 0)
        return 0;
    const auto elapsed = std::uint64_t(elapsedNanoseconds);
    // Up to 18 GB in the interval, bytes x 10^9 fits 64 bits.
    if (bytes <= std::numeric_limits<std::uint64_t>::max() / perSecond) {
        const std::uint64_t rate = bytes * perSecond / elapsed;
        return rate >= most ? most : std::uint32_t(rate);
    }
    // Beyond that the product takes 94 bits, as high:low halves of 64:
    // bytes = upper x 2^32 + lower, each half times 10^9 stays below 2^62.
    const std::uint64_t upper = (bytes >> 32) * perSecond;
    const std::uint64_t lower = (bytes & 0xffffffffu) * perSecond;
    const std::uint64_t low = (upper << 32) + lower;
    const std::uint64_t high = (upper >> 32) + (low < lower ? 1 : 0);
    // A quotient of 2^64 or more is far past the cut.
    if (high >= elapsed)
        return most;
    // Long division, one bit at a time: the remainder stays below the
    // divisor, which is below 2^63, so doubling it cannot overflow.
    std::uint64_t remainder = high;
    std::uint64_t rate = 0;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = (remainder << 1) | ((low >> bit) & 1);
        rate <<= 1;
        if (remainder >= elapsed) {
            remainder -= elapsed;
            rate |= 1;
        }
    }
    return rate >= most ? most : std::uint32_t(rate);
}
