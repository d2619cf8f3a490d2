// Damaged and hostile input files, run through the built program: each must end with its
// message and status, never with a crash, a hang or an exhausted stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/text.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"
#include "tiles/tile.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::TempDir;

struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Large outputs are compared without dumping megabytes into the test log.
void expect_text(const std::string& got, const std::string& want, std::string_view what) {
    if (got.size() < 4096 && want.size() < 4096) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    auto [a, b] = std::ranges::mismatch(got, want);
    EXPECT_TRUE(got == want) << what << ": " << got.size() << " bytes, wanted " << want.size()
                             << ", first difference at " << (a - got.begin());
}

void check_cases(const std::vector<Case>& cases, const fs::path& home, const fs::path& cwd,
                 const std::vector<std::string>& env = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run_cli(c.args, home, cwd, env);
        EXPECT_EQ(got.status, c.status);
        expect_text(got.out, c.out, "standard output");
        expect_text(got.err, c.err, "standard error");
    }
}

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(5);  // fixed: the same file on every run
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
    return bytes;
}

// A main block of many print steps, about `size` bytes long, in the printer's own layout.
std::string big_program(std::size_t size) {
    std::string text = "main:\n";
    const std::string line = "  print \"" + std::string(70, 'x') + "\"\n";
    while (text.size() < size) text += line;
    return text;
}

// On fail blocks nested `levels` deep, each two spaces deeper than the one around it.
std::string nested_on_fail(std::size_t levels) {
    std::string text = "main:\n  run missing\n";
    for (std::size_t i = 0; i < levels; ++i) {
        text += std::string(2 + 2 * i, ' ') + "on fail:\n";
        text += std::string(4 + 2 * i, ' ') + "run missing\n";
    }
    return text;
}

TEST(HostileInput, ProgramFiles) {
    TempDir home, dir;
    fs::create_directory(dir / "folder.tn");
    const std::string random = random_bytes(4096);
    ASSERT_FALSE(is_valid_utf8(random));
    test::write(dir / "random.tn", random);
    test::write(dir / "nul_in_string.tn", std::string("main:\n  print \"a\0b\"\n", 20));
    test::write(dir / "nul_at_start.tn", std::string("\0main:\n", 7));
    const std::string big = big_program(50'000'000);
    test::write(dir / "big.tn", big);
    // Fifty million tokens after the first error: once all held in memory (4 GB) before the
    // parser looked at the first one.
    test::write(dir / "colons.tn", "main:\n  " + std::string(50'000'000, ':') + "\n");
    test::write(dir / "deep.tn", nested_on_fail(3000));

    check_cases(
        {
            {"a folder", {"parse", "folder.tn"}, 2, "", "read folder.tn: Is a directory\n"},
            {"a missing file",
             {"run", "missing.tn"},
             2,
             "",
             "read missing.tn: No such file or directory\n"},
            {"random bytes",
             {"run", "random.tn"},
             2,
             "",
             "read random.tn: stream did not contain valid UTF-8\n"},
            // NUL is a character like any other inside a string, and starts no token.
            {"NUL in a string", {"run", "nul_in_string.tn"}, 0, std::string("a\0b\n", 4), ""},
            {"NUL at the start",
             {"run", "nul_at_start.tn"},
             1,
             "",
             "lexer error at 1:1: unexpected character '\\0'\n"},
            {"a 50 MB program", {"parse", "big.tn"}, 0, "PARSE OK · tt-2.0 · big.tn\n" + big, ""},
            {"a 50 MB line of colons",
             {"parse", "colons.tn"},
             1,
             "",
             "parser error at 2:3: expected main step, got Colon\n"},
            // Level 257 is the `on` of line 3 + 2 * 256, after 2 + 2 * 256 spaces.
            {"on fail nested 3000 deep",
             {"run", "deep.tn"},
             1,
             "",
             "parser error at 515:515: on fail blocks nested deeper than 256\n"},
        },
        home.path(), dir.path());
}

TEST(HostileInput, OnFailNestingUpToTheBoundRuns) {
    TempDir home, dir;
    // Every level's run fails and is caught by the next block, down to the deepest one.
    std::string text = nested_on_fail(255);
    text += std::string(2 + 2 * 255, ' ') + "on fail:\n";
    text += std::string(4 + 2 * 255, ' ') + "exit 6\n";
    test::write(dir / "deep.tn", text);
    check_cases({{"256 levels", {"run", "deep.tn"}, 6, "", ""}}, home.path(), dir.path());
}

TEST(HostileInput, GateLoopsEnd) {
    TempDir home, dir;
    const std::string a = (dir / "a.tn").string(), b = (dir / "b.tn").string();
    const std::string self = (dir / "self.tn").string();
    test::write(a, "main:\n  gate \"" + b + "\"\n");
    test::write(b, "main:\n  gate \"" + a + "\"\n");
    test::write(self, "main:\n  gate \"" + self + "\"\n");
    // Each gate run first falls through on fail blocks nested as deep as the parser allows,
    // which once took a stack frame per block on top of the frames of every gate.
    const std::string deep = (dir / "deep.tn").string();
    std::string deep_text = nested_on_fail(254);
    deep_text += std::string(2 + 2 * 254, ' ') + "on fail:\n";
    deep_text += std::string(4 + 2 * 254, ' ') + "gate \"" + deep + "\"\n";
    test::write(deep, deep_text);

    // The run of a.tn and 64 nested gate runs each print their gate line; the 65th gate fails.
    std::string loop_out, self_out, deep_out;
    for (int i = 0; i <= 64; ++i) {
        loop_out += i % 2 == 0 ? "gate · b.tn · " : "gate · a.tn · ";
        self_out += "gate · self.tn · ";
        deep_out += "gate · deep.tn · ";
    }
    check_cases(
        {
            {"a loop of two gates", {"run", "a.tn"}, 1, loop_out, "gate " + b + ": too deep\n"},
            {"a gate naming itself",
             {"run", "self.tn"},
             1,
             self_out,
             "gate " + self + ": too deep\n"},
            {"a gate loop under deep on fail blocks",
             {"run", "deep.tn"},
             1,
             deep_out,
             "gate " + deep + ": too deep\n"},
        },
        home.path(), dir.path());
}

// JSON files in the bus as a sibling may leave them, through discern: nesting past the bound
// reads as no file, and a long array of small objects (once parsed in time quadratic in its
// length) is read like any other.
TEST(HostileInput, BusJsonFiles) {
    std::string items;
    for (int i = 0; i < 320'000; ++i) {
        items += (i == 0 ? "" : ",") + std::string(R"({"path": "p", "kind": "k", "score": 50})");
    }
    struct Row {
        const char* name;
        std::string text;
        std::size_t switch_candidates;
        bool missing;
    };
    const Row rows[] = {
        {"nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'), 0, true},
        {"a member nested past the bound",
         R"({"hybrid": [)" + std::string(200, '[') + std::string(200, ']') + "]}", 0, true},
        {"320,000 items", R"({"hybrid": [)" + items + "]}", 12, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir home;
        const fs::path bus = home / "fleet/bus/mara";
        fs::create_directories(bus);
        test::write(bus / "TARN_VRM_SWITCH.json", row.text);
        auto got = run_cli({"discern"}, home.path(), home.path());
        auto result = parse_json_text(got.out);
        ASSERT_TRUE(result) << got.out << got.err;
        EXPECT_EQ((*result)["candidates_n"], row.switch_candidates);
        EXPECT_EQ((*result)["errors"].size(), row.missing ? 1u : 0u);
    }
}

// Tiles files and cache entries. The cache is the test project folder's, emptied around
// each test.
class HostileTiles : public test::EmptyTileCacheTest {
  protected:
    std::string at(std::string_view name) const { return (dir / name).string(); }

    TempDir home;
    TempDir dir;
    const std::string page = "<html><body><p>hello tarn · tiles under attack</p></body></html>\n";
};

// The payload bytes a dense text spells (the text is known to be well formed).
std::string dense_payload(std::string_view text) {
    const std::size_t n = *untile(text.substr(4, 4)) << 16 | *untile(text.substr(8, 4));
    std::string payload;
    for (std::size_t i = 12; payload.size() < n; i += 4) {
        std::uint32_t value = *untile(text.substr(i, 4));
        if (n - payload.size() >= 2) payload += static_cast<char>(value >> 8);
        payload += static_cast<char>(value & 0xff);
    }
    return payload;
}

std::string dense_text(std::string_view payload) {
    std::string text = tile4(2) + tile4(payload.size() >> 16) + tile4(payload.size() & 0xffff);
    for (std::size_t i = 0; i < payload.size(); i += 2) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(payload[k]); };
        text += tile4(i + 1 < payload.size() ? byte(i) * 256 + byte(i + 1) : byte(i));
    }
    return text;
}

TEST_F(HostileTiles, DamagedTilesFiles) {
    const std::string text = *pack_html_bytes_v2(page, 6);
    const std::uint32_t n = *untile(text.substr(4, 4)) << 16 | *untile(text.substr(8, 4));
    ASSERT_EQ(dense_text(dense_payload(text)), text);

    // Cut at a tile boundary the text still spells whole tiles, two payload bytes each.
    const std::size_t half = text.size() / 2 / 4 * 4;
    test::write(dir / "half.tiles", text.substr(0, half) + "\n");
    test::write(dir / "half_odd.tiles", text.substr(0, half + 1) + "\n");
    // A length that claims 4 GB: it must be refused, not reserved.
    test::write(dir / "huge.tiles", "aaacboupboupagilabu6\n");
    test::write(dir / "huge_spaced.tiles", "aaab boup boup agil abu6\n");
    // A whole gzip member whose trailer claims 4 GB of contents.
    std::string payload = dense_payload(text);
    payload.replace(payload.size() - 4, 4, "\xff\xff\xff\xff");
    test::write(dir / "huge_isize.tiles", dense_text(payload) + "\n");
    const std::string earlier = "already here\n";

    const std::vector<Case> cases = {
        {"cut in half at a tile boundary",
         {"tile", "unpack", at("half.tiles"), at("out.bin")},
         1,
         "",
         "v2 tile payload len " + std::to_string(2 * (half / 4 - 3)) + " want " +
             std::to_string(n) + "\n"},
        {"cut in half inside a tile",
         {"tile", "unpack", at("half_odd.tiles"), at("out.bin")},
         1,
         "",
         "v2 tiles len " + std::to_string(half + 1) + " not multiple of 4\n"},
        {"a dense text claiming 4 GB",
         {"tile", "unpack", at("huge.tiles"), at("out.bin")},
         1,
         "",
         "v2 tile payload len 4 want 4294967295\n"},
        {"a spaced text claiming 4 GB",
         {"tile", "unpack", at("huge_spaced.tiles"), at("out.bin")},
         1,
         "",
         "tile payload len 4 want 4294967295\n"},
        {"a gzip trailer claiming 4 GB",
         {"tile", "unpack", at("huge_isize.tiles"), at("out.bin")},
         1,
         "",
         "gunzip: length mismatch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(dir / "out.bin", earlier);
        auto got = run_cli(c.args, home.path(), home.path());
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
        // A failed unpack leaves what was on disk as it was.
        EXPECT_EQ(test::read(dir / "out.bin"), earlier);
    }
}

// A cache entry is checked against the input before it is used: an empty or broken entry is a
// miss, packed afresh, and the entry is replaced by a good one.
TEST_F(HostileTiles, DamagedCacheEntries) {
    struct Entry {
        std::string name;
        std::string bytes;
    };
    const Entry entries[] = {
        {"an empty entry", ""},
        {"a broken text", "not tiles at all\n"},
        {"a text of another input", *pack_html_bytes_v2("another page\n", 6) + "\n"},
        {"bytes that are not UTF-8", "aaac\xff\xfe\n"},
        {"a dense text cut in half", pack_html_bytes_v2(page, 6)->substr(0, 40) + "\n"},
    };
    test::write(dir / "page.html", page);
    const std::string packed = *pack_html_bytes_v2(page, 6) + "\n";
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        test::write(entry_of(page), e.bytes);
        auto got =
            run_cli({"tile", "pack", at("page.html"), at("page.tiles")}, home.path(), home.path());
        EXPECT_EQ(got.status, 0);
        EXPECT_NE(got.out.find(" · cache=MISS · "), std::string::npos) << got.out;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(test::read(dir / "page.tiles"), packed);
        EXPECT_EQ(test::read(entry_of(page)), packed);
    }
}

// TARN_GZIP picks the level; every value that is not a plain level, "best" or "fast" packs at
// the default level 6. The pack is compared with the codec's own output at the expected level.
TEST_F(HostileTiles, OddGzipSettings) {
    struct Setting {
        std::optional<std::string> value;  // none: unset
        int level;
    };
    const Setting settings[] = {
        {std::nullopt, 6}, {"", 6},
        {"best", 9},       {"fast", 1},
        {"BEST", 6},       {"Fast", 6},
        {"best ", 6},      {"7", 7},
        {"+7", 7},         {"0", 0},
        {"+0", 0},         {"12", 9},
        {"0009", 9},       {"4294967295", 9},
        {"4294967296", 6}, {"99999999999999999999999999", 6},
        {"-3", 6},         {"+", 6},
        {"++7", 6},        {" 7", 6},
        {"7 ", 6},         {"0x9", 6},
        {"1e3", 6},        {"\xd9\xa3", 6},  // ARABIC-INDIC DIGIT THREE
        {"\xff", 6},                         // not UTF-8
    };
    int row = 0;
    for (const auto& s : settings) {
        SCOPED_TRACE(s.value ? "TARN_GZIP=" + *s.value : "TARN_GZIP unset");
        // A different input for each row, so that none of them hits the cache.
        const std::string input = page + std::string(static_cast<std::size_t>(++row), '!');
        test::write(dir / "in.html", input);
        std::vector<std::string> env;
        if (s.value) env.push_back("TARN_GZIP=" + *s.value);
        auto got =
            run_cli({"tile", "pack", at("in.html"), at("in.tiles")}, home.path(), home.path(), env);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(test::read(dir / "in.tiles"), *pack_html_bytes_v2(input, s.level) + "\n");
        auto back =
            run_cli({"tile", "unpack", at("in.tiles"), at("back.html")}, home.path(), home.path());
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(test::read(dir / "back.html"), input);
    }
}

}  // namespace
}  // namespace tarn
