#include "tiles/tile.hpp"

#include <fmt/format.h>

#include "base/memory.hpp"
#include "base/text.hpp"
#include "tiles/dense_layout.hpp"
#include "tiles/spaced_layout.hpp"
#include "tiles/tile_layout.hpp"

namespace tarn {

namespace {

// The gzip member of the bytes, refused when its length cannot be written in the head tiles.
std::expected<std::string, std::string> payload_of(std::string_view bytes, int level) {
    auto payload = gzip_bytes(bytes, level);
    if (payload && payload->size() > max_payload_len) {
        return std::unexpected(std::string("html gzip too large"));
    }
    return payload;
}

// The dense text of a payload in a buffer of its own, with room for a line feed after it.
std::expected<std::string, std::string> dense_text_of(std::string_view payload) {
    std::string text;
    bool made =
        allocate_and_fill(text, dense_text_len(payload.size()), 1, [&](char* out, std::size_t n) {
            put_dense_text(payload, out);
            return n;
        });
    if (!made) return std::unexpected(std::string("gzip: out of memory"));
    return text;
}

std::expected<std::string, std::string> unpack_tiles(std::string_view text, PayloadBuffer& buffer,
                                                     std::size_t max_len) {
    std::string_view trimmed = trim_space(text);
    if (trimmed.empty()) return std::unexpected(std::string("tiles empty"));
    // Symbols alone settle the layout in one pass, as is usual for a text this program wrote.
    bool only_symbols = trimmed.size() >= min_dense_len && all_symbols(trimmed);
    bool spaced = !only_symbols && (trimmed.size() < min_dense_len || has_space(trimmed));
    auto payload =
        spaced ? spaced_payload(trimmed, buffer) : dense_payload(trimmed, only_symbols, buffer);
    if (!payload) return std::unexpected(payload.error());
    return gunzip_bytes(*payload, max_len);
}

}  // namespace

std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes, int level) {
    auto payload = payload_of(bytes, level);
    if (!payload) return std::unexpected(payload.error());
    return dense_text_of(*payload);
}

std::expected<std::string, std::string> pack_html_bytes_v2_in_place(std::string& bytes, int level) {
    auto payload = payload_of(bytes, level);
    if (!payload) return std::unexpected(payload.error());
    std::size_t len = dense_text_len(payload->size());
    if (bytes.capacity() <= len) {
        // The bytes are done with: the text's buffer takes their memory, not a place beside them.
        std::string().swap(bytes);
        return dense_text_of(*payload);
    }
    // The bytes' pages are already in memory; a fresh buffer would have to be faulted in.
    std::string text = std::move(bytes);
    text.resize_and_overwrite(len, [&](char* out, std::size_t n) {
        put_dense_text(*payload, out);
        return n;
    });
    return text;
}

std::expected<std::string, std::string> unpack_html_tiles(std::string_view text,
                                                          std::size_t max_len) {
    PayloadBuffer payload(nullptr);
    return unpack_tiles(text, payload, max_len);
}

std::expected<std::string, std::string> unpack_html_tiles_in_place(std::string& text,
                                                                   std::size_t max_len) {
    PayloadBuffer payload(&text);
    return unpack_tiles(text, payload, max_len);
}

std::uint64_t count_tiles(std::string_view text) {
    if (!has_space(text)) return text.size() / dense_tile_len;
    return count_words(text);
}

}  // namespace tarn
