/*
 * Joins the clock's seconds and nanoseconds into one count.
 */
#include "monotonicclock.h"

#include <ctime>

std::int64_t monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying: a 32-bit tv_sec would overflow from 3 s on.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
