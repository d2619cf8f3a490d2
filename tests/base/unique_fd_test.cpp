/*
 * Follows one real descriptor through move construction and move assignment, checks that it stays
 * open until its last owner is gone, then checks that an early close can be repeated.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace tarn {
namespace {

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd>);

// F_GETFD only reads the descriptor's flags, so asking changes nothing; it fails for a number that
// is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhereverItMoves) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the point of the test
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    // The test opens nothing in between, so the number cannot have been taken again.
    EXPECT_FALSE(is_open(raw));

    UniqueFd closed_early(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(closed_early.close(), 0);
    EXPECT_FALSE(closed_early.valid());
    EXPECT_EQ(closed_early.close(), 0);  // nothing left to close
}

}  // namespace
}  // namespace tarn
