// The program under pressure from outside: memory limits, endless devices and outputs, closed
// pipes, concurrent writers. Each case runs the built program as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "test_support.hpp"
#include "tiles/tile.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::TempDir;

// A limit on address space does not mix with AddressSanitizer, which reserves terabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

// Runs a bash script with the test build as $0 and the given arguments as $1..., in `cwd`.
ProcessResult run_bash(const std::string& script, const std::vector<std::string>& args,
                       const fs::path& cwd, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"bash", "-c", script, test::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.cwd = cwd.string();
    if (!env.empty()) {
        std::vector<std::string> full = env;
        full.push_back(test::project_root_env());
        std::ranges::copy(test::refusing_proxy_env(), std::back_inserter(full));
        for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) full.push_back(std::string(keep) + "=" + v);
        }
        options.env = full;
    }
    auto ran = run_process(argv, options);
    EXPECT_TRUE(ran) << ran.error();
    return ran.value_or(ProcessResult{});
}

// "ulimit -v" for a memory limit in kilobytes, or nothing under AddressSanitizer.
std::string memory_limit(int kilobytes) {
    return under_asan ? "" : "ulimit -v " + std::to_string(kilobytes) + "; ";
}

TEST(Robustness, ProgramFilesThatNeverEndOrAreTooLarge) {
    TempDir home, dir;
    test::write(dir / "huge.tn", "");
    fs::resize_file(dir / "huge.tn", std::uintmax_t{100} << 20);  // sparse: nothing on disk
    test::write(dir / "steps.tn", "main:\n  parse \"/dev/zero\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"parse", "/dev/zero"}, 2, "read /dev/zero: File too large\n"},
        {{"run", "/dev/urandom"}, 2, "read /dev/urandom: File too large\n"},
        {{"check", "huge.tn"}, 2, "read huge.tn: File too large\n"},
        {{"run", "steps.tn"}, 1, "parse read /dev/zero: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto got = run_cli(c.args, home.path(), dir.path());
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
    }
}

// Whatever throws out of the commands (here: no memory for a large program file under an
// address-space limit) ends with one line and status 1, not an abort.
TEST(Robustness, RunningOutOfMemoryEndsWithAMessage) {
    if (under_asan) GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer";
    TempDir dir;
    test::write(dir / "big.tn", "");
    fs::resize_file(dir / "big.tn", std::uintmax_t{60} << 20);  // sparse: nothing on disk
    auto got = run_bash(memory_limit(40'000) + "exec \"$0\" parse big.tn", {}, dir.path());
    EXPECT_TRUE(got.exited) << "signal " << got.signal;
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.err, "gototarn: out of memory\n");
}

// A reader that goes away does not end the run: the later steps run and the exit code stands.
TEST(Robustness, AClosedOutputPipeDoesNotEndTheRun) {
    TempDir dir;
    std::string program = "main:\n";
    // More than a pipe holds, so that writing goes on after the reader has gone.
    for (int i = 0; i < 3000; ++i) program += "  print \"" + std::string(100, 'x') + "\"\n";
    program += "  write \"" + (dir / "after.txt").string() + "\" \"done\"\n  exit 3\n";
    test::write(dir / "prog.tn", program);
    auto got = run_bash("\"$0\" run prog.tn | (exec 0<&-; true); echo \"${PIPESTATUS[0]}\"", {},
                        dir.path());
    EXPECT_EQ(got.out, "3\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(test::read(dir / "after.txt"), "done\n");
}

// A path that can only name a folder fails before any folder is made for it.
TEST(Robustness, TrailingSlashFailsBeforeMakingFolders) {
    TempDir home, dir;
    const fs::path folder = dir / "made_by_write";
    test::write(dir / "prog.tn", "main:\n  write \"" + folder.string() + "/\" \"x\"\n");
    test::write(dir / "in.txt", "some text\n");
    auto written = run_cli({"run", "prog.tn"}, home.path(), dir.path());
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, "write " + folder.string() + "/: Is a directory\n");
    EXPECT_FALSE(fs::exists(folder));

    const fs::path packed = dir / "made_by_pack";
    auto pack = run_cli({"tile", "pack", (dir / "in.txt").string(), packed.string() + "/"},
                        home.path(), dir.path());
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err, "write " + packed.string() + "/: Is a directory\n");
    EXPECT_FALSE(fs::exists(packed));
}

// Writing to standard output by name writes to whatever standard output is (here a pipe);
// nothing is put in the place of /dev/stdout.
TEST(Robustness, WriteToDevStdout) {
    TempDir home, dir;
    test::write(dir / "prog.tn", "main:\n  write \"/dev/stdout\" \"hello\"\n");
    auto got = run_cli({"run", "prog.tn"}, home.path(), dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "write · stdout · hello\nOK · 6B\n");
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
}

class RobustTiles : public test::EmptyTileCacheTest {};

// Four unpacks into one output path at once leave one writer's whole output, every round.
TEST_F(RobustTiles, ConcurrentUnpacksLeaveOneWholeOutput) {
    TempDir home, dir;
    std::vector<std::string> inputs;
    for (int k = 0; k < 4; ++k) {
        std::string text;
        for (int line = 0; text.size() < (3u << 20); ++line) {
            text += "writer " + std::to_string(k) + " line " + std::to_string(line) + "\n";
        }
        inputs.push_back(text);
        test::write(dir / ("in" + std::to_string(k) + ".tiles"),
                    *pack_html_bytes_v2(text, 1) + "\n");
    }
    const fs::path out = dir / "out.txt";
    for (int round = 0; round < 8; ++round) {
        std::vector<int> statuses(4, -1);
        {
            std::vector<std::jthread> runs;
            for (int k = 0; k < 4; ++k) {
                runs.emplace_back([&, k] {
                    statuses[static_cast<std::size_t>(k)] =
                        run_cli(
                            {"tile", "unpack",
                             (dir / ("in" + std::to_string(k) + ".tiles")).string(), out.string()},
                            home.path(), dir.path())
                            .status;
                });
            }
        }
        EXPECT_EQ(statuses, std::vector<int>(4, 0));
        EXPECT_NE(std::ranges::find(inputs, test::read(out)), inputs.end()) << "round " << round;
    }
    // No temporary file is left beside the output.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tarn-tmp."), std::string::npos)
            << entry.path();
    }
}

// A pack killed while storing its entry may leave a temporary file where the file system cannot
// keep it unnamed; clearing the cache removes it too, without counting it as an entry.
TEST_F(RobustTiles, CacheClearRemovesStaleTemporaries) {
    TempDir home;
    test::write(entry_of("a"), "entry\n");
    const fs::path stale =
        test::tile_cache() / (cache_key("b") + "_v2.tiles.tarn-tmp.0123456789abcdef");
    const fs::path foreign = test::tile_cache() / "notes.txt";
    test::write(stale, "half an entry");
    test::write(foreign, "not ours");
    auto got = run_cli({"tile", "cache", "clear"}, home.path(), home.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "tile cache · cleared · removed=1\n");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(foreign));
}

// A build tool that prints without end, and a built program that does, under a memory limit
// far below their output: the first keeps its first megabytes for the message, the second is
// streamed through whole.
TEST(Robustness, CompileOutputsWithoutEnd) {
    TempDir home, dir;
    const std::string noisy_cargo = R"(#!/bin/sh
head -c 100000000 /dev/zero | tr '\0' e >&2
exit 101
)";
    const std::string building_cargo = R"(#!/bin/sh
d=$(dirname "$4")
mkdir -p "$d/target/release"
printf '#!/bin/sh\nhead -c 100000000 /dev/zero | tr "\\0" x\n' > "$d/target/release/tarn_prog"
chmod +x "$d/target/release/tarn_prog"
)";
    test::write(dir / "noisy_cargo", noisy_cargo);
    test::write(dir / "building_cargo", building_cargo);
    fs::permissions(dir / "noisy_cargo", fs::perms::owner_all);
    fs::permissions(dir / "building_cargo", fs::perms::owner_all);
    test::write(dir / "loud.tn", "main:\n  print \"hi\"\n");

    auto failed = run_bash(memory_limit(60'000) +
                               "\"$0\" compile loud.tn 2>&1 >/dev/null | wc -c; "
                               "echo \"${PIPESTATUS[0]}\"",
                           {}, dir.path(), {"CARGO=" + (dir / "noisy_cargo").string()});
    // "cargo build failed:\n", no standard output, "\n", the first 4 MiB, "\n".
    EXPECT_EQ(failed.out, std::to_string(20 + 1 + (4 << 20) + 1) + "\n1\n");

    auto built = run_bash(
        memory_limit(60'000) + "\"$0\" compile loud.tn | tail -c 3; echo \"${PIPESTATUS[0]}\"", {},
        dir.path(), {"CARGO=" + (dir / "building_cargo").string()});
    EXPECT_EQ(built.out, "xxx0\n");
    EXPECT_EQ(built.err, "");
}

}  // namespace
}  // namespace tarn
