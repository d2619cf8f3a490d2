#include "phases/bus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <regex>

#include "base/paths.hpp"
#include "base/pretty_json.hpp"
#include "scoped_env.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using nlohmann::json;

// A temporary HOME, and the test project root's VERSION and releases/ removed afterwards.
class BusTest : public ::testing::Test {
  protected:
    void TearDown() override {
        fs::remove(version_file());
        fs::remove_all(releases_dir());
    }

    static fs::path version_file() { return test::test_root() / "VERSION"; }
    static fs::path releases_dir() { return test::test_root() / "releases"; }

    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path().string()};
};

// --- key=value files ---

TEST_F(BusTest, KvExampleFile) {
    fs::path file = home_ / "kv.txt";
    test::write(file, "# a=1\n  b = 2 \nc\nd=x=y\n");
    EXPECT_EQ(read_kv_pairs(file), (KvPairs{{"b", "2"}, {"d", "x=y"}}));
    EXPECT_EQ(read_kv_map(file), (std::map<std::string, std::string>{{"d", "x=y"}}));
}

TEST_F(BusTest, KvRepeatedKeyFirstForPairsLastForMap) {
    fs::path file = home_ / "kv.txt";
    test::write(file, "k=1\nk=2\n");
    KvPairs pairs = read_kv_pairs(file);
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(kv_lookup(pairs, "k"), "1");
    EXPECT_EQ(kv_lookup(pairs, "missing"), std::nullopt);
    EXPECT_EQ(read_kv_map(file).at("k"), "2");
}

TEST_F(BusTest, KvLineRules) {
    struct Case {
        const char* text;
        KvPairs pairs;
        std::map<std::string, std::string> map;
    };
    const Case cases[] = {
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"=v\n", {{"", "v"}}, {{"", "v"}}},
        {"k=\n", {{"k", ""}}, {{"k", ""}}},
        {"\tk\t=\tv\t", {{"k", "v"}}, {{"k", "v"}}},  // no final line feed; tab is no space
        {"two words=v\n", {{"two words", "v"}}, {}},
        {"#k=v\n", {}, {}},
        {"k=v # not a comment\n", {{"k", "v # not a comment"}}, {{"k", "v # not a comment"}}},
        {"\n\n   \n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path file = home_ / "kv.txt";
        test::write(file, c.text);
        EXPECT_EQ(read_kv_pairs(file), c.pairs);
        EXPECT_EQ(read_kv_map(file), c.map);
    }
}

TEST_F(BusTest, KvUnreadableFileIsEmpty) {
    fs::path invalid = home_ / "latin1.txt";
    test::write(invalid, "k=caf\xe9\n");
    for (const fs::path& file : {home_ / "missing.txt", invalid, home_.path()}) {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(read_kv_pairs(file).empty());
        EXPECT_TRUE(read_kv_map(file).empty());
    }
}

// --- version_phase ---

TEST_F(BusTest, VersionPhaseVariants) {
    struct Case {
        const char* name;
        std::optional<std::string> project;  // project_root/VERSION; none: no file
        std::optional<std::string> home;     // the fallback VERSION under HOME
        const char* chore;
        const char* watch;
    };
    const Case cases[] = {
        {"no files", std::nullopt, std::nullopt, "?", "0"},
        {"empty value", "tt-2.0\nphase=\n", std::nullopt, "", "0"},
        {"value trimmed", "tt-2.0\nphase= 41 \r\nname=x\n", std::nullopt, "41", "41"},
        {"empty first line", "phase=\nphase=7\n", std::nullopt, "", "7"},
        {"prefix must be exact", "phase_note=x\n phase=3\nPHASE=4\n", std::nullopt, "?", "0"},
        {"no phase line", "tt-2.0\n", "phase=9\n", "?", "9"},
        {"watch falls back to home", "phase=\n", "phase=9\n", "", "9"},
        {"project wins", "phase=5\n", "phase=9\n", "5", "5"},
        {"home only", std::nullopt, "phase=9\n", "?", "9"},
        {"not utf-8", "phase=4\xff\n", std::nullopt, "?", "0"},
    };
    fs::path home_version = home_ / "fleet/agents/tarn/pure_tt-2.0/VERSION";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(version_file());
        fs::remove(home_version);
        if (c.project) test::write(version_file(), *c.project);
        if (c.home) test::write(home_version, *c.home);
        EXPECT_EQ(version_phase_chore(), c.chore);
        EXPECT_EQ(version_phase_watch(), c.watch);
    }
}

// --- read_json ---

TEST_F(BusTest, ReadJson) {
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<json> expected;
    };
    const Case cases[] = {
        {"object", "{\"a\":1}", json{{"a", 1}}},
        {"white space around", " \n\t{\"a\": [1, 2.5]}\r\n ", json{{"a", {1, 2.5}}}},
        {"scalar", "\"x\"", json("x")},
        {"trailing text", "{} trailing", std::nullopt},
        {"two values", "{}{}", std::nullopt},
        {"empty", "", std::nullopt},
        {"truncated", "{\"a\": [1, 2", std::nullopt},
        {"not utf-8 inside a string", "{\"a\": \"caf\xe9\"}", std::nullopt},
        {"lone surrogate", "\"\\ud800\"", std::nullopt},
        {"deep but fine", nested(100), json::parse(nested(100))},
        {"too deep", nested(100000), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = home_ / "in.json";
        test::write(file, c.text);
        EXPECT_EQ(read_json(file), c.expected);
    }
    EXPECT_EQ(read_json(home_ / "missing.json"), std::nullopt);
}

// --- timestamps ---

TEST_F(BusTest, TimestampsFromDate) {
    EXPECT_TRUE(std::regex_match(iso_ts(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << iso_ts();
    EXPECT_TRUE(std::regex_match(chrono_like_ts(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << chrono_like_ts();
}

TEST_F(BusTest, TimestampsWithAFakeDate) {
    struct Case {
        const char* name;
        const char* script;  // body of a `date` found first on PATH; null: no `date` at all
        const char* iso;
        const char* chrono;
    };
    const Case cases[] = {
        {"arguments passed as given", "printf '%s|' \"$@\"; echo", "-u|+%Y-%m-%dT%H:%M:%SZ|",
         "-Iseconds|"},
        {"failing and silent", "exit 3", "", ""},
        {"status ignored", "echo 2026-12-14T13:05:00Z; exit 1", "2026-12-14T13:05:00Z",
         "2026-12-14T13:05:00Z"},
        {"not utf-8", "printf '\\377\\n'", "unknown", "unknown"},
        {"not found", nullptr, "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir bin;
        if (c.script != nullptr) {
            test::write(bin / "date", std::string("#!/bin/sh\n") + c.script + "\n");
            ::chmod((bin / "date").c_str(), 0755);
        }
        test::ScopedEnv path{"PATH", bin.path().string()};
        EXPECT_EQ(iso_ts(), c.iso);
        EXPECT_EQ(chrono_like_ts(), c.chrono);
    }
}

// --- report sets ---

const ReportRow answer_row{"answer",
                           BusDirRule::at_start,
                           {ReportFile::last_json, ReportFile::releases_copy,
                            ReportFile::mirror_copy, ReportFile::now_text}};
const ReportRow discern_row{"discern",
                            BusDirRule::before_last,
                            {ReportFile::releases_copy, ReportFile::last_json, ReportFile::now_text,
                             ReportFile::mirror_copy}};
const ReportRow context_row{"context",
                            BusDirRule::not_created,
                            {ReportFile::last_json, ReportFile::releases_copy,
                             ReportFile::mirror_copy, ReportFile::now_text}};
const ReportRow tick_row{"tick",
                         BusDirRule::at_start,
                         {ReportFile::last_json, ReportFile::releases_copy, ReportFile::mirror_copy,
                          ReportSlot::named("TARN_NEED_NOW.txt"), ReportFile::now_text}};

const json sample_result = {{"verdict", "GREEN"}, {"phase", 35}, {"ok", true}, {"ms", 1.5}};

TEST_F(BusTest, ReportSetWithMirror) {
    fs::create_directories(mirror_dir());
    begin_report_set(answer_row);
    auto written = write_report_set(answer_row, sample_result, "now\n");

    const fs::path bus = bus_dir();
    EXPECT_EQ(written,
              (std::vector<fs::path>{bus / "TARN_ANSWER_LAST.json", releases_dir() / "answer.json",
                                     mirror_dir() / "answer.json", bus / "TARN_ANSWER_NOW.txt"}));
    const std::string last = test::read(bus / "TARN_ANSWER_LAST.json");
    EXPECT_EQ(
        last,
        "{\n  \"ms\": 1.5,\n  \"ok\": true,\n  \"phase\": 35,\n  \"verdict\": \"GREEN\"\n}\n");
    EXPECT_EQ(test::read(releases_dir() / "answer.json"), last);
    EXPECT_EQ(test::read(mirror_dir() / "answer.json"), last);
    EXPECT_EQ(test::read(bus / "TARN_ANSWER_NOW.txt"), "now\n");
    EXPECT_EQ(read_json(bus / "TARN_ANSWER_LAST.json"), sample_result);
}

TEST_F(BusTest, ReportSetMirrorOnlyIntoAnExistingFolder) {
    begin_report_set(answer_row);
    auto written = write_report_set(answer_row, sample_result, "now\n");
    EXPECT_EQ(written.size(), 3u);
    EXPECT_FALSE(fs::exists(home_ / "mara")) << "the mirror folder must never be created";

    // A file where the mirror folder should be is not a folder either.
    test::write(home_ / "mara/gototarn_sell/lang", "not a folder");
    written = write_report_set(answer_row, sample_result, "now\n");
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(test::read(home_ / "mara/gototarn_sell/lang"), "not a folder");
}

TEST_F(BusTest, ReportSetOrderAndBusFolderRules) {
    struct Case {
        const ReportRow& row;
        std::vector<std::string> written;  // relative to HOME, or "releases/..." under the root
    };
    const Case cases[] = {
        // Made at its start, which is left out here: only the copies outside the bus land.
        {answer_row, {"releases/answer.json", "mara/gototarn_sell/lang/answer.json"}},
        {discern_row,
         {"releases/discern.json", "fleet/bus/mara/TARN_DISCERN_LAST.json",
          "fleet/bus/mara/TARN_DISCERN_NOW.txt", "mara/gototarn_sell/lang/discern.json"}},
        {context_row, {"releases/context.json", "mara/gototarn_sell/lang/context.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.name);
        fs::remove_all(home_ / "fleet");
        fs::remove_all(releases_dir());
        fs::create_directories(mirror_dir());
        std::vector<fs::path> expected;
        for (const auto& name : c.written) {
            expected.push_back(name.starts_with("releases/") ? test::test_root() / name
                                                             : home_ / name);
        }
        EXPECT_EQ(write_report_set(c.row, sample_result, "now\n"), expected);
        EXPECT_EQ(fs::exists(bus_dir()), c.row.bus_dir_rule == BusDirRule::before_last);
    }
}

TEST_F(BusTest, ReportSetFurtherBusFileTakesItsSlot) {
    begin_report_set(tick_row);
    const fs::path bus = bus_dir();
    auto written =
        write_report_set(tick_row, sample_result, "tick now\n", {{"TARN_NEED_NOW.txt", "need\n"}});
    EXPECT_EQ(written,
              (std::vector<fs::path>{bus / "TARN_TICK_LAST.json", releases_dir() / "tick.json",
                                     bus / "TARN_NEED_NOW.txt", bus / "TARN_TICK_NOW.txt"}));
    EXPECT_EQ(test::read(bus / "TARN_NEED_NOW.txt"), "need\n");

    // Not supplied: the slot is passed over and the old file stays.
    written = write_report_set(tick_row, sample_result, "tick now\n");
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(test::read(bus / "TARN_NEED_NOW.txt"), "need\n");
}

TEST_F(BusTest, ReportSetReplacesWholeFilesAndSkipsUnwritableOnes) {
    begin_report_set(answer_row);
    const fs::path bus = bus_dir();
    test::write(bus / "TARN_ANSWER_LAST.json", std::string(10000, 'x'));
    // A folder in the way of the text report cannot be replaced by a file.
    fs::create_directories(bus / "TARN_ANSWER_NOW.txt");

    auto written = write_report_set(answer_row, json{{"ok", false}}, "now\n");
    EXPECT_EQ(written, (std::vector<fs::path>{bus / "TARN_ANSWER_LAST.json",
                                              releases_dir() / "answer.json"}));
    EXPECT_EQ(test::read(bus / "TARN_ANSWER_LAST.json"), "{\n  \"ok\": false\n}\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bus)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"TARN_ANSWER_LAST.json", "TARN_ANSWER_NOW.txt"}))
        << "no temporary file may be left behind";
}

TEST_F(BusTest, ReportSetWritesEmptyObjectForAnUnwritableResult) {
    begin_report_set(answer_row);
    write_report_set(answer_row, json{{"say", "bad \xff"}}, "now\n");
    EXPECT_EQ(test::read(bus_dir() / "TARN_ANSWER_LAST.json"), "{}\n");
    EXPECT_EQ(test::read(releases_dir() / "answer.json"), "{}\n");
}

TEST_F(BusTest, ReportSetWithoutHomeGoesUnderTheWorkingFolder) {
    test::ScopedEnv no_home{"HOME", std::nullopt};
    const fs::path old_cwd = fs::current_path();
    fs::current_path(home_.path());
    begin_report_set(answer_row);
    write_report_set(answer_row, sample_result, "now\n");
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

    NowReport with_text("SAY", "unknown");
    with_text.line("verdict", "RED").free_text("first").free_text("").free_text("third");
    EXPECT_EQ(with_text.text(), "# TARN SAY \u00b7 unknown\nverdict=RED\n----\nfirst\n\nthird\n");
}

TEST(FormatFixed, Placeholders) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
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
