/*
 * Checks three number helpers at their edges: addition that stops at the 64-bit maximum, decimal
 * rounding with ties away from zero, and strict parsing of unsigned text.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Numbers, SaturatingAdd) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(2, 3), 5u);
    EXPECT_EQ(saturating_add(max - 1, 1), max);
    // Plain unsigned addition would wrap round to 3 here.
    EXPECT_EQ(saturating_add(max - 1, 5), max);
    EXPECT_EQ(saturating_add(max, max), max);
}

TEST(Numbers, RoundHalfAway) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // 0.25 tells this rule from ties-to-even, which would give 0.2. The double nearest 0.35 lies
    // just below it, yet 0.4 is expected. Results are compared exactly, without a tolerance.
    const Case cases[] = {
        {0.25, 1, 0.3},
        {0.35, 1, 0.4},
        {2.5, 0, 3.0},
        {-2.5, 0, -3.0},
        {0.125, 2, 0.13},
        {1.0 / 3, 2, 0.33},
        {104764.0 / 48000, 1, 2.2},
        {0.0, 2, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_half_away(c.value, c.decimals), c.expected);
    }
}

TEST(Numbers, ParseUnsigned) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    // The whole text must be digits after at most one plus. Failure is an empty optional, which
    // keeps it apart from a parsed 0.
    const Case cases[] = {
        {"0", 0},
        {"23", 23},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-4", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"?", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tarn
