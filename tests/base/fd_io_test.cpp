#include "base/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <span>
#include <string>
#include <thread>

#include "base/file_io.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;

// What stands in a file's place decides, and a FIFO with no writer must not hold up the open.
TEST(FdIo, OpenRegularSaysWhyAPathIsNotOne) {
    TempDir dir;
    test::write(dir / "four", "1234");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    using Step = OpenFailure::Step;
    struct Case {
        fs::path path;
        Step step;
        int err;
    };
    const Case refused[] = {
        {dir / "missing", Step::open, ENOENT},
        {dir / "folder", Step::not_regular, 0},
        {dir / "fifo", Step::not_regular, 0},
        {"/dev/null", Step::not_regular, 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path.string());
        auto opened = open_regular(c.path.c_str(), O_RDONLY);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().step, c.step);
        EXPECT_EQ(opened.error().err, c.err);
    }
    auto four = open_regular((dir / "four").c_str(), O_RDONLY);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->size, 4u);
    // Created by the open when asked: a new file is a regular one of no length.
    auto made = open_regular((dir / "new").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size, 0u);
}

TEST(FdIo, ReadAtAnOffsetLeavesThePositionAlone) {
    TempDir dir;
    test::write(dir / "text", "abcdef");
    UniqueFd fd = open_for_reading((dir / "text").c_str());
    char buf[8] = {};
    EXPECT_EQ(read_up_to_at(fd.get(), buf, 3, 2).value_or(99), 3u);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // Fewer only at the end, none past it.
    EXPECT_EQ(read_up_to_at(fd.get(), buf, 8, 4).value_or(99), 2u);
    EXPECT_EQ(read_up_to_at(fd.get(), buf, 8, 6).value_or(99), 0u);
    EXPECT_EQ(read_up_to(fd, buf, 2).value_or(99), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
}

TEST(FdIo, ReadWholeKeepsItsBoundWhateverTheLengthSaid) {
    TempDir dir;
    const std::string text(10000, 'x');
    test::write(dir / "text", text);
    struct Case {
        std::size_t len_hint;  // as the caller found it; the file may have grown since
        std::size_t max_len;
        std::string want;  // the bytes, or the error
    };
    const Case cases[] = {
        {10000, 10000, text},
        {1, no_read_limit, text},  // grown past what its length said
        {0, no_read_limit, text},  // a length unknown, as for a pipe
        {10001, 10000, "File too large"},
        {1, 9999, "File too large"},  // found while reading
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len_hint);
        SCOPED_TRACE(c.max_len);
        UniqueFd fd = open_for_reading((dir / "text").c_str());
        auto read = read_whole(fd, c.len_hint, c.max_len);
        EXPECT_EQ(read ? *read : read.error(), c.want);
    }
    UniqueFd zero = open_for_reading("/dev/zero");
    auto endless = read_whole(zero, 0, 1 << 20);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), "File too large");
}

// Through a pipe, writes are cut at its buffer and reads come as the writer sends: neither
// loses nor reorders a byte, and a reader that has enough stops reading.
TEST(FdIo, PiecesThroughAPipeArriveWholeAndInOrder) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    const std::string sent = test::random_text(1 << 20, 7);
    std::expected<void, std::string> written;
    std::thread feed([&] {
        written = write_all(writer.get(), sent);
        writer.reset();
    });
    std::string got;
    char buffer[4096];
    auto read = read_pieces(reader.get(), buffer, [&](std::string_view piece) {
        got += piece;
        return true;
    });
    feed.join();
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read);
    EXPECT_EQ(got, sent);

    TempDir dir;
    test::write(dir / "text", "abcdefgh");
    UniqueFd fd = open_for_reading((dir / "text").c_str());
    int pieces = 0;
    auto declined = read_pieces(fd.get(), std::span<char>(buffer, 3),
                                [&](std::string_view) { return ++pieces < 2; });
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    EXPECT_EQ(pieces, 2);
}

TEST(FdIo, WriteFailuresComeBackAsTheSystemsText) {
    TempDir dir;
    test::write(dir / "text", "abc");
    UniqueFd read_only = open_for_reading((dir / "text").c_str());
    auto refused = write_all(read_only.get(), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), errno_text(EBADF));
    // Nothing to write is no write at all, even to a descriptor that would refuse one.
    EXPECT_TRUE(write_all(read_only.get(), ""));
}

}  // namespace
}  // namespace tarn
