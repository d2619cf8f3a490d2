// Where a piece of a byte stream may be cut without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarn {

// How many bytes at the end of a piece start a character that the piece does not finish (0 to
// 3): the bytes to hold back until the next piece comes. A byte no character starts with
// (0xF8 to 0xFF) is never held back.
std::size_t unfinished_tail(std::string_view bytes);

}  // namespace tarn
