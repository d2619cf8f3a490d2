#include "tiles/tile_kernels.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARN_TILE_SSE2 1
#else
#define TARN_TILE_SSE2 0
#endif

namespace tarn {

namespace {

constexpr std::uint32_t base = 36;
constexpr std::size_t tile_len = 4;
constexpr std::uint64_t max_tile_value = 0xFFFFFFFF;

// The two symbols of every value below 36^2, so writing a tile takes two lookups.
constexpr std::array<char, 2 * base* base> symbol_pairs = [] {
    std::array<char, 2 * base * base> table{};
    for (std::uint32_t v = 0; v < base * base; ++v) {
        table[2 * v] = tile_alphabet[v / base];
        table[2 * v + 1] = tile_alphabet[v % base];
    }
    return table;
}();

// The character at byte i, for messages: a byte that does not start valid UTF-8 shows as U+FFFD.
char32_t char_at(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return b;
    return decode_utf8(text.substr(i, 4)).front();
}

#if TARN_TILE_SSE2

// Symbols a-z are 'a' + d and 0-9 are '0' + d - 26 = d + 22; between them lie 75 code points.
constexpr char letter_offset = 'a';
constexpr char letters_to_digits = 'a' - ('0' - 26);

// Digits (0 to 35, one per byte) to symbols.
__m128i symbols_of(__m128i digits) {
    __m128i is_digit = _mm_cmpgt_epi8(digits, _mm_set1_epi8(25));
    __m128i offset = _mm_sub_epi8(_mm_set1_epi8(letter_offset),
                                  _mm_and_si128(is_digit, _mm_set1_epi8(letters_to_digits)));
    return _mm_add_epi8(digits, offset);
}

// The tiles of eight byte pairs: 16 bytes in, 32 symbols out. Division by 1296 and by 36 is a
// high multiply by a rounded-up reciprocal, exact for every 16-bit value (the tests try them all).
void encode_eight(const unsigned char* in, char* out) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i value = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // high byte first
    // v / 1296 = (v / 16) / 81, and 12946 = 2^20 / 81 rounded up is close enough for 12 bits.
    __m128i high =
        _mm_srli_epi16(_mm_mulhi_epu16(_mm_srli_epi16(value, 4), _mm_set1_epi16(12946)), 4);
    __m128i low = _mm_sub_epi16(value, _mm_mullo_epi16(high, _mm_set1_epi16(1296)));
    __m128i d0 = _mm_mulhi_epu16(high, _mm_set1_epi16(1821));  // / 36
    __m128i d1 = _mm_sub_epi16(high, _mm_mullo_epi16(d0, _mm_set1_epi16(36)));
    __m128i d2 = _mm_mulhi_epu16(low, _mm_set1_epi16(1821));
    __m128i d3 = _mm_sub_epi16(low, _mm_mullo_epi16(d2, _mm_set1_epi16(36)));
    __m128i first = _mm_or_si128(d0, _mm_slli_epi16(d1, 8));
    __m128i second = _mm_or_si128(d2, _mm_slli_epi16(d3, 8));
    __m128i tiles_lo = symbols_of(_mm_unpacklo_epi16(first, second));
    __m128i tiles_hi = symbols_of(_mm_unpackhi_epi16(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tiles_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), tiles_hi);
}

// Bytes in [lo, hi], as all-ones bytes (signed compares: bytes from 0x80 are never inside).
__m128i in_range(__m128i c, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

// The values of four tiles (16 symbols), one per 32-bit lane; `bad` collects non-symbols.
__m128i four_values(const char* in, __m128i& bad) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i letter = in_range(c, 'a', 'z');
    __m128i symbol = _mm_or_si128(letter, in_range(c, '0', '9'));
    bad = _mm_or_si128(bad, _mm_andnot_si128(symbol, _mm_set1_epi8(-1)));
    __m128i offset = _mm_sub_epi8(_mm_set1_epi8(letter_offset),
                                  _mm_andnot_si128(letter, _mm_set1_epi8(letters_to_digits)));
    __m128i digits = _mm_sub_epi8(c, offset);
    // Symbol pairs to 0..1295, then pairs of those to the tile value.
    __m128i pair = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(36)),
        _mm_srli_epi16(digits, 8));
    return _mm_madd_epi16(pair, _mm_set1_epi32(1 << 16 | 1296));
}

// The low 16 bits of each lane, sign-extended so that a saturating pack keeps them exactly.
__m128i low_halves(__m128i values) { return _mm_srai_epi32(_mm_slli_epi32(values, 16), 16); }

// Eight tiles (32 symbols) to 16 payload bytes; `bad` collects non-symbols.
void decode_eight(const char* in, unsigned char* out, __m128i& bad) {
    __m128i a = low_halves(four_values(in, bad));
    __m128i b = low_halves(four_values(in + 16, bad));
    __m128i halves = _mm_packs_epi32(a, b);
    __m128i bytes = _mm_or_si128(_mm_slli_epi16(halves, 8), _mm_srli_epi16(halves, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

#endif

}  // namespace

std::string tile4(std::uint32_t value) {
    std::string out(tile_len, 'a');
    std::uint32_t v = value;
    for (std::size_t i = tile_len; i-- > 0; v /= base) out[i] = tile_alphabet[v % base];
    return out;
}

std::expected<std::uint32_t, std::string> untile(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t symbol = tile_symbol_values[static_cast<unsigned char>(text[i])];
        if (symbol == not_a_symbol) {
            return std::unexpected("bad tile char " + debug_quote_char(char_at(text, i)));
        }
        value = value * base + symbol;
        if (value > max_tile_value) return std::unexpected(std::string("tile overflow"));
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t tile_value(const char* four) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < tile_len; ++i) {
        value = value * base + tile_symbol_values[static_cast<unsigned char>(four[i])];
    }
    return value;
}

bool all_symbols(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char bad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char letter = static_cast<unsigned char>(p[i] - 'a') < 26;
        unsigned char digit = static_cast<unsigned char>(p[i] - '0') < 10;
        bad |= (letter | digit) ^ 1;
    }
    return bad == 0;
}

void put_tile(char* out, std::uint32_t value) {
    std::memcpy(out, &symbol_pairs[2 * (value / (base * base))], 2);
    std::memcpy(out + 2, &symbol_pairs[2 * (value % (base * base))], 2);
}

void encode_tile_pairs_plain(const unsigned char* in, char* out, std::size_t pairs) {
    for (std::size_t i = 0; i < pairs; ++i) {
        put_tile(out + 4 * i, std::uint32_t{in[2 * i]} << 8 | in[2 * i + 1]);
    }
}

bool decode_tile_pairs_plain(const char* in, unsigned char* out, std::size_t pairs) {
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t digit = tile_symbol_values[static_cast<unsigned char>(in[4 * i + k])];
            bad |= digit & 0x80;
            value = value * base + digit;
        }
        out[2 * i] = static_cast<unsigned char>(value >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(value);
    }
    return bad == 0;
}

void encode_tile_pairs(const unsigned char* in, char* out, std::size_t pairs) {
    std::size_t i = 0;
#if TARN_TILE_SSE2
    for (; i + 8 <= pairs; i += 8) encode_eight(in + 2 * i, out + 4 * i);
#endif
    encode_tile_pairs_plain(in + 2 * i, out + 4 * i, pairs - i);
}

bool decode_tile_pairs(const char* in, unsigned char* out, std::size_t pairs) {
    std::size_t i = 0;
    bool ok = true;
#if TARN_TILE_SSE2
    __m128i bad = _mm_setzero_si128();
    for (; i + 8 <= pairs; i += 8) decode_eight(in + 4 * i, out + 2 * i, bad);
    ok = _mm_movemask_epi8(bad) == 0;
#endif
    return decode_tile_pairs_plain(in + 4 * i, out + 2 * i, pairs - i) && ok;
}

}  // namespace tarn
