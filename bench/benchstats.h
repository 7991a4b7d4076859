#pragma once

// Order statistics over the rounds of a benchmark. The machines are shared
// and noisy, so figures are medians rather than means.

#include <algorithm>
#include <cstddef>
#include <vector>

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The q-quantile (0 <= q <= 1) of at least one value, interpolated linearly
// between the two nearest ranks.
inline double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double pos = q * double(values.size() - 1);
    const std::size_t i = std::size_t(pos);
    const double f = pos - double(i);
    return i + 1 < values.size() ? values[i] * (1 - f) + values[i + 1] * f : values[i];
}
