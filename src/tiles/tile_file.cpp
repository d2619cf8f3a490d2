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
#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "tiles/dense_layout.hpp"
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
// Two files are compared through a buffer this long each.
constexpr std::size_t compare_piece_len = 1024 * 1024;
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

// The tiles file for a cache entry: its text without trailing white space, and a line feed.
std::string from_entry(std::string entry) {
    std::size_t text_len = without_trailing_space(entry).size();
    if (entry.size() == text_len + 1 && entry.back() == '\n') return entry;
    entry.resize(text_len);
    entry.push_back('\n');
    return entry;
}

// What lies in a cache entry's place.
struct Entry {
    // Something other than a file (a folder, a FIFO) holds the place: a miss that leaves it be.
    bool in_the_way = false;
    // An entry proved to hold the input, in the plain dense form this program writes: the
    // file, open, whose first text_len bytes are the tiles text, copied out from it.
    UniqueFd file;
    std::size_t text_len = 0;
    // An entry proved to hold the input, in another form: its tiles text and a line feed.
    std::optional<std::string> text;

    bool proved() const { return file.valid() || text.has_value(); }
};

// A cache entry in another form than the plain dense one, read whole and proved as the codec
// reads it.
std::expected<std::optional<std::string>, std::string> proved_whole_entry(const fs::path& path,
                                                                          std::string_view bytes) {
    auto data = read_bounded(path, max_tiles_text_len(bytes.size()));
    if (!data) {
        return std::unexpected(fmt::format("read cache {}: {}", path.string(), data.error()));
    }
    auto decoded = unpack_html_tiles(*data, bytes.size());
    if (!decoded || *decoded != bytes) return std::nullopt;
    return from_entry(std::move(*data));
}

// The cache entry for these bytes, when one exists and is proved to hold them: it decodes to
// exactly these bytes. A guess from its head or trailer would take an entry damaged in the
// middle, or the tiles of other bytes whose key collides, for a hit, and copy it out. Anything
// else, including a file too long to be the tiles of these bytes, is no entry (a miss, which
// replaces it). An entry in the plain dense form is proved as it is read, its payload inflated
// in pieces against the bytes: neither its text nor a second copy of the bytes is held.
std::expected<Entry, std::string> find_entry(const fs::path& path, std::string_view bytes) {
    Entry entry;
    const std::uint64_t max_len = max_tiles_text_len(bytes.size());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        entry.in_the_way = true;
        return entry;
    }
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_len) {
        return entry;
    }
    auto read_error = [&](const std::string& err) {
        return std::unexpected(fmt::format("read cache {}: {}", path.string(), err));
    };
    UniqueFd fd = open_for_reading(path.c_str());
    auto len = opened_file_len(fd);
    if (!len) return read_error(len.error());
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || *len > max_len) return entry;
    DenseTilesReader reader(*len);
    std::string buffer(plain_read_piece_len, '\0');
    bool plain = true;
    while (plain) {
        auto n = read_up_to(fd, buffer.data(), buffer.size());
        if (!n) return read_error(n.error());
        if (*n == 0) break;
        plain = reader.add(std::string_view(buffer).substr(0, *n));
    }
    std::optional<std::string> payload = plain ? reader.finish() : std::nullopt;
    if (!payload) {
        auto whole = proved_whole_entry(path, bytes);
        if (!whole) return std::unexpected(whole.error());
        entry.text = std::move(*whole);
        return entry;
    }
    if (!gunzip_matches(*payload, bytes)) return entry;
    entry.text_len = dense_text_len(payload->size());
    entry.file = std::move(fd);
    return entry;
}

// The tiles file of a proved plain entry: its text, copied from the open file, and a line feed.
std::expected<void, std::string> copy_entry_text(const Entry& entry, const PutBytes& put) {
    if (::lseek(entry.file.get(), 0, SEEK_SET) != 0) return std::unexpected(errno_text(errno));
    std::string buffer(plain_read_piece_len, '\0');
    for (std::size_t left = entry.text_len; left > 0;) {
        auto n = read_up_to(entry.file, buffer.data(), std::min(left, buffer.size()));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(errno_text(EIO));  // cut short since it was proved
        if (auto sent = put(std::string_view(buffer).substr(0, *n)); !sent) return sent;
        left -= *n;
    }
    return put("\n");
}

// An entry that shows its bytes to more than the input it was just found for does is narrowed
// to that input's bits: it holds that input. Left as it is when that cannot be done.
void narrow_entry(const fs::path& path, AccessLimit limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && limit.excess(st.st_mode) != 0) {
        (void)::chmod(path.c_str(), st.st_mode & 07777 & ~limit.excess(st.st_mode));
    }
}

// Packs the input (giving up its buffer) and stores the text as the cache entry, unless
// something other than a file holds the entry's place: the pack then goes on without it. The
// level is TARN_GZIP as it is now: a pack that compresses reads it, one that hits never does.
std::expected<std::string, std::string> pack_and_store(const Context& ctx, const fs::path& entry,
                                                       std::string& input, bool in_the_way,
                                                       AccessLimit limit) {
    auto tiles = pack_html_bytes_v2_in_place(input, gzip_level_from(ctx.env_text("TARN_GZIP")));
    if (!tiles) return std::unexpected(tiles.error());
    tiles->push_back('\n');  // the codec left room for it
    if (in_the_way) return tiles;
    if (auto made = make_dirs(ctx.tile_cache_dir()); !made) {
        return std::unexpected(fmt::format("mkdir cache: {}", made.error()));
    }
    // An entry's name is ours (a content hash in our own folder), so anything else found there,
    // a symbolic link above all, is set aside rather than written through: a link planted in the
    // cache must not make a pack rewrite the file it points at, or write into a device.
    if (std::error_code ec; fs::is_symlink(entry, ec)) fs::remove(entry, ec);
    // Other processes may be reading the entry: they see the old text or the new, never half.
    if (auto written = replace_file(entry, *tiles, limit); !written) {
        return std::unexpected(fmt::format("write cache {}: {}", entry.string(), written.error()));
    }
    return tiles;
}

// Writes a file made from another, which limits its mode.
std::expected<void, std::string> write_output(const fs::path& path, const ProduceBytes& produce,
                                              AccessLimit limit) {
    if (auto named = check_file_name(path); !named) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), named.error()));
    }
    if (auto made = make_parent_dirs(path); !made) {
        return std::unexpected(fmt::format("mkdir: {}", made.error()));
    }
    if (auto written = write_file_streamed(path, produce, limit); !written) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), written.error()));
    }
    return {};
}

std::expected<void, std::string> write_output(const fs::path& path, std::string_view bytes,
                                              AccessLimit limit) {
    return write_output(
        path, [bytes](const PutBytes& put) { return put(bytes); }, limit);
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

// One side of a comparison, read in pieces.
struct CompareSide {
    fs::path path;
    UniqueFd fd;
    std::uint64_t len = 0;  // read so far

    std::unexpected<std::string> error(const std::string& err) const {
        return std::unexpected(fmt::format("read {}: {}", path.string(), err));
    }
};

// Opens a side as reading it whole would: a folder or a file longer than max_plain_len is a
// read error.
std::expected<CompareSide, std::string> open_side(fs::path path) {
    CompareSide side{std::move(path), {}, 0};
    side.fd = open_for_reading(side.path.c_str());
    auto len = opened_file_len(side.fd);
    if (!len) return side.error(len.error());
    if (*len > max_plain_len) return side.error(errno_text(EFBIG));
    return side;
}

// The next piece of a side, at most `buffer.size()` bytes (fewer only at its end).
std::expected<std::string_view, std::string> next_piece(CompareSide& side, std::string& buffer) {
    auto n = read_up_to(side.fd, buffer.data(), buffer.size());
    if (!n) return side.error(n.error());
    side.len += *n;
    if (side.len > max_plain_len) return side.error(errno_text(EFBIG));
    return std::string_view(buffer).substr(0, *n);
}

// The whole length of a side whose reading stopped early: a file's end, or what a pipe or a
// device still gives.
std::expected<std::uint64_t, std::string> whole_len(CompareSide& side, std::string& buffer) {
    struct stat st {};
    if (::fstat(side.fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        return std::max(side.len, static_cast<std::uint64_t>(st.st_size));
    }
    while (true) {
        auto piece = next_piece(side, buffer);
        if (!piece) return std::unexpected(piece.error());
        if (piece->size() < buffer.size()) return side.len;
    }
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

std::expected<PackStats, std::string> pack_file(const Context& ctx, std::string_view in,
                                                std::string_view out) {
    return pack_file(ctx, in, out, ctx.out);
}

std::expected<PackStats, std::string> pack_file(const Context& ctx, std::string_view in,
                                                std::string_view out, const OutputSink& show) {
    const fs::path cache = ctx.tile_cache_dir();
    fs::path in_path = resolve_path(ctx.project_root, in);
    fs::path out_path = resolve_path(ctx.project_root, out);
    auto input = read_pack_input(in_path);
    if (!input) return std::unexpected(input.error());
    const AccessLimit limit = AccessLimit::of_source(in_path);

    PackStats stats;
    stats.plain_bytes = input->bytes.size();
    stats.key = key_of(input->hash, stats.plain_bytes);
    fs::path entry_path = cache / (stats.key + std::string(entry_suffix));
    auto entry = find_entry(entry_path, input->bytes);
    if (!entry) return std::unexpected(entry.error());
    stats.hit = entry->proved();
    if (stats.hit) narrow_entry(entry_path, limit);
    std::expected<void, std::string> written;
    if (entry->file.valid()) {
        // The input is done with; the entry's text is copied in pieces, never held.
        std::string().swap(input->bytes);
        stats.n_tiles = entry->text_len / 4;  // dense: four symbols a tile
        stats.tile_bytes = entry->text_len + 1;
        written = write_output(
            out_path, [&](const PutBytes& put) { return copy_entry_text(*entry, put); }, limit);
    } else {
        auto tiles = entry->text
                         ? std::move(*entry->text)
                         : pack_and_store(ctx, entry_path, input->bytes, entry->in_the_way, limit);
        if (!tiles) return std::unexpected(tiles.error());
        // A fresh text is dense: four symbols a tile. A cache entry may be either layout.
        std::string_view text = std::string_view(*tiles).substr(0, tiles->size() - 1);
        stats.n_tiles = stats.hit ? count_tiles(text) : text.size() / 4;
        stats.tile_bytes = tiles->size();
        written = write_output(out_path, *tiles, limit);
    }
    if (!written) return std::unexpected(written.error());
    stats.save_pct = save_pct(stats.plain_bytes, stats.tile_bytes);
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

std::expected<void, std::string> unpack_file(const Context& ctx, std::string_view tiles,
                                             std::string_view out) {
    fs::path tiles_path = resolve_path(ctx.project_root, tiles);
    fs::path out_path = resolve_path(ctx.project_root, out);
    const AccessLimit limit = AccessLimit::of_source(tiles_path);
    if (auto payload = read_plain_dense_payload(tiles_path)) {
        auto bytes = gunzip_bytes(*payload, max_plain_len);
        if (!bytes) return std::unexpected(bytes.error());
        return write_output(out_path, *bytes, limit);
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
    return write_output(out_path, *bytes, limit);
}

std::expected<void, std::string> same_file(const Context& ctx, std::string_view left,
                                           std::string_view right) {
    auto a = open_side(resolve_path(ctx.project_root, left));
    if (!a) return std::unexpected(a.error());
    std::string a_buffer(compare_piece_len, '\0');
    auto b = open_side(resolve_path(ctx.project_root, right));
    if (!b) {
        // The first is read before the second: a stream that fails on the way fails first.
        if (auto a_len = whole_len(*a, a_buffer); !a_len) return std::unexpected(a_len.error());
        return std::unexpected(b.error());
    }
    std::string b_buffer(compare_piece_len, '\0');
    while (true) {
        auto a_piece = next_piece(*a, a_buffer);
        if (!a_piece) return std::unexpected(a_piece.error());
        auto b_piece = next_piece(*b, b_buffer);
        if (!b_piece) return std::unexpected(b_piece.error());
        if (*a_piece != *b_piece) break;
        if (a_piece->size() < compare_piece_len) return {};  // both ended together
    }
    auto a_len = whole_len(*a, a_buffer);
    if (!a_len) return std::unexpected(a_len.error());
    auto b_len = whole_len(*b, b_buffer);
    if (!b_len) return std::unexpected(b_len.error());
    return std::unexpected(fmt::format("same fail · {} ({}B) ≠ {} ({}B)", a->path.string(), *a_len,
                                       b->path.string(), *b_len));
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
