// What the two text layouts share: the head of version and length tiles, and where the payload
// they spell is rebuilt. Used by the layouts and the codec, not outside the tile layer.
//
// Both layouts write the same values: a version tile, the payload length n in a high and a low
// tile, then one tile per two payload bytes (high byte first) and, when n is odd, a last tile
// for the final byte alone. The dense layout (version 2) writes 4-symbol tiles with nothing
// between them; the spaced layout (version 1) tiles of at least 4 symbols separated by white
// space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/memory.hpp"

namespace tarn {

inline constexpr std::uint32_t dense_version = 2;
inline constexpr std::uint32_t spaced_version = 1;
inline constexpr std::size_t dense_tile_len = 4;
// Version, high and low tiles come before the payload.
inline constexpr std::size_t head_tiles = 3;
// Shorter texts cannot hold the three head tiles densely, so they are read as spaced text.
inline constexpr std::size_t min_dense_len = head_tiles * dense_tile_len;
// The payload length is written in two 16-bit tiles.
inline constexpr std::uint64_t max_payload_len = 0xFFFFFFFF;

// The payload length that a high and a low tile state.
inline std::uint32_t payload_len(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint32_t>((std::uint64_t{high} << 16 | low) & max_payload_len);
}

// Where a payload is rebuilt: a buffer of its own, or the front of the tiles text's own buffer
// when the caller gives the text up. The payload never overtakes the text it is read from
// (every payload byte comes from at least two bytes of text), so the latter is safe and saves
// the first touch of a fresh buffer.
class PayloadBuffer {
  public:
    explicit PayloadBuffer(std::string* text) : text_(text) {}
    // Room for `len` bytes; false when memory runs out.
    bool make_room(std::size_t len) {
        // Zeroed: the payload is filled a tile at a time, not by one call that could write it
        // inside the allocation.
        return text_ != nullptr || allocate_zeroed(own_, len);
    }
    char* data() { return text_ != nullptr ? text_->data() : own_.data(); }

  private:
    std::string* text_;
    std::string own_;
};

}  // namespace tarn
