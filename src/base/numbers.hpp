// Arithmetic the reports share.
//
// Byte counts add up across whole folders and never wrap: a sum that would pass the largest
// unsigned 64-bit value stays there. Ratios shown with a fixed number of decimals are rounded
// with halves away from zero, the way a person rounds, not to the even digit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarn {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The value rounded to `decimals` places: scaled by 10^decimals, rounded to the nearest
// integer with halves away from zero, and scaled back.
inline double round_half_away(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace tarn
