#include "tiles/dense_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "tiles/tile_kernels.hpp"

namespace tarn {

namespace {

// The error of the first group that is not four symbols (the text has one).
std::string group_error(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += dense_tile_len) {
        std::string_view group = text.substr(at, dense_tile_len);
        if (all_symbols(group)) continue;
        std::string utf8_error = utf8_error_text(group);
        if (!utf8_error.empty()) return "v2 utf8: " + utf8_error;
        return untile(group).error();
    }
    return "bad tile char";  // not reached: the caller found a byte that is not a symbol
}

}  // namespace

std::size_t dense_text_len(std::size_t n) { return dense_tile_len * (head_tiles + (n + 1) / 2); }

void put_dense_text(std::string_view payload, char* out) {
    std::size_t n = payload.size();
    put_tile(out, dense_version);
    put_tile(out + dense_tile_len, static_cast<std::uint32_t>(n >> 16));
    put_tile(out + 2 * dense_tile_len, static_cast<std::uint32_t>(n & 0xFFFF));
    out += min_dense_len;
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    std::size_t pairs = n / 2;
    encode_tile_pairs(p, out, pairs);
    if (n % 2 == 1) put_tile(out + dense_tile_len * pairs, p[n - 1]);
}

std::expected<std::string_view, std::string> dense_payload(std::string_view text, bool only_symbols,
                                                           PayloadBuffer& payload) {
    if (text.size() % dense_tile_len != 0) {
        return std::unexpected(fmt::format("v2 tiles len {} not multiple of 4", text.size()));
    }
    if (!only_symbols) return std::unexpected(group_error(text));
    const char* groups = text.data();
    std::size_t n_groups = text.size() / dense_tile_len;
    std::uint32_t version = tile_value(groups);
    if (version != dense_version) {
        return std::unexpected(fmt::format("bad tile version {}", version));
    }
    std::uint32_t want =
        payload_len(tile_value(groups + dense_tile_len), tile_value(groups + 2 * dense_tile_len));

    // Only what the tiles can hold is allocated, whatever the length tiles claim.
    std::size_t pairs = std::min<std::size_t>(want / 2, n_groups - head_tiles);
    bool odd_tail = want % 2 == 1 && n_groups - head_tiles > pairs;
    std::size_t len = 2 * pairs + (odd_tail ? 1 : 0);
    if (!payload.make_room(len)) return std::unexpected(std::string("unpack tiles: out of memory"));
    const char* in = groups + min_dense_len;
    char* out = payload.data();
    // Every byte is a symbol (checked above), so the decoder's verdict adds nothing.
    decode_tile_pairs(in, reinterpret_cast<unsigned char*>(out), pairs);
    if (odd_tail) out[2 * pairs] = static_cast<char>(tile_value(in + dense_tile_len * pairs));
    if (len != want) {
        return std::unexpected(fmt::format("v2 tile payload len {} want {}", len, want));
    }
    return std::string_view(out, len);
}

}  // namespace tarn
