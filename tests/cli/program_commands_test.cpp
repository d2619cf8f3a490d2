// run, check and compile from the built binary.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;
using test::TempDir;
namespace fs = std::filesystem;

TEST(ProgramCommands, RunPassesTheExitCodeThrough) {
    TempDir home, dir;
    struct Case {
        std::string main;
        int status;
        std::string out;
        std::string err;
    };
    // The low 8 bits of 256 are 0, so an uncut 256 would look like success, while
    // 9223372036854775807, the largest signed 64-bit number, would come out as 255. Both must end
    // with 1 and print nothing. The last row fails in a step instead of exiting, so its reason
    // goes to standard error.
    const Case cases[] = {
        {"  print \"hi\"\n", 0, "hi\n", ""},
        {"  exit 3\n", 3, "", ""},
        {"  exit 255\n", 255, "", ""},
        // A process keeps only 8 bits of its status: codes outside 0-255 must not pass as 0.
        {"  exit 256\n", 1, "", ""},
        {"  exit 9223372036854775807\n", 1, "", ""},
        {"  run nope\n", 1, "", "unknown probe nope\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main);
        // Rows hold only the indented step; the block header is added here, and p.tn is
        // overwritten for each row.
        test::write(dir / "p.tn", "main:\n" + c.main);
        auto got = run_cli({"run", (dir / "p.tn").string()}, home.path(), dir.path());
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
}

TEST(ProgramCommands, UnreadableAndUnparsableFiles) {
    TempDir home, dir;
    // Two spaces come before the capital R on the second line, hence the 2:3 in the expected
    // messages: lines and columns count from 1.
    test::write(dir / "bad.tn", "main:\n  Run\n");
    // In UTF-8 the byte E9 must be followed by continuation bytes. Here a quote follows, so
    // reading the file fails with status 2 before the lexer sees it.
    test::write(dir / "latin1.tn", "main:\n  print \"\xe9\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_prefix;
    };
    // Status 2 means the file could not be read or the arguments were wrong, 1 that the program
    // text was refused. ignored.tn, a.tn and b.tn are never created: check must not complain about
    // its second name, and run must count its arguments before it opens a file.
    const Case cases[] = {
        {{"run", "missing.tn"}, 2, "read missing.tn: No such file or directory"},
        {{"run", "latin1.tn"}, 2, "read latin1.tn: "},
        {{"run", "."}, 2, "read .: Is a directory"},
        {{"run", "bad.tn"}, 1, "lexer error at 2:3: unexpected character 'R'"},
        {{"check", "bad.tn", "ignored.tn"}, 1, "lexer error at 2:3:"},
        {{"compile", "bad.tn"}, 1, "lexer error at 2:3:"},
        {{"run"}, 2, "usage: gototarn version\n"},
        {{"run", "a.tn", "b.tn"}, 2, "usage: gototarn version\n"},
        {{"compile"}, 2, "usage: gototarn version\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        auto got = run_cli(c.args, home.path(), dir.path());
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(got.err.starts_with(c.err_prefix)) << got.err;
        EXPECT_EQ(got.out, "");
    }
}

TEST(ProgramCommands, CheckRunsTheFirstFileOrTheDefaultDoor) {
    TempDir home, dir;
    test::write(dir / "one.tn", "main:\n  print \"one\"\n");
    test::write(dir / "two.tn", "main:\n  print \"two\"\n");
    auto got = run_cli({"check", "one.tn", "two.tn"}, home.path(), dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "one\n");

    // With no file named, check looks in the project's examples folder whatever the working folder
    // is, so this door cannot lie in the temporary folder. It is removed right after the run,
    // before its results are compared.
    fs::path door = test::test_root() / "examples" / "door_cb1_tapme.tn";
    test::write(door, "main:\n  print \"door\"\n  exit 5\n");
    got = run_cli({"check"}, home.path(), dir.path());
    fs::remove(door);
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.out, "door\n");
}

TEST(ProgramCommands, CompileWithoutCargoFailsClearly) {
    TempDir home, dir;
    test::write(dir / "x.y.tn", "main:\n  exit 0\n");
    auto got = run_cli({"compile", "x.y.tn"}, home.path(), dir.path(),
                       {"CARGO=" + (dir / "no-cargo").string()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "CARGO set but not a file: " + (dir / "no-cargo").string() + "\n");
    // The Rust source is written even though cargo is not found. Only the last extension is
    // dropped from the name, so x.y.tn builds in out/x.y. That folder is outside the temporary
    // ones and has to be removed by hand.
    EXPECT_TRUE(fs::exists(test::test_root() / "out" / "x.y" / "main.rs"));
    fs::remove_all(test::test_root() / "out" / "x.y");
}

// A file named ...tn has the stem "..", and ..tn the stem ".": neither may build in the
// project folder or in out/ itself.
TEST(ProgramCommands, CompileRefusesAStemThatNamesNoFolder) {
    TempDir home, dir;
    const fs::path out = test::test_root() / "out";
    for (std::string_view file : {"...tn", "..tn"}) {
        SCOPED_TRACE(file);
        test::write(dir / file, "main:\n  exit 0\n");
        // CARGO names no file, so a compile that got past the name check would end with the cargo
        // message instead. The text expected below therefore also shows that the name is refused
        // first.
        auto got = run_cli({"compile", std::string(file)}, home.path(), dir.path(),
                           {"CARGO=" + (dir / "no-cargo").string()});
        const std::string stem = file == "...tn" ? "\"..\"" : "\".\"";
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err,
                  "program name " + stem + " names no folder of its own in " + out.string() + "\n");
        for (const fs::path& d : {test::test_root(), out}) {
            EXPECT_FALSE(fs::exists(d / "main.rs")) << d;
            EXPECT_FALSE(fs::exists(d / "Cargo.toml")) << d;
            // What a wrong build left behind must not spoil the other tests.
            fs::remove(d / "main.rs");
            fs::remove(d / "Cargo.toml");
        }
    }
}

}  // namespace
}  // namespace tarn
