#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;

std::string random_text(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

TEST(FileIo, ReadDigestingHandsOverEveryByteInOrder) {
    TempDir dir;
    // Small files are read whole; large ones in pieces on a second thread, including a last
    // piece that is not full and a length that is an exact number of pieces.
    for (std::size_t len :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{4 * 1024 * 1024 + 1},
          std::size_t{9 * 1024 * 1024 + 7}, std::size_t{8 * 1024 * 1024}}) {
        SCOPED_TRACE(len);
        std::string bytes = random_text(len, static_cast<unsigned>(len));
        test::write(dir / "in", bytes);
        std::string seen;
        std::size_t pieces = 0;
        auto read = read_file_digesting(dir / "in", [&](std::string_view piece) {
            seen += piece;
            ++pieces;
        });
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, bytes);
        EXPECT_EQ(seen, bytes);
        EXPECT_GE(pieces, 1u);
    }
}

TEST(FileIo, ReadDigestingErrorsAsReadFile) {
    TempDir dir;
    auto nothing = [](std::string_view) {};
    auto missing = read_file_digesting(dir / "missing", nothing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto folder = read_file_digesting(dir.path(), nothing);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(FileIo, WriteReplacesTheContentsOfTheSameFile) {
    struct Row {
        const char* name;
        std::string before;  // empty: no file yet
        std::string after;
    };
    const std::vector<Row> rows = {
        {"new file", "", "fresh"},
        {"longer", "short", "much longer contents"},
        {"shorter", "much longer contents", "short"},
        {"same length", "aaaa", "bbbb"},
        {"emptied", "something", ""},
        {"large shrinks", random_text(3 << 20, 1), random_text(1 << 20, 2)},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path path = dir / row.name;
        ino_t before = 0;
        if (!row.before.empty()) {
            test::write(path, row.before);
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
            before = inode_of(path);
        }
        ASSERT_TRUE(write_file(path, row.after));
        EXPECT_EQ(test::read(path), row.after);
        if (before != 0) {
            // Rewritten in place: links, mode and anyone holding the file see the new contents.
            EXPECT_EQ(inode_of(path), before);
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST(FileIo, WriteToADeviceNeedsNoTruncation) { EXPECT_TRUE(write_file("/dev/null", "anything")); }

}  // namespace
}  // namespace tarn
