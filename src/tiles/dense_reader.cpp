/*
 * Decodes a dense tiles text that arrives in pieces cut at arbitrary places, writing the payload
 * straight into its final buffer. The loop in add picks a stage from how much is decoded: head,
 * two-byte tiles, a one-byte last tile, then white space. A group split between pieces waits in
 * partial_ until the next piece completes it. A refusal is permanent, and finish then yields
 * nothing.
 */
#include "tiles/dense_reader.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory.hpp"
#include "tiles/tile_kernels.hpp"
#include "tiles/tile_layout.hpp"

namespace tarn {

namespace {

// Adds up to `n` bytes of a group cut between pieces to `partial`; true once it is whole.
bool collect(std::array<char, DenseTilesReader::head_len>& partial, std::size_t& partial_len,
             std::size_t n, std::string_view& piece) {
    std::size_t take = std::min(n - partial_len, piece.size());
    std::memcpy(partial.data() + partial_len, piece.data(), take);
    partial_len += take;
    piece.remove_prefix(take);
    return partial_len == n;
}

}  // namespace

bool DenseTilesReader::add(std::string_view piece) {
    while (!refused_ && !piece.empty()) {
        if (!have_head_) {
            refused_ = !take_head(piece);
        } else if (len_ + 1 < want_) {
            refused_ = !take_tiles(piece);
        } else if (len_ < want_) {
            refused_ = !take_last_tile(piece);
        } else {
            refused_ = !take_space(piece);
            // take_space gets its own view and consumes nothing, so without this break the loop
            // would not end.
            break;
        }
    }
    return !refused_;
}

std::optional<std::string> DenseTilesReader::finish() {
    // A text that stops inside the head, before the claimed length or within a tile gives no
    // result.
    if (refused_ || !have_head_ || len_ != want_ || partial_len_ != 0) return std::nullopt;
    payload_.resize(len_);
    return std::move(payload_);
}

bool DenseTilesReader::take_head(std::string_view& piece) {
    static_assert(head_len == min_dense_len);
    if (!collect(partial_, partial_len_, min_dense_len, piece)) return true;
    partial_len_ = 0;
    std::string_view head(partial_.data(), min_dense_len);
    if (!all_symbols(head) || tile_value(head.data()) != dense_version) return false;
    want_ = payload_len(tile_value(head.data() + dense_tile_len),
                        tile_value(head.data() + 2 * dense_tile_len));
    // A claim the text cannot hold gets no memory; reading it whole yields the message.
    std::size_t tiles = text_len_ / dense_tile_len;
    // A 20-symbol text has 5 tiles, 2 of them after the head, so a claim above 4 bytes is refused.
    if (want_ > 2 * (tiles > head_tiles ? tiles - head_tiles : 0)) return false;
    have_head_ = true;
    // Zeroed: the payload fills piece by piece as the text is read.
    return want_ == 0 || allocate_zeroed(payload_, want_);
}

bool DenseTilesReader::take_tiles(std::string_view& piece) {
    auto* out = reinterpret_cast<unsigned char*>(payload_.data());
    if (partial_len_ > 0) {
        if (!collect(partial_, partial_len_, dense_tile_len, piece)) return true;
        partial_len_ = 0;
        if (!decode_tile_pairs(partial_.data(), out + len_, 1)) return false;
        len_ += 2;
        return true;
    }
    // The second bound keeps decoding inside the payload when white space or the last tile
    // follows.
    std::size_t pairs = std::min(piece.size() / dense_tile_len, (want_ - len_) / 2);
    if (!decode_tile_pairs(piece.data(), out + len_, pairs)) return false;
    len_ += 2 * pairs;
    piece.remove_prefix(dense_tile_len * pairs);
    // Fewer than four symbols are left of an unfinished pair tile; keeping them also empties the
    // piece, which lets add move on.
    if (len_ + 1 < want_ && piece.size() < dense_tile_len) {
        collect(partial_, partial_len_, dense_tile_len, piece);
    }
    return true;
}

// An odd payload ends with a tile that stands for one byte.
bool DenseTilesReader::take_last_tile(std::string_view& piece) {
    if (!collect(partial_, partial_len_, dense_tile_len, piece)) return true;
    partial_len_ = 0;
    std::string_view tile(partial_.data(), dense_tile_len);
    if (!all_symbols(tile)) return false;
    payload_[len_++] = static_cast<char>(tile_value(tile.data()));
    return true;
}

bool DenseTilesReader::take_space(std::string_view piece) {
    return std::ranges::all_of(piece, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace tarn
