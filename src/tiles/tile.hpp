// The tile codec: a file as gzip bytes written as base-36 text.
//
// The payload (one gzip member holding the whole file) is written two bytes per tile after a
// version tile and the payload length. This program writes the dense layout (version 2: 4-symbol
// tiles, no separators) and reads both it and the spaced layout (version 1: tiles of at least 4
// symbols separated by white space) that natively built programs write. Everything is held in
// memory; buffers are sized exactly once, and a text's claimed payload length is trusted only
// as far as its tiles can hold it. The single tile (tile4, untile) lives with the kernels, the
// gzip step (gunzip_bytes and the level rule) in its own module; both come with this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tiles/gzip.hpp"
#include "tiles/tile_kernels.hpp"

namespace tarn {

// The largest file the tile layer packs or unpacks. Files are held in memory whole, with their
// gzip payload and their text (twice the payload) beside them: up to about four times the file
// at once. 1 GiB keeps that within an ordinary machine's memory and is far beyond any page,
// mail or report this program packs; anything larger is far more likely a device, a sparse or
// runaway file, or hostile input, and is refused before it is read or allocated.
inline constexpr std::uint64_t max_plain_len = std::uint64_t{1} << 30;

// The most payload that a file of `plain_len` bytes can need: stored deflate blocks add a few
// bytes a block (well under 1 % with libdeflate or zlib) and a gzip header may carry a name or
// a comment. An eighth and 64 KiB more leave room for any sensible encoder.
inline constexpr std::uint64_t max_payload_for(std::uint64_t plain_len) {
    return plain_len + plain_len / 8 + 64 * 1024;
}

// The longest tiles text that can hold a file of `plain_len` bytes: that payload as spaced tiles
// of four symbols and a separator (the dense layout needs less), and 64 KiB of white space
// around it. A longer text cannot be the tiles of such a file.
inline constexpr std::uint64_t max_tiles_text_len(std::uint64_t plain_len) {
    return 5 * (3 + (max_payload_for(plain_len) + 1) / 2) + 64 * 1024;
}

// The dense text of a file's bytes (without a line feed), compressed at `level` (0 to 9; others
// are clamped; gzip_level_from turns a TARN_GZIP value into one). The text has room for one
// more byte, so a caller can add the line feed without a copy.
std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes, int level);

// The same, writing the text into the bytes' own buffer when it has room (large inputs
// compress, and their memory is already paged in); the bytes are left unspecified.
std::expected<std::string, std::string> pack_html_bytes_v2_in_place(std::string& bytes, int level);

// The bytes of a packed file, from a dense or spaced text (surrounding white space allowed).
// Files longer than `max_len` are refused by the gzip step before they are inflated.
std::expected<std::string, std::string> unpack_html_tiles(std::string_view text,
                                                          std::size_t max_len = max_plain_len);

// The same, rebuilding the payload in the text's own buffer (the text is left garbled).
std::expected<std::string, std::string> unpack_html_tiles_in_place(
    std::string& text, std::size_t max_len = max_plain_len);

// The number of tiles in a text: its length / 4 without white space (dense), else its words.
std::uint64_t count_tiles(std::string_view text);

}  // namespace tarn
