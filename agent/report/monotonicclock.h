#pragma once

#include <cstdint>

// CLOCK_MONOTONIC in nanoseconds: the clock of the report's schedule and of
// each rate's interval, which no step of the wall clock moves.
std::int64_t monotonicNanoseconds();
