/*
 * Pins down how bus files are read: key=value files, JSON, counters, single lines, heads and raw
 * bytes, and how shared files are rewritten. The rules run through all the text readers: only
 * regular files are opened, the text must be valid UTF-8 to its end, and a file that breaks a rule
 * gives no value or an empty list instead of an error. Some readers work in pieces, so many cases
 * put a line, a number or a bad byte across or far beyond a piece boundary. Where a piecewise
 * reader has a whole-file counterpart, both are run and must agree. Most tests are tables of cases
 * written to one scratch file in turn.
 */
#include "phases/bus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json_member.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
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
    // Both readers split at the first equals sign, so "d=x=y" has the value "x=y". They differ on
    // "  b = 2 ": the pair reader trims the key to b, while the map reader leaves out a line whose
    // key part holds a space.
    test::write(file, "# a=1\n  b = 2 \nc\nd=x=y\n");
    EXPECT_EQ(read_kv_pairs(file), (KvPairs{{"b", "2"}, {"d", "x=y"}}));
    EXPECT_EQ(read_kv_map(file), (std::map<std::string, std::string>{{"d", "x=y"}}));
}

// A key given twice keeps both pairs, and kv_lookup returns the first, while the map holds the
// last. Moving a caller from one reader to the other therefore changes which value wins.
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
    // Each row gives one text with the result of both readers. They part on "two words=v", which
    // the map drops because of the space in its key. Tabs around a key are trimmed by both, an
    // empty key or value is kept, and a # starts a comment at the head of a line but not after a
    // value.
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
        // Asked for some keys, the map keeps just those.
        std::map<std::string, std::string> some = c.map;
        // Builds the expected map by filtering the full one, so the reader with a key list must
        // agree with the reader without one. The first row shows the effect: a is dropped and b
        // stays.
        std::erase_if(some,
                      [](const auto& entry) { return entry.first != "b" && entry.first != "k"; });
        EXPECT_EQ(read_kv_map(file, {"b", "k"}), some);
    }
}

TEST_F(BusTest, KvUnreadableFileIsEmpty) {
    fs::path invalid = home_ / "latin1.txt";
    test::write(invalid, "k=caf\xe9\n");
    // Three ways to fail: no file, a file with a lone Latin-1 byte, and a folder in place of a
    // file. Callers cannot tell them from an empty file.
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
    // The chore variant looks just at the project's file and takes its first phase= line even if
    // the value is empty, with "?" if there is none. The watch variant passes over empty values,
    // then tries the file under HOME, and ends at "0". So "phase=" followed by "phase=7" gives an
    // empty text for one and 7 for the other.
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
        // Both files go before each case, since a row without a file means that none exists, and a
        // leftover from the row above would be read instead.
        fs::remove(version_file());
        fs::remove(home_version);
        if (c.project) test::write(version_file(), *c.project);
        if (c.home) test::write(home_version, *c.home);
        EXPECT_EQ(version_phase(world_, chore_version_phase), c.chore);
        EXPECT_EQ(version_phase(world_, watch_version_phase), c.watch);
    }
}

// --- read_json ---

TEST_F(BusTest, ReadJson) {
    // Builds arrays nested to the given depth: nested(2) is "[[]]".
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<json> expected;
    };
    // Nesting is allowed to depth 128, and 129 is refused. Brackets inside strings do not count,
    // so the bound has to follow quotes and escapes. In the last pair of escape rows the outer
    // array adds one level: with nested(127) the depth is 128 and is read, with nested(128) it is
    // 129 and is not. A leading byte order mark is accepted, but anything except white space after
    // the value is refused.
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
        {"as deep as allowed", nested(128), json::parse(nested(128))},
        {"one level deeper", nested(129), std::nullopt},
        {"brackets in a string do not nest", "[\"" + std::string(300, '[') + "\"]",
         json::array({std::string(300, '[')})},
        {"an escaped quote does not end a string", "[\"\\\"" + std::string(300, '{') + "\"]",
         json::array({"\"" + std::string(300, '{')})},
        {"an escaped backslash ends before the quote, at the bound",
         "[\"\\\\\", " + nested(127) + "]", json::parse("[\"\\\\\", " + nested(127) + "]")},
        {"an escaped backslash ends before the quote, past the bound",
         "[\"\\\\\", " + nested(128) + "]", std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{\"a\": 1}", json{{"a", 1}}},
        {"not utf-8 after the value", "{\"a\": 1} \xff", std::nullopt},
        // The parser alone would stop at a NUL and take "{}" from this text.
        {"NUL after the value", std::string("{}\0{", 4), std::nullopt},
        {"NUL in a string", std::string("[\"a\0b\"]", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = home_ / "in.json";
        test::write(file, c.text);
        EXPECT_EQ(read_json(file), c.expected);
    }
    EXPECT_EQ(read_json(home_ / "missing.json"), std::nullopt);
}

// One value read without the document gives what the document and a JSON Pointer give.
TEST_F(BusTest, ScalarAtAPathAsThePointerFindsIt) {
    // The texts vary what lies on the path: numbers, text, null, containers, a missing member, an
    // array in place of an object, and the same names at another depth, which must not match. The
    // last ones cannot be read as one JSON value within the depth bound.
    const std::string texts[] = {
        R"({"bodo": {"good_choice_estimate": 0.5}})", R"({"bodo": {"good_choice_estimate": 1}})",
        R"({"bodo": {"good_choice_estimate": -3, "other": [1, {"a": 2}]}, "z": null})",
        R"({"bodo": {"good_choice_estimate": "0.5"}})",
        R"({"bodo": {"good_choice_estimate": null}})", R"({"bodo": {}})",
        R"({"bodo": {"good_choice_estimate": {"x": 1}}})",
        R"({"bodo": {"good_choice_estimate": [1]}})", R"({"bodo": [{"good_choice_estimate": 1}]})",
        R"([{"bodo": {"good_choice_estimate": 1}}])",
        R"({"good_choice_estimate": 1, "x": {"bodo": {"good_choice_estimate": 9}}})",
        R"({"x": {"bodo": {"good_choice_estimate": 9}}, "bodo": {"good_choice_estimate": 0.1}})",
        // A repeated member: its last value counts, as in the document.
        R"({"bodo": {"good_choice_estimate": 1, "good_choice_estimate": 2}})",
        R"({"bodo": {"good_choice_estimate": 1}, "bodo": {}})",
        R"({"bodo": {"good_choice_estimate": 1}, "bodo": 5})",
        R"({"bodo": 5, "bodo": {"good_choice_estimate": 1}})",
        R"({"bodo": {"good_choice_estimate": 1}} trailing)", "5", "",
        std::string(200, '[') + std::string(200, ']'),  // too deep
    };
    const fs::path file = home_ / "stats.json";
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        test::write(file, text);
        // Two levels of optional keep two outcomes apart: the outer one is empty if the file
        // cannot be read as JSON, the inner one if the document is fine but has no scalar at the
        // path.
        std::optional<std::optional<json>> want;
        if (auto doc = read_json(file)) {
            const json* member = find_member(*doc, "/bodo/good_choice_estimate");
            // An object or array at the path counts as not found. A JSON null counts as found,
            // because it is not structured, so it gives a value that holds null.
            want = member != nullptr && !member->is_structured() ? std::optional<json>(*member)
                                                                 : std::nullopt;
        }
        const auto got = read_json_scalar_at(file, {"bodo", "good_choice_estimate"});
        EXPECT_EQ(got, want);
        // An integer stays an integer.
        if (got && *got && want && *want) {
            // The JSON library treats 1 and 1.0 as equal, so the comparison above would not notice
            // an integer turned into a floating-point number. The types are compared for that
            // reason.
            EXPECT_EQ((*got)->type(), (*want)->type());
        }
    }
}

// Past the bound a file counts as unreadable, whatever it holds; up to it, it is read.
TEST_F(BusTest, LongFilesAreReadUpToTheBound) {
    const fs::path file = home_ / "long.json";
    for (std::size_t len : {max_bus_text_len, max_bus_text_len + 1}) {
        SCOPED_TRACE(len);
        // An opening bracket, blanks and a closing bracket make a valid empty array of the exact
        // length wanted, so the length alone decides the outcome.
        std::string text(len, ' ');
        text.front() = '[';
        text.back() = ']';
        test::write(file, text);
        const bool within = len <= max_bus_text_len;
        EXPECT_EQ(read_json(file), within ? std::optional<json>(json::array()) : std::nullopt);
        EXPECT_EQ(read_bus_text(file).has_value(), within);
        EXPECT_EQ(can_read_bus_file(file), within);
    }
    // A kv file past the bound reads as empty, however its first line reads.
    test::write(file, "k=v\n" + std::string(max_bus_text_len, '#'));
    EXPECT_TRUE(read_kv_pairs(file).empty());
    EXPECT_TRUE(read_kv_map(file).empty());
}

// A counter is read as parse_unsigned reads the file's trimmed text, a piece at a time.
TEST_F(BusTest, CounterReadsAsItsTrimmedWhole) {
    const std::string spaces(100000, ' ');  // more than one read, so pieces split the text
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> number;
    };
    // Leading zeros do not count towards overflow, so 500 of them before 42 still give 42. The
    // largest value is 2^64 - 1, and one more gives nothing instead of wrapping round. Text after
    // the number has to be checked to the end: a second digit beyond 100000 blanks, a NUL or a
    // broken character makes the whole counter unreadable.
    const Case cases[] = {
        {"plain", "23\n", 23},
        {"white space around", "  23 \r\n\t", 23},
        {"Unicode spaces around", "\u00a0\u300023\u2028", 23},
        {"a plus", "+7", 7},
        {"zero", "0", 0},
        {"leading zeros", std::string(500, '0') + "42", 42},
        {"largest", "18446744073709551615", 18446744073709551615u},
        {"beyond 64 bits", "18446744073709551616", std::nullopt},
        {"white space far around", spaces + "5" + spaces, 5},
        {"a digit far after", spaces + "5" + spaces + "6", std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", spaces, std::nullopt},
        {"a sign alone", " + ", std::nullopt},
        {"a blank after the sign", "+ 4", std::nullopt},
        {"a minus", "-4", std::nullopt},
        {"two numbers", "1 2", std::nullopt},
        {"NUL after", std::string("3\0", 2), std::nullopt},
        {"not utf-8 after", "3 \xff", std::nullopt},
        {"a cut character after", "3 \xc2", std::nullopt},
        {"an Arabic-Indic digit", "\xd9\xa3", std::nullopt},
    };
    const fs::path file = home_ / "TARN_GROW_CURSOR";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(file, c.text);
        EXPECT_EQ(read_bus_unsigned(file), c.number);
        // The same number as the whole text gives.
        const std::optional<std::string> whole = read_bus_text(file);
        // The whole-file way serves as the reference: read the text, trim it, parse it. If the
        // text cannot be read, both sides must be empty.
        EXPECT_EQ(read_bus_unsigned(file),
                  whole ? parse_unsigned(trim_space(*whole)) : std::nullopt);
    }
    EXPECT_EQ(read_bus_unsigned(home_ / "missing"), std::nullopt);
}

TEST_F(BusTest, FirstLineAfterAPrefix) {
    using Found = std::optional<std::optional<std::string>>;
    const std::string far(200000, 'x');
    struct Case {
        const char* name;
        std::string text;
        Found found;
    };
    // In this table std::nullopt means that the file is unreadable, and an empty optional string
    // means that it was read but no line matched. The rest of the line is kept with its blanks, as
    // " reply " shows, and loses just the carriage return. The last row has its match in the first
    // line and is still refused, because the bad byte at the far end is checked too.
    const Case cases[] = {
        {"first of two", "n=1\nact= reply \r\nact=later\n", std::optional<std::string>(" reply ")},
        {"last line without a line feed", "a\nact=x\r", std::optional<std::string>("x")},
        {"empty rest", "act=", std::optional<std::string>("")},
        {"prefix not at the start", " act=x\nxact=y\n", std::optional<std::string>()},
        {"a long line before", far + "\nact=y\n", std::optional<std::string>("y")},
        {"a long line kept", "act=" + far + "\n", std::optional<std::string>(far)},
        {"a cut prefix", "ac\nt=x\n", std::optional<std::string>()},
        {"no such line", "a=1\n", std::optional<std::string>()},
        {"bad byte after the line", "act=x\n" + far + "\xff", std::nullopt},
    };
    const fs::path file = home_ / "carry.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(file, c.text);
        EXPECT_EQ(read_bus_line_after(file, "act="), c.found);
    }
    EXPECT_EQ(read_bus_line_after(home_ / "missing", "act="), Found());
}

TEST_F(BusTest, HoldsAllLooksAcrossReads) {
    const fs::path file = home_ / "need.txt";
    // "status=open" is cut by the 64 KiB boundary between two reads.
    const std::string text = std::string(65530, '.') + "status=open\nkind=mail_act\n";
    struct Case {
        const char* name;
        std::string text;
        bool holds;
    };
    const Case cases[] = {
        {"both, one across a boundary", text, true},
        {"one missing", std::string(65530, '.') + "status=open\n", false},
        {"both, then a bad byte", text + "\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(file, c.text);
        // The wanted texts are given in the opposite order to the file, so their order must not
        // matter. A bad byte after both were found still turns the answer to false.
        EXPECT_EQ(bus_text_holds_all(file, {"kind=mail_act", "status=open"}), c.holds);
    }
}

// --- what counts as a bus file ---

TEST_F(BusTest, OnlyRegularFilesAreRead) {
    fs::path fifo = home_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(home_ / "folder.json");
    test::write(home_ / "real.json", "{\"k\": 1}\n");
    fs::create_symlink(home_ / "real.json", home_ / "link.json");
    // A link is judged by its target. This one leads to a device that never ends, so a reader that
    // skipped the check on the kind of file would run up to its length bound or never stop.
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
        // Empty for the readable files as well, as their JSON line has no equals sign. Like the
        // counter check below, this shows mainly that the call returns.
        EXPECT_EQ(read_kv_pairs(home_ / c.name).empty(), true);
        EXPECT_EQ(read_bus_unsigned(home_ / c.name), std::nullopt);
        // Only the outer optional is tested, so the regular file counts as read although none of
        // its lines starts with k.
        EXPECT_EQ(read_bus_line_after(home_ / c.name, "k").has_value(), c.read);
    }
}

TEST_F(BusTest, BytesAreReadWhateverTheirEncodingButOnlyFromRegularFiles) {
    test::write(home_ / "bad.txt", "a\xff\nb\n");
    ASSERT_EQ(::mkfifo((home_ / "fifo.txt").c_str(), 0600), 0);
    // Same file, two readers: the byte reader hands over the invalid byte unchanged, and the text
    // reader refuses the file. The rule about regular files holds for both.
    EXPECT_EQ(read_bus_bytes(home_ / "bad.txt"), "a\xff\nb\n");
    EXPECT_EQ(read_bus_text(home_ / "bad.txt"), std::nullopt);
    EXPECT_EQ(read_bus_bytes(home_ / "fifo.txt"), std::nullopt);
    EXPECT_EQ(read_bus_bytes(home_ / "missing.txt"), std::nullopt);
}

// A rewrite of a shared file splits it at line feeds, drops one carriage return before each,
// and joins what it keeps with line feeds, a last line without one included: the text of every
// kept line survives in order, its ending does not.
TEST_F(BusTest, RewriteKeepsEachLineTextAndEndsItWithALineFeed) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> after;  // none: the rewrite is refused
        LineBytes bytes = LineBytes::utf8_text;
    };
    // One carriage return is taken off each line end, and off the end of the file too. So
    // "a\r\r\n" becomes "a\r\n", while a return in the middle of a line is part of its text:
    // "drop\rx" is one line and goes as a whole. An empty file yields just the tail.
    const Case cases[] = {
        {"plain", "a=1\ndrop=x\nb=2\n", "a=1\nb=2\nTAIL\n"},
        {"CRLF", "a=1\r\ndrop=x\r\nb=2\r\n", "a=1\nb=2\nTAIL\n"},
        {"lone CR inside a line", "a\rb\ndrop\rx\n", "a\rb\nTAIL\n"},
        {"lone CR at the very end", "a=1\nb=2\r", "a=1\nb=2\nTAIL\n"},
        {"CRCR before the line feed", "a\r\r\ndrop=x\r\r\n", "a\r\nTAIL\n"},
        {"last line without a line feed", "a=1\nb=2", "a=1\nb=2\nTAIL\n"},
        {"blank lines kept", "\n\r\n\n", "\n\n\nTAIL\n"},
        {"empty", "", "TAIL\n"},
        {"dropped by the line's text, not its ending", "drop=x\r\n", "TAIL\n"},
        {"not UTF-8: refused as text", "a\xff\n", std::nullopt},
        {"not UTF-8: kept as bytes", "a\xff\r\n", "a\xff\nTAIL\n", LineBytes::any},
    };
    const fs::path file = home_ / "shared.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(file, c.before);
        std::string out;
        // Collects the output in memory, and the empty return value reports success to the
        // rewrite.
        auto put = [&](std::string_view piece) -> std::expected<void, std::string> {
            out += piece;
            return {};
        };
        auto drop = [](std::string_view line) { return line.starts_with("drop"); };
        auto rewritten = put_lines_except(file, c.bytes, drop, "TAIL\n", put);
        // After a refusal the test does not look at what was already put out, so a caller must not
        // take a refused rewrite's output for complete.
        EXPECT_EQ(rewritten.has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(out, *c.after);
        }
    }
}

TEST(PhaseNumber, OnlyPlainUnsignedDecimals) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> number;
    };
    // Unlike the counter reader above, this one trims nothing: " 4" and "4 " are both refused, so
    // callers have to pass trimmed text. A single plus sign and leading zeros are accepted.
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
    // Twenty lines with a carriage return before each line feed. The head must stop after three
    // and hand them over without the return.
    for (int i = 1; i <= 20; ++i) many += "line " + std::to_string(i) + "\r\n";
    // Longer than one read piece, so the lines and the check cross piece boundaries.
    const std::string long_tail(200000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::optional<Lines> head;
    };
    // The limit of three counts lines and not bytes, so a first line of 200000 characters is kept
    // whole. A missing final line feed does not lose the last line. The last two rows are refused
    // for bytes outside or at the edge of the head: an invalid byte far below line three, and the
    // first two bytes of a three-byte character cut off by the end of the file.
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
