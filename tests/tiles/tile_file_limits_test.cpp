// The tile commands of the built program against inputs too large for its memory.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/spawn.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;
using test::write;

// The tile commands run by the built program with its address space limited, as a hostile
// input would leave it short of memory: every one ends with its message and status 1, never
// an abort or the out-of-memory killer. Inputs: a device that never ends and a sparse file of
// 1.2 GB (above the largest file the tile layer takes, and more than the limit allows).
class TileFileLimits : public test::EmptyTileCacheTest {};

TEST_F(TileFileLimits, EndlessAndHugeInputsFailCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    const fs::path sparse = dir / "sparse.bin";
    write(sparse, "");
    fs::resize_file(sparse, 1'200'000'000);
    const std::string s = sparse.string();
    const std::string out = (dir / "out").string();
    // The Same step of a program compares two files.
    auto same_program = [&](const std::string& left, const std::string& right) {
        const fs::path program = dir / fmt::format("same{}.tn", left.size());
        write(program, fmt::format("main:\n  same \"{}\" \"{}\"\n", left, right));
        return program.string();
    };
    const std::string no_memory = "Cannot allocate memory";
    const std::string too_large = "File too large";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"tile", "pack", "/dev/zero", out}, "read /dev/zero: " + no_memory},
        {{"tile", "pack", s, out}, "read " + s + ": " + too_large},
        {{"tile", "unpack", "/dev/zero", out}, "read /dev/zero: " + no_memory},
        {{"tile", "unpack", s, out}, "read " + s + ": " + no_memory},
        {{"run", same_program(s, s)}, "read " + s + ": " + too_large},
        // Compared in pieces, the endless first file is found too long before the second.
        {{"run", same_program("/dev/zero", s)}, "read /dev/zero: " + too_large},
    };
    // 96 MiB of address space: enough for the program, not for the inputs.
    auto run_limited = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 98304 && exec \"$0\" \"$@\"",
                                         test::cli_binary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnOptions options;
        options.cwd = dir.path().string();
        return run_process(argv, options);
    };
    write(dir / "page.html", "<p>small enough</p>\n");
    auto small = run_limited({"tile", "pack", (dir / "page.html").string(), out + ".tiles"});
    ASSERT_TRUE(small && small->success()) << (small ? small->err : small.error());
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        auto run = run_limited(c.args);
        ASSERT_TRUE(run) << run.error();
        EXPECT_TRUE(run->exited) << "signal " << run->signal;
        EXPECT_EQ(run->exit_code, 1);
        if (c.args[0] == "tile") {
            EXPECT_EQ(run->err, c.err + "\n");
        } else {
            EXPECT_NE(run->err.find(c.err), std::string::npos) << run->err;
        }
        EXPECT_FALSE(fs::exists(out));
    }
#endif
}

}  // namespace
}  // namespace tarn
