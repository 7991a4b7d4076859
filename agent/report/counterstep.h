#pragma once

#include <cstdint>

// What one of the interface's 64-bit byte counters did between two readings.
struct CounterStep
{
    std::uint64_t bytes = 0; // carried in the interval, as far as it is known
    bool reset = false;      // the counter went back: driver reset or interface re-created
};

// A counter that reads lower than before has either wrapped past 2^64 or
// started again from zero. Of the two readings the smaller step wins: a wrap
// moves forward by less than 2^63, a reset goes back by less than that. After
// a reset the counter holds what the new interface carried since it began.
CounterStep wrapOrReset64(std::uint64_t before, std::uint64_t after);

// Bytes per second over the elapsed monotonic time, cut to the 32 bits of the
// datagram's rate fields. Nothing elapsed gives 0.
std::uint32_t bytesPerSecond(std::uint64_t bytes, std::int64_t elapsedNanoseconds);
