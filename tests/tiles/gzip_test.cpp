/*
 * Tests the gzip writer, the rule that turns a setting into a level, and two readers: one returns
 * the inflated contents, the other only says whether they equal given bytes. Members from
 * libdeflate's own writer serve as input, and bad ones are made by patching or cutting a good
 * member at known offsets: 10 header bytes, deflate data, then a CRC-32 and a length of 4 bytes
 * each. The cases are rows of tables run under SCOPED_TRACE, so a failure names its row. One table
 * holds both readers to the same verdict on each member.
 */
#include "tiles/gzip.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::random_bytes;

// A member written by libdeflate's own gzip writer, as another program would write one.
std::string gzip_member(std::string_view bytes) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound covers the worst case, so the compressor cannot run out of room and return 0; the
    // resize then cuts the buffer to the length really written.
    std::string out(libdeflate_gzip_compress_bound(c, bytes.size()), '\0');
    out.resize(libdeflate_gzip_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

TEST(Gzip, WritesTheFixedHeaderAndReadsBack) {
    const std::string input = random_bytes(3000, 1) + std::string(50000, 'x');
    struct Row {
        int level;
        char extra_flags;
    };
    // The ninth header byte follows the level: 4 marks the fastest setting (0 and 1), 2 the
    // strongest (9 and 12), and 0 the levels between.
    const std::vector<Row> rows = {{0, 4}, {1, 4}, {2, 0}, {6, 0}, {8, 0}, {9, 2}, {12, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        auto member = gzip_bytes(input, row.level);
        ASSERT_TRUE(member) << member.error();
        // The length 8 is given because the literal holds NUL bytes, at which a plain C string
        // would end.
        EXPECT_EQ(member->substr(0, 10),
                  std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + row.extra_flags + '\xff');
        EXPECT_EQ(gunzip_bytes(*member), input);
    }
    auto empty = gzip_bytes("", 6);
    ASSERT_TRUE(empty);
    EXPECT_EQ(gunzip_bytes(*empty), "");
}

TEST(Gzip, LevelRule) {
    struct Row {
        std::optional<std::string> setting;
        int level;
    };
    // One leading plus and leading zeros are accepted, and numbers above 9 come down to 9. Other
    // text falls back to 6, as does a number too large for 32 bits: 4294967295 still parses and
    // gives 9, 4294967296 gives 6.
    const std::vector<Row> rows = {
        {std::nullopt, 6}, {"best", 9},       {"fast", 1},       {"12", 9}, {"9", 9},
        {"+3", 3},         {"0", 0},          {"007", 7},        {"-3", 6}, {"", 6},
        {"BEST", 6},       {"+", 6},          {" 5", 6},         {"5 ", 6}, {"7a", 6},
        {"++1", 6},        {"4294967295", 9}, {"4294967296", 6}, {"٣", 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting.value_or("(unset)"));
        EXPECT_EQ(gzip_level_from(row.setting), row.level);
    }
}

TEST(Gzip, GunzipReadsTheFirstMemberOnly) {
    // The last four bytes of a payload normally hold the length. In the two hint rows they are
    // bytes after the member, so they read as 0 or 4294967295 while the contents are 2300000
    // bytes; neither may change the result.
    std::string big = random_bytes(300000, 7) + std::string(2000000, 'z');
    std::string member = gzip_member("first");
    struct Row {
        const char* name;
        std::string payload;
        std::string want;
    };
    // A gzip header with every optional field: extra, name, comment and header CRC.
    std::string fields = std::string("\x1f\x8b\x08\x1e\0\0\0\0\0\xff", 10) +
                         std::string("\x03\0abc", 5) + std::string("name\0comment\0", 13);
    // The header CRC is the low 16 bits of the CRC-32 over the header bytes before it, low byte
    // first. Those are 28 bytes here: 10 fixed, 5 extra, 5 for the name and 8 for the comment, the
    // last two with their NUL.
    std::uint32_t hcrc = libdeflate_crc32(0, fields.data(), fields.size());
    fields += static_cast<char>(hcrc & 0xFF);
    fields += static_cast<char>((hcrc >> 8) & 0xFF);
    const std::vector<Row> rows = {
        {"plain", member, "first"},
        {"trailing bytes", member + "garbage", "first"},
        {"two members", member + gzip_member("second"), "first"},
        {"hint too small", gzip_member(big) + std::string(4, '\0'), big},
        {"hint too large", gzip_member(big) + std::string(4, '\xff'), big},
        {"optional fields", fields + member.substr(10), "first"},
        {"empty", gzip_member(""), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto out = gunzip_bytes(row.payload);
        ASSERT_TRUE(out) << out.error();
        EXPECT_TRUE(*out == row.want);
    }
}

TEST(Gzip, GunzipErrors) {
    std::string member = gzip_member("some bytes to check");
    auto with = [&](std::size_t at, char byte) {
        std::string out = member;
        out[at] = byte;
        return out;
    };
    std::string huge_claim = gzip_member("tiny");
    huge_claim.replace(huge_claim.size() - 4, 4, "\xff\xff\xff\xff");
    // Flag 2 announces a header CRC; the two zero bytes in its place do not match the header.
    std::string bad_hcrc =
        std::string("\x1f\x8b\x08\x02\0\0\0\0\0\xff\0\0", 12) + member.substr(10);
    struct Row {
        const char* name;
        std::string payload;
        std::string message;
    };
    // Trailer offsets count from the end: the CRC starts 8 bytes before it, the length 4. A first
    // deflate byte of 0xff names block type 3, which the format reserves. One literal is split
    // after \xff because a hex escape would take the a and b that follow as further digits.
    const std::vector<Row> rows = {
        {"empty", "", "gunzip: truncated gzip header"},
        {"short header", member.substr(0, 6), "gunzip: truncated gzip header"},
        {"bad magic", with(1, 'x'), "gunzip: invalid gzip header"},
        {"method", with(2, 7), "gunzip: unsupported compression method 7"},
        {"reserved flags", with(3, '\x20'), "gunzip: invalid gzip header"},
        {"name without end",
         std::string("\x1f\x8b\x08\x08\0\0\0\0\0\xff"
                     "ab",
                     12),
         "gunzip: truncated gzip header"},
        {"header crc", bad_hcrc, "gunzip: gzip header crc mismatch"},
        {"corrupt deflate", with(10, '\xff'), "gunzip: corrupt deflate stream"},
        {"deflate cut", member.substr(0, 12), "gunzip: corrupt deflate stream"},
        {"trailer cut", member.substr(0, member.size() - 3), "gunzip: truncated gzip trailer"},
        {"crc", with(member.size() - 8, member[member.size() - 8] ^ 1), "gunzip: crc-32 mismatch"},
        {"length", with(member.size() - 4, member[member.size() - 4] ^ 1),
         "gunzip: length mismatch"},
        {"hostile length claim", huge_claim, "gunzip: length mismatch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto out = gunzip_bytes(row.payload);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), row.message);
    }
}

// Comparing while inflating agrees with inflating whole and comparing: the same member is
// taken or refused, across the pieces it is inflated in (a large one differs past the first).
TEST(Gzip, MatchingInPiecesAgreesWithTheWholeReader) {
    const std::string big = random_bytes(700000, 3) + std::string(900000, 'q');
    std::string big_changed = big;
    // The change lies 10 bytes before the end of 1600000, so a comparison that stopped after an
    // early piece would miss it.
    big_changed[big.size() - 10] ^= 1;
    const std::string small = "some bytes to check";
    const std::string member = gzip_member(small);
    auto with = [&](std::size_t at, char byte) {
        std::string out = member;
        out[at] = byte;
        return out;
    };
    struct Row {
        const char* name;
        std::string member;
        std::string expected;
        bool matches;
    };
    // An empty payload does not match empty contents, as it is no gzip member at all. The rows
    // with a damaged trailer expect the right contents, so only the checks after the last inflated
    // byte can refuse them.
    const std::vector<Row> rows = {
        {"the same bytes", member, small, true},
        {"ours, at level 1", gzip_bytes(small, 1).value(), small, true},
        {"empty contents", gzip_member(""), "", true},
        {"bytes after the member", member + "more", small, true},
        {"a large member", gzip_bytes(big, 6).value(), big, true},
        {"one byte changed near its end", gzip_bytes(big, 6).value(), big_changed, false},
        {"a byte changed", member, "some bytes to chock", false},
        {"a prefix expected", member, small.substr(0, 5), false},
        {"more expected", member, small + "!", false},
        {"empty member", "", "", false},
        {"reserved flags", with(3, '\x20'), small, false},
        {"deflate cut", member.substr(0, 12), small, false},
        {"trailer cut", member.substr(0, member.size() - 3), small, false},
        {"crc", with(member.size() - 8, member[member.size() - 8] ^ 1), small, false},
        {"length", with(member.size() - 4, member[member.size() - 4] ^ 1), small, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(gunzip_matches(row.member, row.expected), row.matches);
        // The whole reader is held to the same literal, so the two cannot pass by being wrong
        // together.
        auto whole = gunzip_bytes(row.member);
        EXPECT_EQ(whole && *whole == row.expected, row.matches);
    }
}

// The caller's limit holds whatever the length field claims: 0 (the inflate buffer grows),
// the true length, or more.
TEST(Gzip, RefusesContentsBeyondTheLimit) {
    const std::string input(1000000, 'q');
    const std::string member = gzip_member(input);
    // 1000000 is 0x0f4240, stored low byte first as 40 42 0f 00. The fields are copied by length,
    // since two of them contain NUL bytes.
    for (const char* field : {"\0\0\0\0", "\x40\x42\x0f\0", "\xff\xff\xff\xff"}) {
        std::string claimed = member;
        claimed.replace(claimed.size() - 4, 4, std::string(field, 4));
        auto out = gunzip_bytes(claimed, input.size() - 1);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "gunzip: contents exceed 999999 bytes");
    }
    // A limit equal to the length is still enough, and so is 0 for empty contents.
    EXPECT_EQ(gunzip_bytes(member, input.size()), input);
    EXPECT_EQ(gunzip_bytes(gzip_member(""), 0), "");
}

}  // namespace
}  // namespace tarn
