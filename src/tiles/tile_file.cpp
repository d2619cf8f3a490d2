#include "tiles/tile_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "tiles/dense_reader.hpp"
#include "tiles/digesting_read.hpp"
#include "tiles/fnv.hpp"
#include "tiles/tile.hpp"

namespace tarn {

namespace {

constexpr std::string_view entry_suffix = "_v2.tiles";
constexpr std::string_view tiles_extension = ".tiles";
// Tiles files are read through a buffer this long: it stays in the core's cache while decoded.
constexpr std::size_t plain_read_piece_len = 256 * 1024;
// What read_text_file reports for bytes that are not UTF-8.
constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// The text of a cache entry without its trailing white space.
std::string_view without_trailing_space(std::string_view entry) {
    std::string_view trimmed = trim_space(entry);
    if (trimmed.empty()) return {};
    return entry.substr(0,
                        static_cast<std::size_t>(trimmed.data() - entry.data()) + trimmed.size());
}

// The whole file, of at most `max_len` bytes, also handed in pieces to `digest` when one is
// given. A regular file's size is checked before anything is allocated; anything else (a
// device, a pipe) is read only up to the limit. Running out of memory is a read error like any
// other.
std::expected<std::string, std::string> read_bounded(
    const fs::path& path, std::uint64_t max_len,
    const std::function<void(std::string_view)>& digest = {}) {
    struct stat st {};
    // A path that cannot be looked at, or a folder, is left to the reader for its message.
    bool known = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    try {
        // Only a regular file of known size is digested while it is read.
        if (!digest || (known && !S_ISREG(st.st_mode))) {
            auto data = read_file(path, max_len);
            if (data && digest) digest(*data);
            return data;
        }
        if (known && static_cast<std::uint64_t>(st.st_size) > max_len) {
            return std::unexpected(errno_text(EFBIG));
        }
        auto data = read_file_digesting(path, digest);
        if (data && data->size() > max_len) return std::unexpected(errno_text(EFBIG));  // grew
        return data;
    } catch (const std::bad_alloc&) {
        return std::unexpected(errno_text(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(errno_text(ENOMEM));
    }
}

// The cache entry for these bytes, when one exists and is proved to hold them: it decodes to
// exactly these bytes. A guess from its head or trailer would take an entry damaged in the
// middle, or the tiles of other bytes whose key collides, for a hit, and copy it out. Anything
// else, including a file too long to be the tiles of these bytes, is no entry (a miss, which
// replaces it).
std::expected<std::optional<std::string>, std::string> proved_entry(const fs::path& entry,
                                                                    std::string_view bytes) {
    const std::uint64_t max_len = max_tiles_text_len(bytes.size());
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_len) {
        return std::nullopt;
    }
    auto data = read_bounded(entry, max_len);
    if (!data) {
        return std::unexpected(fmt::format("read cache {}: {}", entry.string(), data.error()));
    }
    auto decoded = unpack_html_tiles(*data, bytes.size());
    if (!decoded || *decoded != bytes) return std::nullopt;
    return std::move(*data);
}

// The tiles file for a cache entry: its text without trailing white space, and a line feed.
std::string from_entry(std::string entry) {
    std::size_t text_len = without_trailing_space(entry).size();
    if (entry.size() == text_len + 1 && entry.back() == '\n') return entry;
    entry.resize(text_len);
    entry.push_back('\n');
    return entry;
}

// Packs the input (giving up its buffer) and stores the text as the cache entry.
std::expected<std::string, std::string> pack_and_store(const fs::path& cache, const fs::path& entry,
                                                       std::string& input) {
    auto tiles = pack_html_bytes_v2_in_place(input);
    if (!tiles) return std::unexpected(tiles.error());
    tiles->push_back('\n');  // the codec left room for it
    if (auto made = make_dirs(cache); !made) {
        return std::unexpected(fmt::format("mkdir cache: {}", made.error()));
    }
    // An entry's name is ours (a content hash in our own folder), so anything else found there,
    // a symbolic link above all, is set aside rather than written through: a link planted in the
    // cache must not make a pack rewrite the file it points at, or write into a device.
    if (std::error_code ec; fs::is_symlink(entry, ec)) fs::remove(entry, ec);
    // Other processes may be reading the entry: they see the old text or the new, never half.
    if (auto written = replace_file(entry, *tiles); !written) {
        return std::unexpected(fmt::format("write cache {}: {}", entry.string(), written.error()));
    }
    return tiles;
}

std::expected<void, std::string> write_output(const fs::path& path, std::string_view bytes) {
    if (auto named = check_file_name(path); !named) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), named.error()));
    }
    if (auto made = make_parent_dirs(path); !made) {
        return std::unexpected(fmt::format("mkdir: {}", made.error()));
    }
    if (auto written = write_file(path, bytes); !written) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), written.error()));
    }
    return {};
}

// The input of a pack and its hash, summed while it is read.
struct PackInput {
    std::string bytes;
    std::uint64_t hash = fnv_offset_basis;
};

std::expected<PackInput, std::string> read_pack_input(const fs::path& path) {
    PackInput input;
    auto bytes = read_bounded(path, max_plain_len, [&](std::string_view piece) {
        input.hash = fnv1a64(piece, input.hash);
    });
    if (!bytes) return std::unexpected(fmt::format("read {}: {}", path.string(), bytes.error()));
    input.bytes = std::move(*bytes);
    return input;
}

std::string key_of(std::uint64_t hash, std::size_t len) {
    return fmt::format("{:016x}_{}", hash, len);
}

std::expected<std::string, std::string> read_input(const fs::path& path) {
    auto data = read_bounded(path, max_plain_len);
    if (!data) return std::unexpected(fmt::format("read {}: {}", path.string(), data.error()));
    return data;
}

// Tiles texts are ASCII: one vectorised pass usually settles that they are UTF-8.
bool is_ascii(std::string_view bytes) {
    unsigned char high = 0;
    for (char c : bytes) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

bool is_tiles_entry(const fs::path& path) { return path.extension() == tiles_extension; }

// A temporary file that a pack killed while storing its entry left behind.
bool is_stale_temporary(const fs::path& path) {
    return is_temporary_name(path.filename().native());
}

}  // namespace

std::string cache_key(std::string_view bytes) { return key_of(fnv1a64(bytes), bytes.size()); }

std::expected<PackStats, std::string> pack_file(std::string_view in, std::string_view out,
                                                const fs::path& cache, const OutputSink& show) {
    fs::path in_path = resolve_path(in);
    fs::path out_path = resolve_path(out);
    auto input = read_pack_input(in_path);
    if (!input) return std::unexpected(input.error());

    PackStats stats;
    stats.plain_bytes = input->bytes.size();
    stats.key = key_of(input->hash, stats.plain_bytes);
    fs::path entry = cache / (stats.key + std::string(entry_suffix));
    auto cached = proved_entry(entry, input->bytes);
    if (!cached) return std::unexpected(cached.error());
    stats.hit = cached->has_value();
    auto tiles =
        stats.hit ? from_entry(std::move(**cached)) : pack_and_store(cache, entry, input->bytes);
    if (!tiles) return std::unexpected(tiles.error());

    // A fresh text is dense: four symbols a tile. A cache entry may be either layout.
    std::string_view text = std::string_view(*tiles).substr(0, tiles->size() - 1);
    stats.n_tiles = stats.hit ? count_tiles(text) : text.size() / 4;
    stats.tile_bytes = tiles->size();
    stats.save_pct = save_pct(stats.plain_bytes, stats.tile_bytes);
    if (auto written = write_output(out_path, *tiles); !written) {
        return std::unexpected(written.error());
    }
    show(fmt::format("pack · plain={}B · tiles={}B · n={} · save≈{:.1f}% · cache={} · → {}\n",
                     stats.plain_bytes, stats.tile_bytes, stats.n_tiles, stats.save_pct,
                     stats.hit ? "HIT" : "MISS", out_path.string()));
    return stats;
}

// The payload of a tiles file in the plain dense form this program writes, decoded as the file
// is read, so that the text is never held whole; none for any other file, or when the file
// cannot be read, which reading it whole then sorts out with the exact message.
std::optional<std::string> read_plain_dense_payload(const fs::path& path) {
    DenseTilesReader reader;
    auto read = read_file_pieces(
        path, plain_read_piece_len,
        [&](std::size_t len) {
            reader.expect_len(len);
            return len <= max_tiles_text_len(max_plain_len);
        },
        [&](std::string_view piece) { return reader.add(piece); });
    if (!read || !*read) return std::nullopt;
    return reader.finish();
}

std::expected<void, std::string> unpack_file(std::string_view tiles, std::string_view out) {
    fs::path tiles_path = resolve_path(tiles);
    fs::path out_path = resolve_path(out);
    if (auto payload = read_plain_dense_payload(tiles_path)) {
        auto bytes = gunzip_bytes(*payload, max_plain_len);
        if (!bytes) return std::unexpected(bytes.error());
        return write_output(out_path, *bytes);
    }
    bool ascii = true;  // settled while the text is read: tiles texts are ASCII
    auto text = read_bounded(tiles_path, max_tiles_text_len(max_plain_len),
                             [&](std::string_view piece) { ascii = ascii && is_ascii(piece); });
    if (!text) {
        return std::unexpected(fmt::format("read {}: {}", tiles_path.string(), text.error()));
    }
    if (!ascii && !is_valid_utf8(*text)) {
        return std::unexpected(fmt::format("read {}: {}", tiles_path.string(), not_utf8_text));
    }
    auto bytes = unpack_html_tiles_in_place(*text);
    if (!bytes) return std::unexpected(bytes.error());
    return write_output(out_path, *bytes);
}

std::expected<void, std::string> same_file(std::string_view left, std::string_view right) {
    fs::path left_path = resolve_path(left);
    fs::path right_path = resolve_path(right);
    auto a = read_input(left_path);
    if (!a) return std::unexpected(a.error());
    auto b = read_input(right_path);
    if (!b) return std::unexpected(b.error());
    if (*a == *b) return {};
    return std::unexpected(fmt::format("same fail · {} ({}B) ≠ {} ({}B)", left_path.string(),
                                       a->size(), right_path.string(), b->size()));
}

std::uint64_t cache_count(const fs::path& cache) {
    std::error_code ec;
    fs::directory_iterator it(cache, ec);
    if (ec) return 0;
    std::uint64_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_tiles_entry(it->path())) ++count;
    }
    return count;
}

std::expected<std::uint64_t, std::string> cache_clear(const fs::path& cache) {
    if (!tarn::is_directory(cache)) return 0;
    std::error_code ec;
    fs::directory_iterator it(cache, ec);
    if (ec) return std::unexpected(fmt::format("read cache: {}", errno_text(ec.value())));
    std::uint64_t removed = 0;
    while (it != fs::directory_iterator()) {
        fs::path path = it->path();
        if (is_tiles_entry(path) || is_stale_temporary(path)) {
            bool gone = fs::remove(path, ec);
            if (ec) {
                return std::unexpected(
                    fmt::format("rm {}: {}", path.string(), errno_text(ec.value())));
            }
            if (gone && is_tiles_entry(path)) ++removed;  // temporaries are no entries
        }
        it.increment(ec);
        if (ec) return std::unexpected(fmt::format("cache entry: {}", errno_text(ec.value())));
    }
    return removed;
}

}  // namespace tarn
