#include "base/numbers.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Numbers, SaturatingAdd) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(2, 3), 5u);
    EXPECT_EQ(saturating_add(max - 1, 1), max);
    EXPECT_EQ(saturating_add(max - 1, 5), max);
    EXPECT_EQ(saturating_add(max, max), max);
}

TEST(Numbers, RoundHalfAway) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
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

}  // namespace
}  // namespace tarn
