// The tile codec: a file as gzip bytes written as base-36 text.
//
// A tile is a number written with the 36 symbols a-z0-9, most significant first. The payload
// (one gzip member holding the whole file) is written two bytes per tile after a version tile
// and the payload length. This program writes the dense layout (version 2: 4-symbol tiles, no
// separators) and reads both it and the spaced layout (version 1: tiles of at least 4 symbols
// separated by white space) that natively built programs write. Everything is held in memory;
// there is no streaming.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The 4-symbol tile of a value below 36^4 (used with values up to 65535).
std::string tile4(std::uint32_t value);

// The value a tile spells: "bad tile char {c}" or "tile overflow" on failure; "" is 0.
std::expected<std::uint32_t, std::string> untile(std::string_view text);

// The gzip level chosen by a TARN_GZIP value (none: the variable is unset or not UTF-8).
int gzip_level_from(std::optional<std::string_view> setting);

// The dense text of a file's bytes (without a line feed), compressed at the TARN_GZIP level.
std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes);

// The same at an explicit level (1 to 9).
std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes, int level);

// The bytes of a packed file, from a dense or spaced text (surrounding white space allowed).
std::expected<std::string, std::string> unpack_html_tiles(std::string_view text);

// The decompressed first gzip member of the payload; anything after it is ignored.
std::expected<std::string, std::string> gunzip_bytes(std::string_view payload);

}  // namespace tarn
