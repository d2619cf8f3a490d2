// The tile alphabet, one tile's value and symbols, and the loops that touch every byte of a
// packed file: payload bytes to dense tiles and back.
//
// A tile is a base-36 number written with the 36 symbols a-z0-9, most significant first. A
// dense tile is four symbols of the alphabet a-z0-9 (values 0 to 35), most significant first,
// and stands for two payload bytes, high byte first. Packing and unpacking a file of tens of
// megabytes spends its time outside libdeflate here, so on x86-64 both directions work on
// sixteen payload bytes at a time with SSE2 (part of every x86-64 processor); elsewhere they are
// plain loops. Both forms give the same results for every input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarn {

// The symbols in value order.
inline constexpr std::string_view tile_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// The value of every byte that is a symbol; the others map to not_a_symbol.
inline constexpr std::uint8_t not_a_symbol = 0xFF;
inline constexpr std::array<std::uint8_t, 256> tile_symbol_values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(not_a_symbol);
    for (std::size_t i = 0; i < tile_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(tile_alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

// The 4-symbol tile of a value below 36^4 (used with values up to 65535).
std::string tile4(std::uint32_t value);

// The value a tile of any length spells: "bad tile char {c}" or "tile overflow" (above 2^32 - 1)
// on failure; "" is 0.
std::expected<std::uint32_t, std::string> untile(std::string_view text);

// Writes the four symbols of a value below 36^4.
void put_tile(char* out, std::uint32_t value);

// The value of four bytes known to be symbols.
std::uint32_t tile_value(const char* four);

// True when every byte is a symbol. Written without early exit, branches or tables, so that it
// runs vectorised over texts tens of megabytes long.
bool all_symbols(std::string_view text);

// Writes the tiles of `pairs` byte pairs: 4 * pairs symbols from 2 * pairs bytes.
void encode_tile_pairs(const unsigned char* in, char* out, std::size_t pairs);

// Reads `pairs` tiles of four bytes into two bytes each: the low 16 bits of each tile's value,
// high byte first. False when any byte read is not a symbol; `out` then holds unspecified bytes.
// `out` may be `in` itself: each tile is read before the bytes it becomes are written.
bool decode_tile_pairs(const char* in, unsigned char* out, std::size_t pairs);

// The same as plain loops, for comparison with the vector forms.
void encode_tile_pairs_plain(const unsigned char* in, char* out, std::size_t pairs);
bool decode_tile_pairs_plain(const char* in, unsigned char* out, std::size_t pairs);

}  // namespace tarn
