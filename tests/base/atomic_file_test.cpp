#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::random_text;
using test::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

std::ptrdiff_t entries_in(const fs::path& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// The bytes written through an AtomicFile in `pieces` and committed: how they reached the file,
// or why they did not.
std::expected<WriteWay, std::string> write_atomically(const fs::path& path,
                                                      std::vector<std::string_view> pieces) {
    auto file = AtomicFile::open(path);
    if (!file) return std::unexpected(file.error());
    for (std::string_view piece : pieces) {
        if (auto written = file->write(piece); !written) return std::unexpected(written.error());
    }
    return file->commit();
}

TEST(AtomicFile, CommitReplacesTheFileWhole) {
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
        if (!row.before.empty()) {
            test::write(path, row.before);
            ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        }
        // In two pieces, as a streamed writer hands them over.
        const std::string_view after = row.after;
        const std::size_t half = after.size() / 2;
        auto way = write_atomically(path, {after.substr(0, half), after.substr(half)});
        ASSERT_TRUE(way) << way.error();
        EXPECT_EQ(*way, WriteWay::replaced);
        EXPECT_EQ(test::read(path), row.after);
        if (!row.before.empty()) {
            EXPECT_EQ(mode_of(path), 0604u);
        }
    }
    // Nothing but the files themselves: no temporary file is left behind.
    EXPECT_EQ(entries_in(dir.path()), static_cast<std::ptrdiff_t>(rows.size()));
}

// A writer that gives up (an error, an exception) changes nothing, whichever way its file
// would have been written.
TEST(AtomicFile, WithoutCommitNothingChanges) {
    TempDir dir;
    test::write(dir / "kept", "old");
    test::write(dir / "linked", "old");
    fs::create_hard_link(dir / "linked", dir / "second_name");
    const std::ptrdiff_t entries_before = entries_in(dir.path());
    for (const char* name : {"kept", "linked", "never_made"}) {
        SCOPED_TRACE(name);
        auto file = AtomicFile::open(dir / name);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write(random_text(1 << 20, 5)));
    }
    EXPECT_EQ(test::read(dir / "kept"), "old");
    EXPECT_EQ(test::read(dir / "second_name"), "old");
    EXPECT_FALSE(fs::exists(dir / "never_made"));
    EXPECT_EQ(entries_in(dir.path()), entries_before) << "no temporary file may be left behind";

    // A FIFO's reader gets nothing before the commit.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        auto file = AtomicFile::open(dir / "fifo");
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write("not yet"));
    }
    char got = 0;
    EXPECT_LE(::read(reader, &got, 1), 0);
    ::close(reader);
}

TEST(AtomicFile, ConcurrentWritersLeaveOneWholeOutput) {
    TempDir dir;
    const fs::path target = dir / "shared";
    std::vector<std::string> texts;
    for (unsigned k = 0; k < 4; ++k) texts.push_back(random_text((2 << 20) + k, 10 + k));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::jthread> writers;
        std::atomic<int> failures = 0;
        for (const auto& text : texts) {
            writers.emplace_back([&] {
                for (int i = 0; i < 3; ++i) failures += write_file(target, text) ? 0 : 1;
            });
        }
        writers.clear();  // joins
        EXPECT_EQ(failures, 0);
        EXPECT_NE(std::ranges::find(texts, test::read(target)), texts.end()) << "round " << round;
    }
}

// The file a symbolic link names is replaced; the link stays a link. A dangling link makes
// the file it names.
TEST(AtomicFile, FollowsSymbolicLinks) {
    TempDir dir;
    test::write(dir / "real", "old");
    fs::create_symlink("real", dir / "link");
    fs::create_symlink(dir / "link", dir / "link_to_link");
    EXPECT_EQ(write_atomically(dir / "link_to_link", {"new"}), WriteWay::replaced);
    EXPECT_TRUE(fs::is_symlink(dir / "link_to_link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::read(dir / "real"), "new");

    fs::create_symlink("not_yet", dir / "dangling");
    EXPECT_EQ(write_atomically(dir / "dangling", {"made"}), WriteWay::replaced);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(test::read(dir / "not_yet"), "made");

    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    auto loop = AtomicFile::open(dir / "loop_a");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links");
}

// Where replacing would split a file from its other names or from the thing it is, the file is
// written in place, and the commit says so.
TEST(AtomicFile, WritesInPlaceWhereReplacingWouldBreakSomething) {
    TempDir dir;
    test::write(dir / "one", "old contents");
    fs::create_hard_link(dir / "one", dir / "two");
    ino_t before = inode_of(dir / "one");
    EXPECT_EQ(write_atomically(dir / "two", {"new"}), WriteWay::in_place);
    EXPECT_EQ(inode_of(dir / "one"), before);
    EXPECT_EQ(test::read(dir / "one"), "new");

    // A FIFO is written into, as a shell's redirection would, never replaced by a regular file:
    // the reader on the other end gets the bytes. With no reader it fails at once, since the
    // bytes would have nowhere to go.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto unread = write_atomically(dir / "fifo", {"nobody reads"});
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "No such device or address (a FIFO with no reader)");
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(write_atomically(dir / "fifo", {"through ", "the pipe"}), WriteWay::in_place);
    std::string got(64, '\0');
    got.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, got.data(), 64))));
    ::close(reader);
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    // The kernel's own links (/dev/stdout is one): the open file behind the descriptor is
    // written, not the file its link text names.
    test::write(dir / "behind", "");
    int fd = ::open((dir / "behind").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    before = inode_of(dir / "behind");
    EXPECT_EQ(write_atomically("/proc/self/fd/" + std::to_string(fd), {"via the descriptor"}),
              WriteWay::in_place);
    EXPECT_EQ(inode_of(dir / "behind"), before);
    EXPECT_EQ(test::read(dir / "behind"), "via the descriptor");
    ::close(fd);

    // A device needs no truncation; one that is full says so.
    EXPECT_EQ(write_atomically("/dev/null", {"anything"}), WriteWay::in_place);
    auto full = write_atomically("/dev/full", {"anything"});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No space left on device");
}

// A writer never changes a file under a reader that holds it open: the reader keeps the old
// contents whole, and the next open sees the new ones whole.
TEST(AtomicFile, WriteLeavesAnOpenReaderTheOldFile) {
    TempDir dir;
    const std::string old_text = random_text(1 << 20, 3), new_text = random_text(1 << 19, 4);
    test::write(dir / "f", old_text);
    std::ifstream held(dir / "f", std::ios::binary);
    ASSERT_TRUE(write_file(dir / "f", new_text));
    std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old_text);
    EXPECT_EQ(test::read(dir / "f"), new_text);
}

// A file rewritten from its old self, the way a streamed write is used: every line doubled.
std::expected<void, std::string> put_doubled(const fs::path& from, const PutBytes& put) {
    std::ifstream in(from);
    if (!in) return std::unexpected("cannot read " + from.string());
    for (std::string line; std::getline(in, line);) {
        if (auto written = put(line + line + "\n"); !written) return written;
    }
    return {};
}

TEST(AtomicFile, StreamedWriteReplacesFromItsOldSelf) {
    TempDir dir;
    const fs::path file = dir / "lines";
    test::write(file, "a\nb\n");
    ino_t before = inode_of(file);
    ASSERT_TRUE(
        write_file_streamed(file, [&](const PutBytes& put) { return put_doubled(file, put); }));
    EXPECT_EQ(test::read(file), "aa\nbb\n");
    EXPECT_NE(inode_of(file), before);  // replaced, not overwritten while being read

    // With a second name the file is written in place: the bytes are gathered first, so the
    // reading is not overtaken by the writing.
    fs::create_hard_link(file, dir / "second");
    ASSERT_TRUE(
        write_file_streamed(file, [&](const PutBytes& put) { return put_doubled(file, put); }));
    EXPECT_EQ(test::read(dir / "second"), "aaaa\nbbbb\n");
}

TEST(AtomicFile, StreamedWriteThatFailsLeavesTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "kept";
    test::write(file, "good\n");
    auto written =
        write_file_streamed(file, [](const PutBytes& put) -> std::expected<void, std::string> {
            if (auto put_ok = put("half of a new"); !put_ok) return put_ok;
            return std::unexpected("the source went away");
        });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "the source went away");
    EXPECT_EQ(test::read(file), "good\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, NewFilesGetTheUsualModeAndOldFilesKeepTheirs) {
    TempDir dir;
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        mode_t old_mask = ::umask(mask);
        fs::path path = dir / ("new" + std::to_string(mask));
        auto written = write_file(path, "x");
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(mode_of(path), 0666u & ~mask);
    }
    test::write(dir / "odd", "x");
    ASSERT_EQ(::chmod((dir / "odd").c_str(), 0751), 0);
    ASSERT_TRUE(write_file(dir / "odd", "y"));
    EXPECT_EQ(mode_of(dir / "odd"), 0751u);
}

TEST(AtomicFile, ReplacedFilesKeepTheirOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs the superuser";
    TempDir dir;
    test::write(dir / "theirs", "x");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_file(dir / "theirs", "y"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(test::read(dir / "theirs"), "y");
}

TEST(AtomicFile, TemporaryNames) {
    struct Row {
        std::string name;
        bool temporary;
    };
    const Row rows[] = {
        {"abc_v2.tiles.tarn-tmp.0123456789abcdef", true},
        {"x.tarn-tmp.ffffffffffffffff", true},
        {".tarn-tmp.0123456789abcdef", false},  // names no target
        {"x.tarn-tmp.0123456789abcde", false},
        {"x.tarn-tmp.0123456789abcdefa", false},
        {"x.tarn-tmp.0123456789ABCDEF", false},
        {"abc_v2.tiles", false},
        {"x.tmp.123.456", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_temporary_name(row.name), row.temporary) << row.name;
}

// A writable file in a folder where no other file can be made, or one whose owner the writer
// cannot give to a new file, is written in place. Run as an unprivileged user in a child
// process (the superuser may write in any folder).
TEST(AtomicFile, WritesInPlaceWhenNoTemporaryFileCanServe) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to become another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "locked");
    test::write(dir / "locked" / "open", "old");
    ASSERT_EQ(::chmod((dir / "locked" / "open").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    // A shared folder with the sticky bit (as /tmp): others' files may be written, not replaced.
    fs::create_directory(dir / "sticky");
    test::write(dir / "sticky" / "theirs", "old");
    ASSERT_EQ(::chmod((dir / "sticky" / "theirs").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                  write_atomically(dir / "locked" / "open", {"new"}) == WriteWay::in_place &&
                  !write_atomically(dir / "locked" / "other", {"new"}) &&
                  write_atomically(dir / "sticky" / "theirs", {"new"}) == WriteWay::in_place;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::read(dir / "locked" / "open"), "new");
    EXPECT_FALSE(fs::exists(dir / "locked" / "other"));
    EXPECT_EQ(test::read(dir / "sticky" / "theirs"), "new");
    EXPECT_EQ(entries_in(dir / "sticky"), 1);
}

}  // namespace
}  // namespace tarn
