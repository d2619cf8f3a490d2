// Fuzz target: a tiles file's text through the decoder, both layouts.
//
// It takes the text the way unpack_file takes a tiles file: bytes that are not UTF-8 make the
// file unreadable and never reach the decoder. Text with white space inside (or shorter than 12
// bytes) is read as the spaced layout, the rest as the dense one, so the fuzzer reaches both
// from the seeds of each. The decoder that reuses the text's buffer must agree with the one that
// does not, and whatever decodes is packed again, must unpack to the same bytes, and must not
// unpack under a limit one byte short of them (the proof a cache hit rests on). The streaming
// reader of plain dense files, fed the text in uneven pieces, must either refuse it or rebuild
// a payload that gunzips to exactly what the whole-text decoder gives, failure for failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "tiles/dense_reader.hpp"
#include "tiles/tile.hpp"

namespace {

// Packing is the slow half; a round trip of larger outputs teaches nothing new.
constexpr std::size_t max_round_trip_bytes = 1 << 16;

// The streaming reader's payload, the text handed over in pieces whose lengths the text's own
// bytes choose (1 to 16), so that cuts land everywhere inside tiles and head.
std::optional<std::string> read_in_pieces(std::string_view text) {
    tarn::DenseTilesReader reader(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1 + static_cast<unsigned char>(text[at]) % 16;
        if (!reader.add(text.substr(at, len))) return std::nullopt;
        at += len;
    }
    return reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tarn::is_valid_utf8(text)) return 0;

    auto bytes = tarn::unpack_html_tiles(text);
    std::string buffer(text);
    auto in_place = tarn::unpack_html_tiles_in_place(buffer);
    if (bytes != in_place) __builtin_trap();
    (void)tarn::count_tiles(text);
    if (auto payload = read_in_pieces(text)) {
        if (tarn::gunzip_bytes(*payload, tarn::max_plain_len) != bytes) __builtin_trap();
    }

    if (!bytes || bytes->size() > max_round_trip_bytes) return 0;
    auto packed = tarn::pack_html_bytes_v2(*bytes, 1);
    if (!packed) __builtin_trap();
    auto again = tarn::unpack_html_tiles(*packed);
    if (!again || *again != *bytes) __builtin_trap();
    if (!bytes->empty() && tarn::unpack_html_tiles(*packed, bytes->size() - 1)) __builtin_trap();
    return 0;
}
