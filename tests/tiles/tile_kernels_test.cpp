/*
 * Checks the fast encoder and decoder of four-symbol tiles against their plain loops. Each pair of
 * bytes is read high byte first as one number and written as four base-36 symbols, so text is
 * twice as long as its bytes. Since two loops could share a mistake, fixed answers, round trips
 * and rejection cases test the results on their own as well.
 */
#include "tiles/tile_kernels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {
namespace {

constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Value v sits at offset 2 * v, high byte first: 258 gives the bytes 1 and 2 at offsets 516 and
// 517.
std::vector<unsigned char> every_pair() {
    std::vector<unsigned char> bytes(2 * 65536);
    for (std::uint32_t v = 0; v < 65536; ++v) {
        bytes[2 * v] = static_cast<unsigned char>(v >> 8);
        bytes[2 * v + 1] = static_cast<unsigned char>(v);
    }
    return bytes;
}

TEST(TileKernels, EncodeMatchesThePlainLoopForEveryPair) {
    auto bytes = every_pair();
    std::string fast(4 * 65536, '?');
    std::string plain(4 * 65536, '?');
    encode_tile_pairs(bytes.data(), fast.data(), 65536);
    encode_tile_pairs_plain(bytes.data(), plain.data(), 65536);
    ASSERT_EQ(fast, plain);
    EXPECT_EQ(plain.substr(0, 8), "aaaaaaab");
    EXPECT_EQ(plain.substr(4 * 65535), "boup");  // 65535 = 1 * 36^3 + 14 * 36^2 + 20 * 36 + 15
}

TEST(TileKernels, DecodeMatchesThePlainLoopForEveryTile) {
    // Every four-symbol tile, including values above 65535 (their low 16 bits are kept).
    const std::size_t tiles = 36 * 36 * 36 * 36;
    std::string text(4 * tiles, '?');
    for (std::size_t t = 0; t < tiles; ++t) {
        std::size_t v = t;
        // Digits come out lowest first, so each tile is filled from its last symbol: t = 37 leaves
        // 1 twice and gives "aabb".
        for (int k = 3; k >= 0; --k, v /= 36) text[4 * t + k] = alphabet[v % 36];
    }
    std::vector<unsigned char> fast(2 * tiles), plain(2 * tiles);
    ASSERT_TRUE(decode_tile_pairs(text.data(), fast.data(), tiles));
    ASSERT_TRUE(decode_tile_pairs_plain(text.data(), plain.data(), tiles));
    ASSERT_EQ(fast, plain);
    for (std::size_t t :
         {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, tiles - 1}) {
        // The last tile, 1679615, is 0x19A0FF, so its bytes are 160 and 255.
        EXPECT_EQ(fast[2 * t], static_cast<unsigned char>(t >> 8)) << t;
        EXPECT_EQ(fast[2 * t + 1], static_cast<unsigned char>(t)) << t;
    }
}

TEST(TileKernels, RoundTripsAtEveryLengthAndInPlace) {
    std::mt19937 rng(7);
    for (std::size_t pairs = 0; pairs < 40; ++pairs) {
        SCOPED_TRACE(pairs);
        std::vector<unsigned char> bytes(2 * pairs);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        std::string text(4 * pairs, '?');
        encode_tile_pairs(bytes.data(), text.data(), pairs);
        std::vector<unsigned char> back(2 * pairs);
        EXPECT_TRUE(decode_tile_pairs(text.data(), back.data(), pairs));
        EXPECT_EQ(back, bytes);
        // Unpacking rebuilds the payload over the front of its own text.
        auto* own = reinterpret_cast<unsigned char*>(text.data());
        // Tile i is read at offset 4 * i and written at 2 * i, so output never passes the input
        // still to be read. It overwrites the text, so the decode into a separate buffer has to
        // come first.
        EXPECT_TRUE(decode_tile_pairs(text.data(), own, pairs));
        EXPECT_EQ(std::vector<unsigned char>(own, own + 2 * pairs), bytes);
    }
}

TEST(TileKernels, DecodeRejectsEveryNonSymbolAtEveryPosition) {
    const std::size_t pairs = 12;  // one vector step of eight tiles and a plain tail of four
    std::string good(4 * pairs, 'a');
    // 7 shares no factor with 36, so the 48 positions run through all 36 symbols.
    for (std::size_t i = 0; i < good.size(); ++i) good[i] = alphabet[(i * 7) % 36];
    std::vector<unsigned char> out(2 * pairs);
    for (int byte = 0; byte < 256; ++byte) {
        bool symbol = alphabet.find(static_cast<char>(byte)) != std::string_view::npos;
        for (std::size_t at = 0; at < good.size(); ++at) {
            std::string text = good;
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(decode_tile_pairs(text.data(), out.data(), pairs), symbol)
                << "byte " << byte << " at " << at;
            EXPECT_EQ(decode_tile_pairs_plain(text.data(), out.data(), pairs), symbol)
                << "byte " << byte << " at " << at;
        }
    }
}

}  // namespace
}  // namespace tarn
