// doctor, gates, learn and the tile doctor through the built binary, over the test build's
// project folder and a scratch HOME.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;
using test::TempDir;
namespace fs = std::filesystem;

// This folder is shared by the tests that use it, unlike the scratch home and working folder. A
// test that needs a file here to be present or absent must arrange that itself.
fs::path in_project(std::string_view relative) { return test::test_root() / relative; }

TEST(Learn, WithoutHomeTheBusCopyIsNotWritten) {
    TempDir cwd;
    // A receipt left by an earlier run would keep the "skip receipt · missing" line from
    // appearing.
    fs::remove(in_project("examples/learn/prove_receipt.txt"));
    auto got = run_cli({"learn"}, "", cwd.path());
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    // If the empty home were joined to a relative bus path, the copy would land under the working
    // folder.
    EXPECT_FALSE(fs::exists(cwd / "fleet"));
    EXPECT_NE(got.out.find("learn · skip receipt · missing "), std::string::npos);
    EXPECT_TRUE(got.out.ends_with("learn · GREEN · Phase 14\n")) << got.out;
}

// The program's own exit code does not pass through: exit 3 is named in the output, but gates ends
// with 1 like the other failures.
TEST(Gates, VerdictFollowsTheGatePack) {
    TempDir home, cwd;
    const std::string river = in_project("examples/gates/RIVER.tn").string();
    struct Case {
        std::optional<std::string> program;
        int status;
        std::string out;
    };
    // An empty expected output marks the parse failure, for which only the start of the failure
    // line and the RED ending are checked. The other rows are compared in full.
    const Case cases[] = {
        {"main:\n  print \"river\"\n", 0,
         "gates · river emit · " + river +
             "\nriver\ngates · GREEN · Phase 20 · river · email door\n"},
        {"main:\n  exit 3\n", 1,
         "gates · river emit · " + river + "\ngates · FAIL exit 3\ngates · RED\n"},
        {"main:\n  run nope\n", 1,
         "gates · river emit · " + river + "\ngates · FAIL unknown probe nope\ngates · RED\n"},
        {"probe\n", 1, ""},
        {std::nullopt, 1,
         "gates · river emit · " + river +
             "\ngates · FAIL read: No such file or directory\ngates · RED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.value_or("(missing)"));
        // Removed before each row, so that the row without a program finds no file from the row
        // before.
        fs::remove(river);
        if (c.program) test::write(river, *c.program);
        auto got = run_cli({"gates"}, home.path(), cwd.path());
        EXPECT_EQ(got.status, c.status);
        if (!c.out.empty()) {
            EXPECT_EQ(got.out, c.out);
        } else {
            EXPECT_NE(got.out.find("\ngates · FAIL parse "), std::string::npos) << got.out;
            EXPECT_TRUE(got.out.ends_with("\ngates · RED\n"));
        }
    }
    // Leaves no gate pack in the shared folder for later tests.
    fs::remove(river);
}

TEST(Doctor, AMissingHelloEndsAtTheRunStep) {
    TempDir home, cwd;
    const fs::path hello = in_project("examples/hello.tn");
    // The missing file shows up as a program without a main block, not as a read error, and in
    // both the parse and the run step.
    fs::remove(hello);
    auto got = run_cli({"doctor"}, home.path(), cwd.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.out.find("doctor · version · "), std::string::npos);
    EXPECT_TRUE(
        got.out.ends_with("doctor · parse hello · FAIL missing main block\n"
                          "doctor · run hello · FAIL missing main block\n"))
        << got.out;
}

TEST(TileDoctor, TheSiblingModuleMustBeThereAndWork) {
    TempDir home, cwd;
    auto missing = run_cli({"tile", "doctor"}, home.path(), cwd.path());
    EXPECT_EQ(missing.status, 1);
    // The module is looked for before the "host tongue" heading is printed, so standard output
    // stays empty here, while the broken module below fails after it.
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "tile doctor · RED · missing " + (home / "mara/crew/tile_html.py").string() + "\n");

    test::write(home / "mara/crew/tile_html.py", "raise ValueError('broken crew')\n");
    auto broken = run_cli({"tile", "doctor"}, home.path(), cwd.path());
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "tile doctor · host tongue · ");
    EXPECT_TRUE(broken.err.starts_with("FAIL\nTraceback")) << broken.err;
    EXPECT_NE(broken.err.find("ValueError: broken crew"), std::string::npos);

    // A module whose pack says no.
    test::write(home / "mara/crew/tile_html.py",
                "def pack_html(text):\n    return {'ok': False}\n"
                "def unpack_html(text):\n    return {'ok': False}\n");
    auto refused = run_cli({"tile", "doctor"}, home.path(), cwd.path());
    EXPECT_EQ(refused.status, 1);
    // The doctor stops at the refused pack: unpack would refuse too, but nothing is reported for
    // it.
    EXPECT_EQ(refused.err, "FAIL\nFAIL pack {'ok': False}\n");
}

}  // namespace
}  // namespace tarn
