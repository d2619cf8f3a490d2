/*
 * Writes report sets into scratch folders and compares the returned paths, the bytes on disk and
 * the warnings with what each report row asks for. A set is one JSON result and one text report,
 * spread over the bus, the releases folder and the mirror folder in the row's own order. Most of
 * these tests call begin_report_set first, since some rows get their bus folder there and not from
 * write_report_set. The tests at the end need no folders: they check the layout of the text report
 * and how numbers are rounded.
 */
#include "phases/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/paths.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using nlohmann::json;

// A world over a scratch project folder and a scratch HOME.
class ReportTest : public ::testing::Test {
  protected:
    // Lies under the project root and not under HOME, so a missing bus folder does not stop this
    // copy.
    fs::path releases_dir() const { return project_ / "releases"; }

    // Both folders must be declared before world_, whose initialiser takes their paths: members
    // are initialised in the order of declaration.
    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
    std::string warned_;  // the lines the world's warning sink was given
    void SetUp() override {
        // Warnings are appended with nothing between them, so a test can count them by their line
        // feeds or compare the whole text.
        world_.warn = [this](std::string_view line) { warned_ += line; };
    }
};

// --- report sets ---

const ReportRow& answer_row = report_rows::answer;
// This row's bus folder is made during write_report_set itself, where the answer row relies on
// begin_report_set.
const ReportRow& discern_row = report_rows::discern;
const ReportRow& context_row = report_rows::context;
// The chore row has a slot for a further bus file, and its JSON comes last, after the text report.
const ReportRow& chore_row = report_rows::chore;

// The keys are out of order on purpose of the comparison below: json keeps its object keys sorted,
// so "ms" is printed first and "verdict" last.
const json sample_result = {{"verdict", "GREEN"}, {"phase", 35}, {"ok", true}, {"ms", 1.5}};

// The mirror folder is made by hand, because the writer uses it only when it is already there.
TEST_F(ReportTest, ReportSetWithMirror) {
    fs::create_directories(world_.mirror_dir());
    begin_report_set(world_, answer_row);
    auto written = write_report_set(world_, answer_row, sample_result, "now\n").written;

    const fs::path bus = world_.bus_dir();
    // Vectors compare element by element, so this fixes the order of the writes as well as the set
    // of files.
    EXPECT_EQ(written, (std::vector<fs::path>{
                           bus / "TARN_ANSWER_LAST.json", releases_dir() / "answer.json",
                           world_.mirror_dir() / "answer.json", bus / "TARN_ANSWER_NOW.txt"}));
    const std::string last = test::read(bus / "TARN_ANSWER_LAST.json");
    // The printed form is part of the contract: two spaces of indent, sorted keys and a closing
    // line feed. The two copies must match it byte for byte.
    EXPECT_EQ(
        last,
        "{\n  \"ms\": 1.5,\n  \"ok\": true,\n  \"phase\": 35,\n  \"verdict\": \"GREEN\"\n}\n");
    EXPECT_EQ(test::read(releases_dir() / "answer.json"), last);
    EXPECT_EQ(test::read(world_.mirror_dir() / "answer.json"), last);
    EXPECT_EQ(test::read(bus / "TARN_ANSWER_NOW.txt"), "now\n");
    EXPECT_EQ(read_json(bus / "TARN_ANSWER_LAST.json"), sample_result);
}

TEST_F(ReportTest, ReportSetMirrorOnlyIntoAnExistingFolder) {
    begin_report_set(world_, answer_row);
    auto written = write_report_set(world_, answer_row, sample_result, "now\n").written;
    EXPECT_EQ(written.size(), 3u);
    // Looks at the top of the mirror path, so a parent folder made on the way would be caught too.
    EXPECT_FALSE(fs::exists(home_ / "mara")) << "the mirror folder must never be created";

    // A file where the mirror folder should be is not a folder either.
    test::write(home_ / "mara/gototarn_sell/lang", "not a folder");
    // The bus folder from the first write is still there, so no second begin_report_set is needed
    // and the count stays at three.
    written = write_report_set(world_, answer_row, sample_result, "now\n").written;
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(warned_, "") << "a mirror folder that is not there is no failure";
    EXPECT_EQ(test::read(home_ / "mara/gototarn_sell/lang"), "not a folder");
}

// No case calls begin_report_set, which shows what the write alone does when the bus folder is
// missing.
TEST_F(ReportTest, ReportSetOrderAndBusFolderRules) {
    struct Case {
        const ReportRow& row;
        std::vector<std::string> written;  // relative to HOME, or "releases/..." under the root
        std::size_t warnings;              // the bus files that failed
    };
    const Case cases[] = {
        // Made at its start, which is left out here: only the copies outside the bus land, and
        // the bus files its missing folder stopped are failures.
        {answer_row, {"releases/answer.json", "mara/gototarn_sell/lang/answer.json"}, 2},
        {discern_row,
         {"releases/discern.json", "fleet/bus/mara/TARN_DISCERN_LAST.json",
          "fleet/bus/mara/TARN_DISCERN_NOW.txt", "mara/gototarn_sell/lang/discern.json"},
         0},
        // Never made here: without it the bus files are not written, and that is no failure.
        {context_row, {"releases/context.json", "mara/gototarn_sell/lang/context.json"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.name);
        // The cases share one fixture, so the warnings, the bus and the releases of the case
        // before must go first. The mirror folder is made so that its copy can land.
        warned_.clear();
        fs::remove_all(home_ / "fleet");
        fs::remove_all(releases_dir());
        fs::create_directories(world_.mirror_dir());
        std::vector<fs::path> expected;
        for (const auto& name : c.written) {
            expected.push_back(name.starts_with("releases/") ? project_ / name : home_ / name);
        }
        const auto set = write_report_set(world_, c.row, sample_result, "now\n");
        EXPECT_EQ(set.written, expected);
        EXPECT_EQ(set.unwritten.size(), c.warnings);
        // Each file that failed gives exactly one warning line: two for the answer row, none for
        // the others. The cast matches the signed type that count returns.
        EXPECT_EQ(std::ranges::count(warned_, '\n'), static_cast<std::ptrdiff_t>(c.warnings))
            << warned_;
        // Only the discern row may leave a bus folder behind; for the answer and context rows it
        // must still be missing after the write.
        EXPECT_EQ(fs::exists(world_.bus_dir()), c.row.bus_dir_rule == BusDirRule::before_last);
    }
}

TEST_F(ReportTest, ReportSetFurtherBusFileTakesItsSlot) {
    begin_report_set(world_, chore_row);
    const fs::path bus = world_.bus_dir();
    // The further file is given by name and text, and lands where the row has its slot, here ahead
    // of the text report.
    auto written = write_report_set(world_, chore_row, sample_result, "chore now\n",
                                    {{"TARN_ALWAYS_GROW.txt", "grow\n"}})
                       .written;
    EXPECT_EQ(written,
              (std::vector<fs::path>{bus / "TARN_ALWAYS_GROW.txt", bus / "TARN_CHORE_NOW.txt",
                                     bus / "TARN_CHORE_LAST.json"}));
    EXPECT_EQ(test::read(bus / "TARN_ALWAYS_GROW.txt"), "grow\n");

    // Not supplied: the slot is passed over and the old file stays.
    written = write_report_set(world_, chore_row, sample_result, "chore now\n").written;
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(test::read(bus / "TARN_ALWAYS_GROW.txt"), "grow\n");
}

// Readers find a report where its writer put it, and cite it as the answers always have.
TEST_F(ReportTest, ReadersAndWritersShareTheRowNames) {
    // The bus folder is emptied and made by hand for every row, so rows that never make it
    // themselves can write as well.
    for (const ReportRow* row : report_rows::all) {
        SCOPED_TRACE(row->name);
        fs::remove_all(home_ / "fleet");
        fs::create_directories(world_.bus_dir());
        const auto written = write_report_set(world_, *row, sample_result, "now\n").written;
        // Whether a JSON is expected comes from the row's own slots, so a row without a last_json
        // slot must not report that path as written.
        const bool has_last = std::ranges::any_of(
            row->files, [](const ReportSlot& slot) { return slot.file == ReportFile::last_json; });
        EXPECT_EQ(std::ranges::find(written, last_json_path(world_, *row)) != written.end(),
                  has_last);
    }
    // The names are spelled out here because the loop compares the writer with last_json_path: if
    // both changed together, it would still pass.
    EXPECT_EQ(last_json_path(world_, report_rows::tick_copies),
              home_ / "fleet/bus/mara/TARN_TICK_LAST.json");
    EXPECT_EQ(bus_cite(last_json_name(report_rows::feed)), "fleet/bus/mara/TARN_FEED_LAST.json");
    EXPECT_EQ(now_text_name(report_rows::curious), "TARN_CURIOUS_NOW.txt");
}

TEST_F(ReportTest, ReportSetReplacesWholeFilesAndSkipsUnwritableOnes) {
    begin_report_set(world_, answer_row);
    const fs::path bus = world_.bus_dir();
    // The old file is far longer than the 18 bytes that replace it, so writing over it without
    // cutting it off would leave a tail of x.
    test::write(bus / "TARN_ANSWER_LAST.json", std::string(10000, 'x'));
    // A folder in the way of the text report cannot be replaced by a file.
    fs::create_directories(bus / "TARN_ANSWER_NOW.txt");

    auto set = write_report_set(world_, answer_row, json{{"ok", false}}, "now\n");
    EXPECT_EQ(set.written, (std::vector<fs::path>{bus / "TARN_ANSWER_LAST.json",
                                                  releases_dir() / "answer.json"}));
    const UnwrittenReport in_the_way{bus / "TARN_ANSWER_NOW.txt", "Is a directory"};
    EXPECT_EQ(set.unwritten, std::vector{in_the_way});
    // The warning carries the same path and reason as the unwritten entry, after the name of the
    // row.
    EXPECT_EQ(warned_, "gototarn: warning: answer report not written: write " +
                           (bus / "TARN_ANSWER_NOW.txt").string() + ": Is a directory\n");
    EXPECT_EQ(test::read(bus / "TARN_ANSWER_LAST.json"), "{\n  \"ok\": false\n}\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bus)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no set order, so they are sorted before the
    // comparison.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"TARN_ANSWER_LAST.json", "TARN_ANSWER_NOW.txt"}))
        << "no temporary file may be left behind";
}

TEST_F(ReportTest, ReportSetLeavesAFifoAlone) {
    begin_report_set(world_, answer_row);
    const fs::path bus = world_.bus_dir();
    // Nobody reads the other end: writing into it would never return.
    ASSERT_EQ(::mkfifo((bus / "TARN_ANSWER_LAST.json").c_str(), 0600), 0);
    // The FIFO stands in the first slot of the set, so this also shows that the files after it are
    // still written.
    auto set = write_report_set(world_, answer_row, sample_result, "now\n");
    EXPECT_EQ(set.written,
              (std::vector<fs::path>{releases_dir() / "answer.json", bus / "TARN_ANSWER_NOW.txt"}));
    const UnwrittenReport left_alone{bus / "TARN_ANSWER_LAST.json", "Is a FIFO (left alone)"};
    EXPECT_EQ(set.unwritten, std::vector{left_alone});
    EXPECT_FALSE(replace_report_file(bus / "TARN_ANSWER_LAST.json", "x"));
    // Renaming a new file over the FIFO would also avoid the endless wait, but would destroy it;
    // it must still be a FIFO.
    EXPECT_TRUE(fs::is_fifo(bus / "TARN_ANSWER_LAST.json"));
}

// The byte 0xff cannot occur in UTF-8, so this result has no valid JSON text. Both copies become
// an empty object, which readers can still parse.
TEST_F(ReportTest, ReportSetWritesEmptyObjectForAnUnwritableResult) {
    begin_report_set(world_, answer_row);
    write_report_set(world_, answer_row, json{{"say", "bad \xff"}}, "now\n");
    EXPECT_EQ(test::read(world_.bus_dir() / "TARN_ANSWER_LAST.json"), "{}\n");
    EXPECT_EQ(test::read(releases_dir() / "answer.json"), "{}\n");
}

TEST_F(ReportTest, ReportSetWithoutHomeGoesUnderTheWorkingFolder) {
    world_.home = home_text(std::nullopt);
    const fs::path old_cwd = fs::current_path();
    // Without HOME the bus path is relative, so both calls must run while the scratch folder is
    // the working folder. That setting belongs to the whole process, so it is put back before the
    // checks.
    fs::current_path(home_.path());
    begin_report_set(world_, answer_row);
    write_report_set(world_, answer_row, sample_result, "now\n");
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::exists(home_ / "fleet/bus/mara/TARN_ANSWER_LAST.json"));
    EXPECT_TRUE(fs::exists(home_ / "fleet/bus/mara/TARN_ANSWER_NOW.txt"));
}

// --- text report and measures ---

TEST(NowReport, Layout) {
    NowReport plain("ALWAYS GROW", "2026-12-14T13:05:00Z");
    plain.line("verdict", "GREEN").line("phase", "31").line("cmd", "gototarn chore");
    EXPECT_EQ(plain.text(),
              "# TARN ALWAYS GROW \u00b7 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=31\n"
              "cmd=gototarn chore\n");

    // The ---- rule comes once, before the first free text, and an empty free text still takes a
    // line of its own.
    NowReport with_text("SAY", "unknown");
    with_text.line("verdict", "RED").free_text("first").free_text("").free_text("third");
    EXPECT_EQ(with_text.text(), "# TARN SAY \u00b7 unknown\nverdict=RED\n----\nfirst\n\nthird\n");
}

// A line break inside a value must not start a line of its own: each CR and LF is one space,
// in key=value lines and free text lines alike.
TEST(NowReport, ValuesStayOnTheirLine) {
    struct Case {
        const char* name;
        std::string_view value;
        const char* shown;
    };
    // Breaks are replaced one for one, neither merged nor trimmed: "a\r\nleft=true" gets two
    // spaces, and "\nx\n" keeps one at each end.
    const Case cases[] = {
        {"plain", "grow", "grow"},
        {"line feed", "grow\nverdict=RED", "grow verdict=RED"},
        {"carriage return", "grow\rverdict=RED", "grow verdict=RED"},
        {"both, each a space", "a\r\nleft=true", "a  left=true"},
        {"at the ends", "\nx\n", " x "},
        {"only breaks", "\n\r", "  "},
        {"other control bytes kept", "a\tb\x0b", "a\tb\x0b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kv_line("query", c.value), "query=" + std::string(c.shown) + "\n");
        NowReport now("SAY", "t");
        // The same value goes in as a key=value line and as free text, so one case covers both
        // paths.
        now.line("verdict", "GREEN").line("query", c.value).free_text(c.value);
        EXPECT_EQ(now.text(), "# TARN SAY \u00b7 t\nverdict=GREEN\nquery=" + std::string(c.shown) +
                                  "\n----\n" + c.shown + "\n");
    }
}

TEST(FormatFixed, Placeholders) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Exact halves go to the even digit: 0.5 gives 0, 1.5 and 2.5 both give 2, and 0.125 at two
    // places gives 0.12. A negative value that rounds to nothing keeps its sign, large values are
    // written out without an exponent, and NaN and the infinities ignore the number of decimals.
    const Case cases[] = {
        {12.34, 1, "12.3"},
        {12.35, 1, "12.3"},  // 12.35 is stored just below the half
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.0, 2, "0.00"},
        {-0.0, 1, "-0.0"},
        {-0.04, 1, "-0.0"},
        {1234.5678, 0, "1235"},
        {1e21, 0, "1000000000000000000000"},
        {std::nan(""), 1, "NaN"},
        {inf, 0, "inf"},
        {-inf, 2, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected);
    }
}

}  // namespace
}  // namespace tarn
