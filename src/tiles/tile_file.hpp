// Tile files and the pack cache.
//
// Packing a file writes its dense tiles text and a line feed; the text is kept in a
// content-addressed cache folder, the project folder's out/tile_cache (key:
// FNV-1a 64 of the bytes and their size), so packing the same bytes again does not compress them
// again. A cache entry is used only once it is proved to hold the input: it must decode to exactly
// the input's bytes (far cheaper than compressing them again), so a damaged entry or a key
// collision is packed afresh rather than copied out; entries are replaced by renaming a finished
// file over them, so a concurrent reader never sees half of one. Something other than a file in
// an entry's place (a folder, a FIFO) is a miss that the pack writes around, never into. Files
// are at most max_plain_len bytes long (tiles texts max_tiles_text_len of that): a longer file, a
// device that never ends or a failed allocation is a read error, never a crash. A file made from
// another (a tiles file, a cache entry, an unpacked file) grants no one more than its source
// does. Relative paths resolve under the context's project folder, never under the working
// folder, and a pack that compresses does so at the context's TARN_GZIP level.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/context.hpp"

namespace tarn {

namespace fs = std::filesystem;

struct PackStats {
    std::string key;                // cache key of the input
    std::uint64_t plain_bytes = 0;  // input size
    std::uint64_t tile_bytes = 0;   // tiles file size (text + line feed)
    std::uint64_t n_tiles = 0;
    double save_pct = 0;  // (1 - tile_bytes / plain_bytes) * 100; 0 for an empty input
    bool hit = false;     // the text came from the cache
};

// The cache key of some bytes: 16 hex digits of FNV-1a 64, "_", the size in decimal.
std::string cache_key(std::string_view bytes);

// Packs a file into a tiles file through the context's pack cache (its tile_cache_dir) and
// writes the pack line to `show`, or to the context's `out`.
std::expected<PackStats, std::string> pack_file(const Context& ctx, std::string_view in,
                                                std::string_view out);
std::expected<PackStats, std::string> pack_file(const Context& ctx, std::string_view in,
                                                std::string_view out, const OutputSink& show);

// Unpacks a tiles file (either layout) into the bytes it holds.
std::expected<void, std::string> unpack_file(const Context& ctx, std::string_view tiles,
                                             std::string_view out);

// Succeeds when the two files hold the same bytes, compared in pieces as they are read.
std::expected<void, std::string> same_file(const Context& ctx, std::string_view left,
                                           std::string_view right);

// The number of *.tiles entries in a cache folder (0 when it cannot be listed).
std::uint64_t cache_count(const fs::path& cache);

// Removes the *.tiles entries of a cache folder and returns how many were removed.
std::expected<std::uint64_t, std::string> cache_clear(const fs::path& cache);

}  // namespace tarn
