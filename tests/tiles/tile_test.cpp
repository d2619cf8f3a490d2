/*
 * Checks the tile codec, which writes a gzip payload as base-36 symbols, where 'a' to 'z' stand
 * for 0 to 25 and '0' to '9' for 26 to 35. A text starts with three tiles, the version and the
 * high and low halves of the payload length, and the payload follows at two bytes a tile. Helpers
 * take a packed dense text apart and rebuild it as a spaced text, or wrap arbitrary bytes as a
 * dense one, so both layouts can be tested from the same values. Unpacking tests run each text
 * through the view and in-place entry points, which must agree. The streaming reader gets the same
 * texts cut into pieces of several sizes, so that tile boundaries and piece boundaries fall apart.
 */
#include "tiles/tile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tiles/dense_reader.hpp"

namespace tarn {
namespace {

using test::random_bytes;

std::string all_byte_values() {
    std::string out;
    // The counter is an int because an unsigned char would wrap to 0 after 255 and never end the
    // loop. The result includes a zero byte, so it must be handled by length, not as a C string.
    for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
    return out;
}

// The tile values of a dense text.
std::vector<std::uint32_t> dense_values(std::string_view text) {
    std::vector<std::uint32_t> values;
    // Writing the bound as at + 4 <= size avoids the wrap that size - 4 would have on a text
    // shorter than four. One to three symbols left at the end are dropped. A bad symbol makes
    // value() throw, so this suits only well-formed dense texts.
    for (std::size_t at = 0; at + 4 <= text.size(); at += 4) {
        values.push_back(untile(text.substr(at, 4)).value());
    }
    return values;
}

// Reads the length the header states, without checking that the tiles hold that much. The text
// needs at least 12 symbols, or v[2] would be out of range. Length tiles 1 and 4464 give 65536 +
// 4464 = 70000.
std::uint32_t claimed_len(std::string_view dense) {
    auto v = dense_values(dense.substr(0, 12));
    return v[1] << 16 | v[2];
}

// The payload bytes a dense text holds.
std::string dense_payload(std::string_view dense) {
    auto values = dense_values(dense);
    std::uint32_t n = values[1] << 16 | values[2];
    std::string out;
    for (std::size_t i = 3; i < values.size() && out.size() < n; ++i) {
        // With two or more bytes still due, the tile gives its high byte first and then its low
        // byte. With one due, it gives the low byte alone: for n = 3 the first tile yields two
        // bytes and the second yields one. Writing the high byte there would add a stray zero.
        if (n - out.size() >= 2) out += static_cast<char>(values[i] >> 8);
        out += static_cast<char>(values[i] & 0xFF);
    }
    return out;
}

// The same values as a spaced text (version 1), each tile `width` symbols wide.
std::string spaced_from(std::string_view dense, std::size_t width, std::string_view sep = " ") {
    auto values = dense_values(dense);
    // Spaced texts carry version 1 and dense ones version 2, so the copied first value has to
    // change or unpacking would refuse the text.
    values[0] = 1;
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += sep;
        // 'a' is the digit zero, so leading ones widen a tile without changing its value: 2 at
        // width 7 is "aaaaaac". The width must be at least 4, since width - 4 is unsigned and
        // would wrap.
        out += std::string(width - 4, 'a') + tile4(values[i]);
    }
    return out;
}

// A dense text holding any payload (not necessarily gzip).
std::string dense_text_of(std::string_view payload) {
    std::string out = tile4(2) + tile4(static_cast<std::uint32_t>(payload.size() >> 16)) +
                      tile4(static_cast<std::uint32_t>(payload.size() & 0xFFFF));
    for (std::size_t i = 0; i < payload.size(); i += 2) {
        std::uint32_t v = static_cast<unsigned char>(payload[i]);
        // A last byte without a partner stays in the low half of its tile. "odd payload" has 11
        // bytes, so its sixth payload tile is just the value of 'd', 100, or "aac2".
        if (i + 1 < payload.size()) v = v << 8 | static_cast<unsigned char>(payload[i + 1]);
        out += tile4(v);
    }
    return out;
}

// Unpacking from a view and in the text's own buffer must agree.
std::expected<std::string, std::string> unpack_both(const std::string& text) {
    auto viewed = unpack_html_tiles(text);
    // The in-place call works in the buffer it is given, so it gets a copy and the caller's text
    // stays intact. On a mismatch the test fails here, and the view's result is still returned for
    // the caller's own check.
    std::string copy = text;
    auto in_place = unpack_html_tiles_in_place(copy);
    EXPECT_TRUE(viewed == in_place) << "in place: " << (in_place ? "ok" : in_place.error());
    return viewed;
}

TEST(Tile, WorkedExampleTiles) {
    struct Row {
        std::uint32_t value;
        const char* tile;
    };
    // Place values from the right are 1, 36, 1296 and 46656. "boup" is 1 * 46656 + 14 * 1296 + 20
    // * 36 + 15 = 65535, the largest value two bytes can make, so four symbols are enough for any
    // payload tile.
    for (const Row& row : std::vector<Row>{
             {0, "aaaa"}, {2, "aaac"}, {255, "aahd"}, {1296, "abaa"}, {65535, "boup"}}) {
        SCOPED_TRACE(row.tile);
        EXPECT_EQ(tile4(row.value), row.tile);
        EXPECT_EQ(untile(row.tile), row.value);
    }
}

TEST(Tile, UntileValuesAndErrors) {
    struct Row {
        std::string text;
        std::expected<std::uint32_t, std::string> want;
    };
    // Empty text counts as 0, and "b9beb9d" is the last value that fits 32 bits, one step before
    // overflow. Errors name the whole character, not the byte, with control characters escaped and
    // a byte that is not UTF-8 shown as U+FFFD. The row with a zero byte passes its length,
    // because a plain literal would be cut at that byte.
    const std::vector<Row> rows = {
        {"", 0},
        {"a", 0},
        {"9", 35},
        {"baaaa", 1679616},
        {"aaaaaaaaaaaab", 1},  // leading zeros do not overflow
        {"b9beb9d", 4294967295u},
        {"b9beb9e", std::unexpected("tile overflow")},
        {"zzzzzzz", std::unexpected("tile overflow")},
        {"zzzzzzzA", std::unexpected("tile overflow")},  // overflows before reaching the 'A'
        {"aaaA", std::unexpected("bad tile char 'A'")},
        {"a'", std::unexpected("bad tile char '\\''")},
        {"a\\", std::unexpected("bad tile char '\\\\'")},
        {"a\tb", std::unexpected("bad tile char '\\t'")},
        {std::string("a\0", 2), std::unexpected("bad tile char '\\0'")},
        {"a\x01", std::unexpected("bad tile char '\\u{1}'")},
        {"é", std::unexpected("bad tile char 'é'")},
        {"a\xff", std::unexpected("bad tile char '\xEF\xBF\xBD'")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(untile(row.text), row.want);
    }
}

TEST(Tile, HeaderTilesFollowTheLevelSetting) {
    struct Row {
        std::optional<std::string> setting;
        const char* fifth;  // extra flags and the operating system byte
    };
    const std::vector<Row> rows = {
        {std::nullopt, "aahd"}, {"best", "aavl"}, {"fast", "aa9t"}, {"12", "aavl"},
        {"-3", "aahd"},         {"", "aahd"},     {"BEST", "aahd"}, {"5", "aahd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting.value_or("(unset)"));
        auto text = pack_html_bytes_v2("", gzip_level_from(row.setting));
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(text->substr(0, 4), "aaac");
        // Skips the 12 header symbols and compares the ten bytes of the gzip header. "agil" is
        // 8075, or 0x1F8B, the gzip magic, and "abu6" is 2048, or 0x0800, deflate with no flags.
        // The next two tiles are a zero time stamp. In the fifth, "aahd" is 0x00FF, "aavl" 0x02FF
        // and "aa9t" 0x04FF: the high byte is 2 for best, 4 for fast and 0 otherwise.
        EXPECT_EQ(text->substr(12, 20), std::string("agilabu6aaaaaaaa") + row.fifth);
    }
}

TEST(Tile, RoundTripsAtEveryLevel) {
    // The 70000 random bytes give a payload above 65535 bytes, which makes the high length tile
    // nonzero. The short inputs leave it at 0.
    const std::vector<std::string> inputs = {
        "",
        "a",
        "hello tarn\n",
        all_byte_values(),
        std::string(100000, 'x'),
        random_bytes(70000, 1),  // incompressible: the payload outgrows the input
    };
    for (int level = 0; level <= 9; ++level) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << input.size() << "B");
            auto text = pack_html_bytes_v2(input, level);
            ASSERT_TRUE(text) << text.error();
            std::uint32_t n = claimed_len(*text);
            // Three header tiles plus one tile for each two payload bytes, rounded up. A payload
            // of 21 bytes needs 3 + 11 = 14 tiles, or 56 symbols.
            EXPECT_EQ(text->size(), 4 * (3 + (n + 1) / 2));
            EXPECT_EQ(text->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"),
                      std::string::npos);
            EXPECT_EQ(unpack_both(*text), input);
        }
    }
}

TEST(Tile, OddPayloadEndsWithOneByteTile) {
    int odd_seen = 0;
    for (std::size_t len = 0; len < 40; ++len) {
        std::string input = random_bytes(len, static_cast<unsigned>(len));
        auto text = pack_html_bytes_v2(input, 6);
        ASSERT_TRUE(text) << text.error();
        // Whether a payload is odd depends on how the input compresses, so 40 lengths are tried
        // and the even results skipped.
        if (claimed_len(*text) % 2 == 0) continue;
        SCOPED_TRACE(len);
        ++odd_seen;
        EXPECT_LE(untile(text->substr(text->size() - 4)).value(), 255u);
        EXPECT_EQ(unpack_both(*text), input);
    }
    // Without this the test would pass even if no payload came out odd and nothing had been
    // checked.
    EXPECT_GT(odd_seen, 0);
}

TEST(Tile, BothLayoutsAndSurroundingSpaceDecodeTheSame) {
    const std::string input = "<html><body><p>hello tarn · pure like a river</p></body></html>";
    auto dense = pack_html_bytes_v2(input, 6);
    ASSERT_TRUE(dense) << dense.error();
    // Space around a text and between tiles may be Unicode white space, such as U+3000, U+00A0 or
    // U+2003, and runs of it count as one gap. Spaced tiles may be wider than four symbols.
    const std::vector<std::string> texts = {
        *dense + "\n",
        "  \t" + *dense + " \r\n",
        "\u3000" + *dense + "\u00a0",
        spaced_from(*dense, 4),
        spaced_from(*dense, 5),
        spaced_from(*dense, 7, " \t\n  "),
        spaced_from(*dense, 4, "\u2003"),
        "\n" + spaced_from(*dense, 4) + "\n",
        *dense + tile4(7) + tile4(9),            // extra tiles are ignored
        spaced_from(*dense, 4) + " aaab aaac",   // likewise
        spaced_from(*dense, 4) + " NOT-A-TILE",  // never read: the payload is complete
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(unpack_both(text), input);
    }
}

TEST(Tile, UnpackErrors) {
    auto dense = pack_html_bytes_v2("a few words of text", 6).value();
    std::uint32_t n = claimed_len(dense);
    std::string spaced = spaced_from(dense, 4);
    std::string hostile = tile4(2) + tile4(65535) + tile4(65535) + tile4(7) + tile4(8);
    struct Row {
        std::string text;
        std::string message;
    };
    // Which error wins is part of the contract. Eleven symbols are "too short" although 11 is no
    // multiple of 4 either, and a bad symbol is reported ahead of a payload that falls short.
    // Symbols after a complete dense payload are still checked, unlike in the spaced layout. A
    // two-byte character cut by a group's edge is a UTF-8 error, while one inside a group is a bad
    // character. Its literal is split because the 'a' after \xA9 would be read as another hex
    // digit.
    const std::vector<Row> rows = {
        {"", "tiles empty"},
        {" \n\t\u3000", "tiles empty"},
        {"aaacaaaaaaa", "tiles too short"},
        {"aaac aaaa", "tiles too short"},
        {"aaacaaaaaaaaa", "v2 tiles len 13 not multiple of 4"},
        {"aaab" + dense.substr(4), "bad tile version 1"},
        {"aaac" + spaced.substr(4), "bad tile version 2"},
        {"aaacaaaaaaaA" + dense.substr(12), "bad tile char 'A'"},
        {dense.substr(0, 12) + "aaaA", "bad tile char 'A'"},
        {"aaabaaaaaaaaAAAA", "bad tile char 'A'"},  // every group is read before the version
        {dense + "aa-a", "bad tile char '-'"},
        {"aaacaaaaaaa\xC3\xA9"
         "aaa",
         "v2 utf8: incomplete utf-8 byte sequence from index 3"},
        {"aaacaaaa\xC3\xA9"
         "aa",
         "bad tile char 'é'"},
        {dense.substr(0, dense.size() - 4),
         fmt::format("v2 tile payload len {} want {}", n % 2 ? n - 1 : n - 2, n)},
        {spaced.substr(0, spaced.rfind(' ')),
         fmt::format("tile payload len {} want {}", n % 2 ? n - 1 : n - 2, n)},
        {"aaab zzzzzzz aaaa", "tile overflow"},
        {"aaab aaaa zzzzzzz", "tile overflow"},
        {"aaab aaaa aaac aaaA", "bad tile char 'A'"},
        {"aaab aaaa aaac", "tile payload len 0 want 2"},
        // A text may claim up to 2^32 - 1 payload bytes; only what its tiles hold is reserved.
        {hostile, "v2 tile payload len 4 want 4294967295"},
        {spaced_from(hostile, 4), "tile payload len 4 want 4294967295"},
        {dense_text_of("not gzip"), "gunzip: invalid gzip header"},
        {dense_text_of(""), "gunzip: truncated gzip header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        auto bytes = unpack_both(row.text);
        ASSERT_FALSE(bytes) << "decoded " << bytes->size() << " bytes";
        EXPECT_EQ(bytes.error(), row.message);
    }
}

// Unpacking refuses contents beyond its limit in both layouts, whatever the gzip length field
// says (it is only the length modulo 2^32), and takes contents of exactly the limit.
TEST(Tile, UnpackRefusesContentsBeyondTheLimit) {
    const std::string input(100000, 'z');
    const std::string dense = pack_html_bytes_v2(input, 6).value();
    std::string lying = dense_payload(dense);
    lying.replace(lying.size() - 4, 4, std::string(4, '\0'));  // a length field of 0
    for (const std::string& text : {dense, spaced_from(dense, 4), dense_text_of(lying)}) {
        SCOPED_TRACE(text.substr(0, 40));
        auto refused = unpack_html_tiles(text, input.size() - 1);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "gunzip: contents exceed 99999 bytes");
        std::string copy = text;
        EXPECT_FALSE(unpack_html_tiles_in_place(copy, input.size() - 1));
    }
    EXPECT_EQ(unpack_html_tiles(dense, input.size()), input);
}

// Feeds a text to the streaming reader in pieces of `piece` bytes.
std::optional<std::string> read_dense_in_pieces(std::string_view text, std::size_t piece) {
    DenseTilesReader reader(text.size());
    for (std::size_t at = 0; at < text.size(); at += piece) {
        if (!reader.add(text.substr(at, piece))) return std::nullopt;
    }
    return reader.finish();
}

TEST(Tile, StreamingReaderRebuildsPlainDensePayloads) {
    const std::string even = dense_text_of("payload!");
    const std::string odd = dense_text_of("odd payload");
    const std::string packed = pack_html_bytes_v2(random_bytes(5000, 3), 6).value();
    struct Row {
        const char* name;
        std::string text;
        std::string payload;
    };
    const std::vector<Row> rows = {
        {"even", even, "payload!"},
        {"odd", odd, "odd payload"},
        {"line feed after", even + "\n", "payload!"},
        {"white space after", odd + " \t\r\n\n", "odd payload"},
        {"empty payload", dense_text_of(""), ""},
        {"packed file", packed + "\n", dense_payload(packed)},
    };
    for (const Row& row : rows) {
        for (std::size_t piece : {1, 3, 4, 5, 13, 4096}) {
            SCOPED_TRACE(testing::Message() << row.name << " in pieces of " << piece);
            EXPECT_EQ(read_dense_in_pieces(row.text, piece), row.payload);
        }
    }
}

TEST(Tile, StreamingReaderRefusesEverythingElse) {
    const std::string even = dense_text_of("payload!");
    std::string bad_symbol = even;
    bad_symbol[17] = 'A';
    std::string claims_more = tile4(2) + tile4(0) + tile4(200) + even.substr(12);
    struct Row {
        const char* name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"spaced", spaced_from(even, 4)},
        {"space before", " " + even},
        {"version 1 head", tile4(1) + even.substr(4)},
        {"bad symbol", bad_symbol},
        {"a tile too many", even + "aaaa"},
        {"a tile short", even.substr(0, even.size() - 4)},
        {"cut inside a tile", even.substr(0, even.size() - 1)},
        {"text after the space", even + "\nx"},
        {"non-ASCII space after", even + "\u00a0"},
        {"claims more than it holds", claims_more},
        {"head only, cut", even.substr(0, 7)},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        for (std::size_t piece : {1, 5, 4096}) {
            SCOPED_TRACE(testing::Message() << row.name << " in pieces of " << piece);
            EXPECT_EQ(read_dense_in_pieces(row.text, piece), std::nullopt);
        }
    }
}

TEST(Tile, CountTiles) {
    EXPECT_EQ(count_tiles("aaacaaaaaaau"), 3u);
    EXPECT_EQ(count_tiles("aaacaaaaaaa"), 2u);  // rounded down
    EXPECT_EQ(count_tiles("aaab aaaaa\n aaaac\u3000a"), 4u);
}

}  // namespace
}  // namespace tarn
