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

// The value rounded to `decimals` places (0 or more): scaled by 10^decimals, rounded to the
// nearest integer with halves away from zero, and scaled back. Written out rather than calling
// std::round, which lives in libm: every command would then load a second shared library at
// start for one function.
inline double round_half_away(double value, int decimals) {
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = value * scale;
    // From 2^52 on every double is a whole number (and NaN and the infinities stay as they are).
    constexpr double all_whole = 4503599627370496.0;
    if (!(std::fabs(scaled) < all_whole)) return scaled / scale;
    double whole = static_cast<double>(static_cast<std::int64_t>(scaled));  // toward zero
    const double rest = scaled - whole;                                     // exact here
    if (rest >= 0.5) whole += 1;
    if (rest <= -0.5) whole -= 1;
    return whole / scale;
}

}  // namespace tarn
