#include "phases/bus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace tarn {
namespace {

using nlohmann::json;

// A world over a scratch project folder and a scratch HOME.
class BusTest : public ::testing::Test {
  protected:
    fs::path version_file() const { return project_ / "VERSION"; }

    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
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
        EXPECT_EQ(version_phase_chore(world_), c.chore);
        EXPECT_EQ(version_phase_watch(world_), c.watch);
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

// --- what counts as a bus file ---

TEST_F(BusTest, OnlyRegularFilesAreRead) {
    fs::path fifo = home_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(home_ / "folder.json");
    test::write(home_ / "real.json", "{\"k\": 1}\n");
    fs::create_symlink(home_ / "real.json", home_ / "link.json");
    fs::create_symlink("/dev/zero", home_ / "zero.json");
    struct Case {
        const char* name;
        bool read;
    };
    const Case cases[] = {{"fifo.json", false},    {"folder.json", false}, {"zero.json", false},
                          {"missing.json", false}, {"real.json", true},    {"link.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A FIFO with no writer would block a plain open for ever; these must come back.
        EXPECT_EQ(read_bus_text(home_ / c.name).has_value(), c.read);
        EXPECT_EQ(read_json(home_ / c.name).has_value(), c.read);
        EXPECT_EQ(read_bus_head(home_ / c.name, 16).has_value(), c.read);
        EXPECT_EQ(read_bus_prefix(home_ / c.name, 8).has_value(), c.read);
        EXPECT_EQ(read_kv_pairs(home_ / c.name).empty(), true);
    }
}

TEST_F(BusTest, BytesAreReadWhateverTheirEncodingButOnlyFromRegularFiles) {
    test::write(home_ / "bad.txt", "a\xff\nb\n");
    ASSERT_EQ(::mkfifo((home_ / "fifo.txt").c_str(), 0600), 0);
    EXPECT_EQ(read_bus_bytes(home_ / "bad.txt"), "a\xff\nb\n");
    EXPECT_EQ(read_bus_text(home_ / "bad.txt"), std::nullopt);
    EXPECT_EQ(read_bus_bytes(home_ / "fifo.txt"), std::nullopt);
    EXPECT_EQ(read_bus_bytes(home_ / "missing.txt"), std::nullopt);
}

TEST(PhaseNumber, OnlyPlainUnsignedDecimals) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> number;
    };
    const Case cases[] = {
        {"41", 41},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},  // beyond 64 bits
        {"", std::nullopt},
        {"?", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"+-1", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"4x", std::nullopt},
        {"0x10", std::nullopt},
        {"3.0", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not a decimal digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_phase_number(c.text), c.number);
    }
}

TEST_F(BusTest, HeadKeepsTheFirstLinesButChecksTheWholeFile) {
    using Lines = std::vector<std::string>;
    std::string many;
    for (int i = 1; i <= 20; ++i) many += "line " + std::to_string(i) + "\r\n";
    // Longer than one read piece, so the lines and the check cross piece boundaries.
    const std::string long_tail(200000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::optional<Lines> head;
    };
    const Case cases[] = {
        {"short", "a\nb", Lines{"a", "b"}},
        {"empty", "", Lines{}},
        {"cut at three", many, Lines{"line 1", "line 2", "line 3"}},
        {"long first line", long_tail + "\nnext\n", Lines{long_tail, "next"}},
        {"bad byte far below the head", "a\nb\nc\nd\n" + long_tail + "\xff", std::nullopt},
        {"cut character at the end", "a\n\xe2\x82", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(home_ / "f.txt", c.text);
        EXPECT_EQ(read_bus_head(home_ / "f.txt", 3), c.head);
    }
}

}  // namespace
}  // namespace tarn
