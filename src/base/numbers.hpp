// Arithmetic the reports share.
//
// Byte counts add up across whole folders and never wrap: a sum that would pass the largest
// unsigned 64-bit value stays there. Ratios shown with a fixed number of decimals are rounded
// with halves away from zero, the way a person rounds, not to the even digit.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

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

// How much smaller a copy is than its plain bytes, in percent: (1 - copy / plain) * 100, negative
// for a copy that grew; 0 for nothing plain.
constexpr double save_pct(std::uint64_t plain, std::uint64_t copy) {
    if (plain == 0) return 0;
    return (1.0 - static_cast<double>(copy) / static_cast<double>(plain)) * 100.0;
}

// A text that is exactly an unsigned decimal number: digits only, one leading "+" allowed,
// within 64 bits. None for anything else (empty, a sign alone, a minus, blanks, overflow): a
// counter file or a phase number that is not such a number is read as missing, never half-read.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tarn
