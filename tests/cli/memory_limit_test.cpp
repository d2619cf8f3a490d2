// Large program files under an address-space limit (`ulimit -v`): the front end's memory grows
// with what a file holds, never with a guess from its size or its line count (one step
// reserved per line once made 30 MB of blank lines ask for 2 GB).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/spawn.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

// The sanitizer's shadow memory needs terabytes of addresses.
constexpr bool sanitized = test::sanitized_build;

// 2 GB of address space: far more than the program and its files need.
constexpr const char* limit_kb = "2000000";

test::CliRun run_limited(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  std::string("ulimit -v ") + limit_kb + " && exec \"$0\" \"$@\"",
                                  test::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv);
    if (!result) return {-1, "", result.error()};
    int status = result->exited ? result->exit_code : 128 + result->signal;
    return {status, result->out, result->err};
}

TEST(MemoryLimit, BlankLinesDoNotCostMemory) {
    if (sanitized) GTEST_SKIP() << "address-space limits do not apply to sanitizer builds";
    test::TempDir dir;
    const std::string blank(30'000'000, '\n');
    test::write(dir / "blank_then_main.tn", blank + "main:\n  exit 0\n");
    test::write(dir / "blank.tn", blank);
    test::write(dir / "blank_lines_in_main.tn", "main:\n" + blank + "  exit 0\n");

    auto got = run_limited({"parse", (dir / "blank_then_main.tn").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "PARSE OK · tt-2.0 · " + (dir / "blank_then_main.tn").string() +
                           "\nmain:\n  exit 0\n");

    got = run_limited({"parse", (dir / "blank.tn").string()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "missing main block\n");

    got = run_limited({"run", (dir / "blank_lines_in_main.tn").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
}

}  // namespace
}  // namespace tarn
