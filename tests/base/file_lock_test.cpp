#include "base/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

UniqueFd open_folder(const fs::path& dir) {
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Runs `check` in a child process and gives its answer.
bool in_child(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(check() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, TellsAnAncestorsLockFromAnyOtherProcess) {
    test::TempDir dir;
    UniqueFd ours = open_folder(dir.path());
    ASSERT_TRUE(ours.valid());

    // Nobody holds it yet.
    EXPECT_FALSE(flock_held_by_ancestor(ours.get()));

    // Held by this process: a child (and the child's child) sees its parent's lock.
    ASSERT_EQ(::flock(ours.get(), LOCK_EX), 0);
    auto child_sees_ancestor = [&] {
        return flock_held_by_ancestor(open_folder(dir.path()).get());
    };
    EXPECT_TRUE(in_child(child_sees_ancestor));
    EXPECT_TRUE(in_child([&] { return in_child(child_sees_ancestor); }));
    ASSERT_EQ(::flock(ours.get(), LOCK_UN), 0);

    // Held by a sibling process, which is no ancestor: waiting for it can end.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        UniqueFd held = open_folder(dir.path());
        ::flock(held.get(), LOCK_EX);
        char byte = 1;
        (void)::write(ready[1], &byte, 1);
        (void)::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(flock_held_by_ancestor(ours.get()));
    EXPECT_FALSE(in_child(child_sees_ancestor));
    (void)::write(done[1], &byte, 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace tarn
