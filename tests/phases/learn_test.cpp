/*
 * Runs one pulse of the learn phase over a scratch project folder and HOME, then compares the
 * traces it leaves: the JSON it returns, the text it sends to the world's out sink, and the report
 * files in the project and on the bus. Inputs have to be written before the pulse, because a
 * missing one is reported as skipped. The fixture holds the world and collects what is printed,
 * while the density table needs neither and calls the classifier directly.
 */
#include "phases/learn.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::learn {
namespace {

using test::read;
using test::write;

// A saving above zero is save, a loss of more than 5 percent is expand, and the band between is
// flat with both ends included: -5.0 stays flat while -5.01 expands.
TEST(Learn, DensityOfASavingLossOrGrowth) {
    struct Case {
        double save_pct;
        Density want;
    };
    // Negative zero equals zero, so it is no saving. NaN compares false with every number, yet it
    // must still come out as flat.
    const Case cases[] = {
        {12.5, Density::save},     {0.01, Density::save},
        {0.0, Density::flat},      {-0.0, Density::flat},
        {-5.0, Density::flat},     {-5.01, Density::expand},
        {-300.0, Density::expand}, {std::numeric_limits<double>::quiet_NaN(), Density::flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save_pct);
        EXPECT_EQ(density_of(c.save_pct), c.want);
    }
}

// The phase over a scratch project folder and HOME; what it prints is kept.
class LearnTest : public testing::Test {
  protected:
    LearnTest() {
        // The sink appends, so text printed in several calls is joined in the order it was
        // printed.
        world_.out = [this](std::string_view text) { shown_ += text; };
    }
    fs::path in_project(std::string_view relative) const { return project_.path() / relative; }

    test::TempDir project_;
    test::TempDir home_;
    // Built from the two folders above, which must therefore be declared first: members are
    // initialized in declaration order.
    World world_ =
        test::test_world(project_.path(), home_.path(), {{"HOME", home_.path().string()}});
    std::string shown_;
};

TEST_F(LearnTest, ReportsEachCaseAndCopiesTheReceipt) {
    std::string book;
    for (int i = 0; i < 400; ++i)
        book += "A river carries the tiles down to the sea, line by line.\n";
    // These 6 bytes are the 6 in the tiny row below. Tiles for so short a text come out larger
    // than the text, so the verdict is to keep it plain.
    write(in_project("examples/memory/trail_plain.txt"), "trail\n");
    write(in_project("examples/learn/book_plain.txt"), book);
    write(world_.bus_dir() / "TARN_PROVE_LAST.txt", "# TARN PROVE · t\nverdict=GREEN\n");

    // No fat7l input was written, and the result is still ok: a missing input is a skip, not a
    // failure.
    EXPECT_EQ(pulse(world_), (nlohmann::json{{"ok", true}}));
    const std::string plain = in_project("out/learn/tiny.plain").string();
    EXPECT_TRUE(shown_.starts_with("learn · Phase 14 · receipts on tongue · binary stays binary\n"))
        << shown_;
    EXPECT_NE(shown_.find("learn · tiny · pack · "), std::string::npos) << shown_;
    EXPECT_NE(shown_.find("EXPAND → KEEP_PLAIN · cite=" + plain + "\n"), std::string::npos);
    EXPECT_NE(shown_.find("learn · skip fat7l · missing " +
                          in_project("out/tile_s2/fat_7l.back.html").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(read(plain), "trail\n");
    // The packs went through the project folder's own cache.
    EXPECT_EQ(cache_count(world_.tile_cache_dir()), 3u);

    const std::string report = read(in_project("examples/learn/LEARN_REPORT.txt"));
    // The bus copy and the project report must match byte for byte.
    EXPECT_EQ(read(world_.bus_dir() / "LEARN_NOW.txt"), report);
    EXPECT_EQ(read(in_project("examples/learn/prove_receipt.txt")),
              "# TARN PROVE · t\nverdict=GREEN\n");
    EXPECT_TRUE(
        report.starts_with("# LEARN · Phase 14 · tile density on prove receipts\n"
                           "ts=2026-12-14T13:05:00+00:00\n"))
        << report;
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
    // The printed report is the written one, and it is the last thing printed.
    EXPECT_TRUE(shown_.ends_with("learn · report · " +
                                 in_project("examples/learn/LEARN_REPORT.txt").string() + "\n" +
                                 report));
}

TEST_F(LearnTest, AFailedPackIsRedButEveryCaseRuns) {
    write(in_project("examples/memory/trail_plain.txt"), "trail\n");
    write(in_project("examples/learn/book_plain.txt"), "book\n");
    // The tiny case's tiles file cannot be written: a folder stands in its place.
    fs::create_directories(in_project("out/learn/tiny.tiles"));

    // One failed pack turns the whole result red, but the loop goes on: the book row still
    // appears, with the 5 bytes of its input.
    EXPECT_EQ(pulse(world_), (nlohmann::json{{"ok", false}}));
    EXPECT_NE(shown_.find("learn · tiny · FAIL pack "), std::string::npos) << shown_;
    const std::string report = read(in_project("examples/learn/LEARN_REPORT.txt"));
    EXPECT_NE(report.find("\ntiny\t-\t-\t-\t-\tPACK_FAIL\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nbook\t5\t"), std::string::npos) << report;
}

TEST_F(LearnTest, WithoutHomeTheBusCopyIsNotWritten) {
    // Just the environment lookup is emptied. The world keeps its own paths, so bus_dir() still
    // names a place to look for the copy that must not be there.
    world_.env = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(pulse(world_), (nlohmann::json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(world_.bus_dir() / "LEARN_NOW.txt"));
    EXPECT_TRUE(fs::exists(in_project("examples/learn/LEARN_REPORT.txt")));
}

}  // namespace
}  // namespace tarn::learn
