// The spaced layout (version 1), which natively built programs write: tiles of at least four
// symbols, separated by white space (Unicode white space, in runs).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tiles/tile_layout.hpp"

namespace tarn {

// True when the text holds a white-space character, which makes it a spaced text.
bool has_space(std::string_view text);

// The number of white-space-separated words of a text.
std::uint64_t count_words(std::string_view text);

// The payload a spaced text spells, rebuilt in `payload`. The text is trimmed and not empty.
std::expected<std::string_view, std::string> spaced_payload(std::string_view text,
                                                            PayloadBuffer& payload);

}  // namespace tarn
