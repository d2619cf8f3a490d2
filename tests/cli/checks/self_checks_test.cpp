// doctor, gates, learn and the tile doctor through the built binary, over the test build's
// project folder and a scratch HOME.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/checks/checks.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;
using test::TempDir;
namespace fs = std::filesystem;

fs::path in_project(std::string_view relative) { return test::test_root() / relative; }

// A project file a test lays down and takes away again, so that tests sharing the test
// project folder do not see each other's files.
class ProjectFile {
  public:
    ProjectFile(std::string_view relative, std::string_view text) : path_(in_project(relative)) {
        test::write(path_, text);
    }
    ~ProjectFile() { fs::remove(path_); }
    ProjectFile(const ProjectFile&) = delete;
    ProjectFile& operator=(const ProjectFile&) = delete;

  private:
    fs::path path_;
};

TEST(Learn, DensityOfASavingLossOrGrowth) {
    struct Case {
        double save_pct;
        cli::Density want;
    };
    const Case cases[] = {
        {12.5, cli::Density::save},
        {0.01, cli::Density::save},
        {0.0, cli::Density::flat},
        {-0.0, cli::Density::flat},
        {-5.0, cli::Density::flat},
        {-5.01, cli::Density::expand},
        {-300.0, cli::Density::expand},
        {std::numeric_limits<double>::quiet_NaN(), cli::Density::flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save_pct);
        EXPECT_EQ(cli::density_of(c.save_pct), c.want);
    }
}

TEST(Learn, ReportsEachCaseAndCopiesTheReceipt) {
    TempDir home, cwd;
    std::string book;
    for (int i = 0; i < 400; ++i)
        book += "A river carries the tiles down to the sea, line by line.\n";
    ProjectFile tiny("examples/memory/trail_plain.txt", "trail\n");
    ProjectFile book_file("examples/learn/book_plain.txt", book);
    test::write(home / "fleet/bus/mara/TARN_PROVE_LAST.txt", "# TARN PROVE · t\nverdict=GREEN\n");
    fs::remove(in_project("out/tile_s2/fat_7l.back.html"));

    auto got = run_cli({"learn"}, home.path(), cwd.path());
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    const std::string plain = (in_project("out/learn/tiny.plain")).string();
    EXPECT_NE(got.out.find("learn · tiny · pack · "), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("EXPAND → KEEP_PLAIN · cite=" + plain + "\n"), std::string::npos);
    EXPECT_NE(got.out.find("learn · skip fat7l · missing " +
                           in_project("out/tile_s2/fat_7l.back.html").string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(got.out.ends_with("learn · GREEN · Phase 14\n"));
    EXPECT_EQ(test::read(plain), "trail\n");

    const std::string report = test::read(in_project("examples/learn/LEARN_REPORT.txt"));
    EXPECT_EQ(test::read(home / "fleet/bus/mara/LEARN_NOW.txt"), report);
    EXPECT_EQ(test::read(in_project("examples/learn/prove_receipt.txt")),
              "# TARN PROVE · t\nverdict=GREEN\n");
    EXPECT_TRUE(report.starts_with("# LEARN · Phase 14 · tile density on prove receipts\nts="));
    EXPECT_NE(report.find("\ncase\tplain_B\ttiles_B\tn_tiles\tsave_pct\tverdict\ntiny\t6\t"),
              std::string::npos);
    EXPECT_NE(report.find("\tEXPAND_KEEP_PLAIN\nlaw · tiny EXPAND · keep plain · do not force "
                          "tongue · cite=" +
                          plain + "\nreceipt\t"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\tSAVE\nfat7l\tMISSING\t-\t-\t-\tSKIP\n\nlearn · tiny EXPAND"),
              std::string::npos)
        << report;
    EXPECT_TRUE(
        report.ends_with("learn · internet: go to internet and learn · or: feed && learn\n"));
    // The printed report is the written one.
    EXPECT_NE(got.out.find("learn · report · " +
                           in_project("examples/learn/LEARN_REPORT.txt").string() + "\n" + report),
              std::string::npos);
    fs::remove(in_project("examples/learn/prove_receipt.txt"));
}

TEST(Learn, WithoutHomeTheBusCopyIsNotWritten) {
    TempDir cwd;
    fs::remove(in_project("examples/learn/prove_receipt.txt"));
    auto got = run_cli({"learn"}, "", cwd.path());
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_FALSE(fs::exists(cwd / "fleet"));
    EXPECT_NE(got.out.find("learn · skip receipt · missing "), std::string::npos);
}

TEST(Gates, VerdictFollowsTheGatePack) {
    TempDir home, cwd;
    const std::string river = in_project("examples/gates/RIVER.tn").string();
    struct Case {
        std::optional<std::string> program;
        int status;
        std::string out;
    };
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
    fs::remove(river);
}

TEST(Doctor, AMissingHelloEndsAtTheRunStep) {
    TempDir home, cwd;
    const fs::path hello = in_project("examples/hello.tn");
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
    EXPECT_EQ(refused.err, "FAIL\nFAIL pack {'ok': False}\n");
}

}  // namespace
}  // namespace tarn
