// The dense layout (version 2), the one this program writes: 4-symbol tiles with nothing
// between them, 4 × (3 + ceil(n / 2)) symbols for an n-byte payload.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tiles/tile_layout.hpp"

namespace tarn {

// The length of the dense text of an n-byte payload.
std::size_t dense_text_len(std::size_t n);

// Writes the dense text of a payload (dense_text_len of its size) at `out`.
void put_dense_text(std::string_view payload, char* out);

// The payload a dense text spells, rebuilt in `payload`. The text is trimmed, at least
// min_dense_len long and free of white space; `only_symbols` says whether every byte of it is a
// symbol (the caller has found out already).
std::expected<std::string_view, std::string> dense_payload(std::string_view text, bool only_symbols,
                                                           PayloadBuffer& payload);

}  // namespace tarn
