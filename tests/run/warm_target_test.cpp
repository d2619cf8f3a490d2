#include "run/warm_target.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::read;
using test::TempDir;
using test::write;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A target folder as cargo leaves it after a release build: crates' products, build-script
// output, and the program's own products, which are never shared.
class WarmTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each file's content names its own path, so a file copied to the wrong place would be
        // noticed.
        for (const char* rel : shared) write(built / rel, std::string("bytes of ") + rel);
        for (const char* rel : own) write(built / rel, "the program's own");
        // One file gets a mode of its own and another an old time. A copy that fell back to
        // default modes or to the current time would then fail expect_seeded.
        fs::permissions(built / "release/build/ring-1/build-script-build", fs::perms::owner_all);
        fs::last_write_time(built / "release/deps/libring-1.rlib", long_ago);
    }

    // The crates' files as a new project finds them: contents, mode and time.
    void expect_seeded(const fs::path& target) {
        // Compared with the built folder as it is now, so a test that changes a built file must
        // publish again before it calls this.
        for (const char* rel : shared) {
            SCOPED_TRACE(rel);
            EXPECT_EQ(read(target / rel), read(built / rel));
            EXPECT_EQ(fs::status(target / rel).permissions(),
                      fs::status(built / rel).permissions());
            EXPECT_EQ(fs::last_write_time(target / rel), fs::last_write_time(built / rel));
        }
        for (const char* rel : own) EXPECT_FALSE(fs::exists(target / rel)) << rel;
    }

    static constexpr const char* shared[] = {
        "CACHEDIR.TAG",
        "release/deps/libring-1.rlib",
        "release/deps/ring-1.d",
        "release/build/ring-1/build-script-build",
        "release/build/ring-2/out/libring-core.a",
        "release/.fingerprint/ring-1/lib-ring",
    };
    // Some of these sit in the same folders as the shared files, such as release/deps, so whole
    // folders cannot simply be copied.
    static constexpr const char* own[] = {
        "release/tarn_prog",        "release/tarn_prog.d",
        "release/deps/tarn_prog-9", "release/.fingerprint/tarn-out-9/bin-tarn_prog",
        "release/.cargo-lock",      "release/incremental/tarn_prog-9/s-1/dep-graph.bin",
    };
    const fs::file_time_type long_ago =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Declared before the two paths below, because members are initialised in this order and both
    // start from it.
    TempDir tmp;
    fs::path built = tmp / "built/target";
    fs::path cache = tmp / "out" / warm_folder_name;
};

TEST_F(WarmTarget, NoCopyYetSeedsNothing) {
    EXPECT_FALSE(seed_target(cache, tmp / "new/target"));
    // A seed that finds nothing must not leave an empty target folder behind.
    EXPECT_FALSE(fs::exists(tmp / "new/target"));
}

TEST_F(WarmTarget, PublishedCratesSeedANewTargetWithTheirTimes) {
    publish_target(built, cache, false);
    // The project folder is made first; the target folder inside it is left for seed_target to
    // create.
    fs::create_directories(tmp / "new");
    ASSERT_TRUE(seed_target(cache, tmp / "new/target"));
    expect_seeded(tmp / "new/target");
    // Nothing but the seeded folder is left in the project.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "new"), fs::directory_iterator()), 1);
}

TEST_F(WarmTarget, ACopyIsReplacedOnlyWhenAsked) {
    publish_target(built, cache, false);
    write(built / "release/deps/libring-1.rlib", "rebuilt by another rustc");
    publish_target(built, cache, false);
    fs::create_directories(tmp / "a");
    ASSERT_TRUE(seed_target(cache, tmp / "a/target"));
    EXPECT_EQ(read(tmp / "a/target/release/deps/libring-1.rlib"),
              "bytes of release/deps/libring-1.rlib");

    publish_target(built, cache, true);
    fs::create_directories(tmp / "b");
    ASSERT_TRUE(seed_target(cache, tmp / "b/target"));
    EXPECT_EQ(read(tmp / "b/target/release/deps/libring-1.rlib"), "rebuilt by another rustc");
    // Only the copy itself and the lock file are left in the cache folder.
    EXPECT_EQ(names_in(cache), (std::set<std::string>{"lock", "warm"}));
}

// A set-id or sticky bit never comes out of the copy: not from a built file, not from a list
// that says so.
TEST_F(WarmTarget, OnlyPermissionBitsAreCopied) {
    const char* script = "release/build/ring-1/build-script-build";
    fs::permissions(built / script, static_cast<fs::perms>(04755));
    publish_target(built, cache, false);
    EXPECT_NE(read(cache / "warm/SUMS").find(" 755 release/build/ring-1/build-script-build\n"),
              std::string::npos)
        << read(cache / "warm/SUMS");
    fs::create_directories(tmp / "a");
    ASSERT_TRUE(seed_target(cache, tmp / "a/target"));
    EXPECT_EQ(mode_of(tmp / "a/target" / script), 0755u);

    std::string sums = read(cache / "warm/SUMS");
    const std::string line_end = " 755 " + std::string(script) + "\n";
    sums.replace(sums.find(line_end), line_end.size(), " 6777 " + std::string(script) + "\n");
    write(cache / "warm/SUMS", sums);
    fs::create_directories(tmp / "b");
    ASSERT_TRUE(seed_target(cache, tmp / "b/target"));
    EXPECT_EQ(mode_of(tmp / "b/target" / script), 0777u);
}

// A publisher or a discarder killed midway leaves its folder in the cache; the next publish
// removes it, but never the folder of one still at work.
TEST_F(WarmTarget, FoldersOfKilledPublishersAreRemoved) {
    write(cache / "new-dead1/target/release/deps/libring-1.rlib", "half a copy");
    write(cache / "old-dead2/warm/SUMS", "half removed");
    write(cache / "newer/kept", "not ours");
    publish_target(built, cache, false);
    EXPECT_EQ(names_in(cache), (std::set<std::string>{"lock", "newer", "warm"}));

    {
        // Another process publishing right now holds the lock shared.
        UniqueFd other(::open((cache / "lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other.valid());
        ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
        write(cache / "new-live/target/x", "being written");
        publish_target(built, cache, true);
        EXPECT_TRUE(fs::exists(cache / "new-live/target/x"));
    }
    publish_target(built, cache, false);
    EXPECT_FALSE(fs::exists(cache / "new-live"));
    fs::create_directories(tmp / "a");
    ASSERT_TRUE(seed_target(cache, tmp / "a/target"));
    expect_seeded(tmp / "a/target");
}

TEST(SeedLeftovers, OnlySeedFoldersAreRemoved) {
    TempDir project;
    write(project / ".target-seed-abc123/release/deps/libring-1.rlib", "half a seed");
    write(project / "target/release/tarn_prog", "built");
    write(project / "main.rs", "fn main() {}");
    remove_seed_leftovers(project.path());
    EXPECT_FALSE(fs::exists(project / ".target-seed-abc123"));
    EXPECT_EQ(read(project / "target/release/tarn_prog"), "built");
    EXPECT_EQ(read(project / "main.rs"), "fn main() {}");
}

// A damaged copy seeds nothing and is removed, so the next build publishes a whole one; no file
// lands anywhere, the project folder included.
TEST_F(WarmTarget, ADamagedCopyIsDroppedNeverCopied) {
    // The copy is a folder with the files under target and, beside it, the list SUMS that they are
    // checked against.
    const fs::path warm = cache / "warm";
    const fs::path rlib = warm / "target/release/deps/libring-1.rlib";
    auto replace_in_sums = [&](const std::string& from, const std::string& to) {
        std::string sums = read(warm / "SUMS");
        std::size_t at = sums.find(from);
        // A text that is not found would leave the copy undamaged and the row without meaning.
        // This leaves only the lambda, but still marks the test as failed.
        ASSERT_NE(at, std::string::npos) << sums;
        sums.replace(at, from.size(), to);
        write(warm / "SUMS", sums);
    };
    struct Case {
        std::string name;
        // Damage is a function because it has to run after the loop has published a fresh copy.
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"a file cut short", [&] { fs::resize_file(rlib, 3); }},
        {"a file of the same length, other bytes",
         [&] {
             std::string bytes = read(rlib);
             // Flipping one bit keeps the length, so comparing sizes cannot find this damage; the
             // content has to be checked.
             bytes[0] ^= 1;
             write(rlib, bytes);
         }},
        {"a file missing", [&] { fs::remove(rlib); }},
        {"the list cut before its end line",
         [&] {
             std::string sums = read(warm / "SUMS");
             // Everything from the last "end " on is dropped, so each remaining line is whole and
             // only the missing end shows that the list was cut.
             sums.resize(sums.rfind("end "));
             write(warm / "SUMS", sums);
         }},
        {"a garbled line", [&] { replace_in_sums(" release/deps/ring-1.d", " "); }},
        {"a path out of the folder",
         [&] { replace_in_sums("release/deps/ring-1.d", "../escaped"); }},
        {"a list of another layout", [&] { replace_in_sums("tarn warm target 1", "other 2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forced, so each row starts from a whole copy whatever the row before left in the cache.
        publish_target(built, cache, true);
        c.damage();
        TempDir project;
        EXPECT_FALSE(seed_target(cache, project / "target"));
        // The removal is what lets the unforced publish further down succeed, since it would leave
        // an existing copy alone.
        EXPECT_FALSE(fs::exists(warm));
        EXPECT_EQ(std::distance(fs::directory_iterator(project.path()), fs::directory_iterator()),
                  0);
        // The next publish puts a whole copy back.
        publish_target(built, cache, false);
        // A second, empty project, so the files checked next can only come from the new copy.
        TempDir again;
        ASSERT_TRUE(seed_target(cache, again / "target"));
        expect_seeded(again / "target");
    }
}

// A folder left without its list (a copy being removed, say) does not block the next publish.
TEST_F(WarmTarget, AFolderWithoutItsListIsReplaced) {
    write(cache / "warm/target/release/deps/libstale.rlib", "stale");
    EXPECT_FALSE(seed_target(cache, tmp / "a/target"));
    // Not forced, yet it must publish: only a folder that has its list counts as an existing copy.
    publish_target(built, cache, false);
    fs::create_directories(tmp / "b");
    ASSERT_TRUE(seed_target(cache, tmp / "b/target"));
    expect_seeded(tmp / "b/target");
    // The old folder has to be replaced as a whole. Merging the new files into it would carry the
    // stale library along.
    EXPECT_FALSE(fs::exists(tmp / "b/target/release/deps/libstale.rlib"));
}

}  // namespace
}  // namespace tarn
