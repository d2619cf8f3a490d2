/*
 * Checks which file names are refused and how reads behave at their size limits. Each test works
 * in its own temporary folder, and the limits are tried at the exact size and one byte below it.
 * Devices and a FIFO stand in for sources whose size is not known beforehand.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;

TEST(FileIo, NamesThatCanOnlyBeFoldersAreRefused) {
    TempDir dir;
    // No folder "dir" or "a/b" exists here, so those names must be refused for their spelling, not
    // for what is on disk.
    for (std::string name : {"dir/", "a/b/", "dir/.", "dir/..", "."}) {
        SCOPED_TRACE(name);
        auto checked = check_file_name(dir / name);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "Is a directory");
        auto written = write_file(dir / name, "x");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Is a directory");
    }
    // A missing parent folder is no reason for the name check to refuse.
    EXPECT_TRUE(check_file_name(dir / "dir/file"));
    EXPECT_TRUE(check_file_name("file"));
    // Nothing was made on the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(FileIo, ReadStopsAtTheLimit) {
    TempDir dir;
    test::write(dir / "four", "1234");
    // The limit is inclusive: four bytes pass a limit of 4 and fail one of 3. The "?" keeps a
    // failed read from looking like an empty file.
    EXPECT_EQ(read_file(dir / "four", 4).value_or("?"), "1234");
    auto over = read_file(dir / "four", 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "File too large");
    // A device without end, and a pipe, are read no further than the limit.
    auto zero = read_file("/dev/zero", 3 << 20);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "File too large");
    {
        // One byte more than the limit of 9999 is offered.
        test::FedFifo fifo(dir / "fifo", std::string(10000, 'x'));
        auto piped = read_file(dir / "fifo", 9999);
        ASSERT_FALSE(piped);
        EXPECT_EQ(piped.error(), "File too large");
    }
    // A FIFO with no writer reads as empty, at once.
    EXPECT_EQ(read_file(dir / "fifo").value_or("?"), "");
}

TEST(FileIo, SmallFileReadIntoABuffer) {
    TempDir dir;
    test::write(dir / "four", "1234");
    test::write(dir / "empty", "");
    struct Case {
        fs::path path;
        std::size_t buf_len;
        // Empty when the read must give nothing, which differs from the empty text that an empty
        // file gives.
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {dir / "four", 8, "1234"},
        {dir / "four", 4, "1234"},  // exactly the buffer: the end is still seen
        {dir / "four", 3, std::nullopt},
        {dir / "empty", 4, ""},
        {dir / "missing", 4, std::nullopt},
        {dir.path(), 4, std::nullopt},
        {"/dev/zero", 64, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " in " + std::to_string(c.buf_len));
        // A fresh buffer for each case, so that bytes left by an earlier one cannot pass for a
        // result.
        std::vector<char> buf(c.buf_len);
        EXPECT_EQ(read_small_file_at(c.path.c_str(), buf), c.want);
    }
}

}  // namespace
}  // namespace tarn
