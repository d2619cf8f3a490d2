#include "tile_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "console.hpp"
#include "file_io.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "tile.hpp"

namespace tarn {

namespace {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;
constexpr std::string_view entry_suffix = "_v2.tiles";
constexpr std::string_view tiles_extension = ".tiles";
// What read_text_file reports for bytes that are not UTF-8.
constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// A whole file's bytes. Regular files are mapped rather than copied: a copy into fresh memory
// costs more than the compression of a text file's worth of bytes saves. A file that another
// process truncates while it is mapped would fault, so the program's own files that are read
// this way (the cache entries) are only ever replaced by renaming, never truncated.
class FileBytes {
  public:
    static std::expected<FileBytes, std::string> open(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno_text(errno));
        FileBytes file;
        struct stat st {};
        bool mapped = false;
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            return std::unexpected(errno_text(EISDIR));
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            auto len = static_cast<std::size_t>(st.st_size);
            void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (map != MAP_FAILED) {
                file.map_ = map;
                file.len_ = len;
                mapped = true;
            }
        }
        ::close(fd);
        if (mapped || (S_ISREG(st.st_mode) && st.st_size == 0)) return file;
        // Pipes, devices and files that cannot be mapped are read the ordinary way.
        auto bytes = read_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        file.owned_ = std::move(*bytes);
        return file;
    }

    FileBytes(FileBytes&& other) noexcept
        : map_(std::exchange(other.map_, nullptr)),
          len_(std::exchange(other.len_, 0)),
          owned_(std::move(other.owned_)) {}
    FileBytes& operator=(FileBytes&&) = delete;
    FileBytes(const FileBytes&) = delete;
    ~FileBytes() {
        if (map_ != nullptr) ::munmap(map_, len_);
    }

    std::string_view view() const {
        if (map_ != nullptr) return {static_cast<const char*>(map_), len_};
        return owned_;
    }

  private:
    FileBytes() = default;
    void* map_ = nullptr;
    std::size_t len_ = 0;
    std::string owned_;
};

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = fnv_offset_basis;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnv_prime;
    }
    return hash;
}

// The text of a cache entry without its trailing white space.
std::string_view without_trailing_space(std::string_view entry) {
    std::string_view trimmed = trim_space(entry);
    if (trimmed.empty()) return {};
    return entry.substr(0,
                        static_cast<std::size_t>(trimmed.data() - entry.data()) + trimmed.size());
}

// The cache entry for these bytes, when one exists and passes a cheap check: it must be a
// well-formed tiles text whose gzip trailer (CRC-32 and length) is that of the bytes. This
// catches a damaged entry and two inputs whose keys collide, without decompressing anything.
std::expected<std::optional<FileBytes>, std::string> checked_entry(const fs::path& entry,
                                                                   std::string_view bytes) {
    if (!tarn::is_regular_file(entry)) return std::nullopt;
    auto data = FileBytes::open(entry);
    if (!data) {
        return std::unexpected(fmt::format("read cache {}: {}", entry.string(), data.error()));
    }
    auto claimed = tiles_gzip_trailer(data->view());
    if (!claimed || *claimed != gzip_trailer_of(bytes)) return std::nullopt;
    return std::move(*data);
}

// A tiles text and its line feed, held either in a mapped cache entry or in memory.
struct TilesFile {
    std::optional<FileBytes> entry;
    std::string owned;
    // The text and its line feed (computed on use: the members may have moved).
    std::string_view bytes() const { return entry ? entry->view() : std::string_view(owned); }
    std::string_view text() const { return bytes().substr(0, bytes().size() - 1); }
};

TilesFile from_entry(FileBytes entry) {
    TilesFile file;
    std::string_view view = entry.view();
    std::string_view text = without_trailing_space(view);
    if (view.substr(text.size()) == "\n") {
        file.entry.emplace(std::move(entry));
    } else {
        file.owned.reserve(text.size() + 1);
        file.owned.append(text).push_back('\n');
    }
    return file;
}

std::expected<TilesFile, std::string> pack_and_store(const fs::path& entry,
                                                     std::string_view bytes) {
    auto text = pack_html_bytes_v2(bytes);
    if (!text) return std::unexpected(text.error());
    TilesFile file;
    file.owned = std::move(*text);
    file.owned.push_back('\n');  // the codec left room for it
    if (auto made = make_dirs(cache_dir()); !made) {
        return std::unexpected(fmt::format("mkdir cache: {}", made.error()));
    }
    // Other processes may be reading the entry: they see the old text or the new, never half.
    if (auto written = replace_file(entry, file.bytes()); !written) {
        return std::unexpected(fmt::format("write cache {}: {}", entry.string(), written.error()));
    }
    return file;
}

std::expected<void, std::string> write_output(const fs::path& path, std::string_view bytes) {
    if (auto made = make_parent_dirs(path); !made) {
        return std::unexpected(fmt::format("mkdir: {}", made.error()));
    }
    if (auto written = write_file(path, bytes); !written) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), written.error()));
    }
    return {};
}

std::expected<FileBytes, std::string> read_input(const fs::path& path) {
    auto data = FileBytes::open(path);
    if (!data) return std::unexpected(fmt::format("read {}: {}", path.string(), data.error()));
    return data;
}

bool is_tiles_entry(const fs::path& path) { return path.extension() == tiles_extension; }

}  // namespace

fs::path cache_dir() { return project_root() / "out" / "tile_cache"; }

std::string cache_key(std::string_view bytes) {
    return fmt::format("{:016x}_{}", fnv1a64(bytes), bytes.size());
}

std::expected<PackStats, std::string> pack_file(std::string_view in, std::string_view out) {
    fs::path in_path = resolve_path(in);
    fs::path out_path = resolve_path(out);
    auto input = read_input(in_path);
    if (!input) return std::unexpected(input.error());
    std::string_view bytes = input->view();

    PackStats stats;
    stats.key = cache_key(bytes);
    stats.plain_bytes = bytes.size();
    fs::path entry = cache_dir() / (stats.key + std::string(entry_suffix));
    auto cached = checked_entry(entry, bytes);
    if (!cached) return std::unexpected(cached.error());
    stats.hit = cached->has_value();
    auto tiles = stats.hit ? from_entry(std::move(**cached)) : pack_and_store(entry, bytes);
    if (!tiles) return std::unexpected(tiles.error());

    stats.n_tiles = count_tiles(tiles->text());
    stats.tile_bytes = tiles->bytes().size();
    if (stats.plain_bytes > 0) {
        stats.save_pct =
            (1.0 - static_cast<double>(stats.tile_bytes) / static_cast<double>(stats.plain_bytes)) *
            100.0;
    }
    if (auto written = write_output(out_path, tiles->bytes()); !written) {
        return std::unexpected(written.error());
    }
    outf("pack · plain={}B · tiles={}B · n={} · save≈{:.1f}% · cache={} · → {}\n",
         stats.plain_bytes, stats.tile_bytes, stats.n_tiles, stats.save_pct,
         stats.hit ? "HIT" : "MISS", out_path.string());
    return stats;
}

std::expected<void, std::string> unpack_file(std::string_view tiles, std::string_view out) {
    fs::path tiles_path = resolve_path(tiles);
    fs::path out_path = resolve_path(out);
    auto text = read_input(tiles_path);
    if (!text) return std::unexpected(text.error());
    if (!is_valid_utf8(text->view())) {
        return std::unexpected(fmt::format("read {}: {}", tiles_path.string(), not_utf8_text));
    }
    auto bytes = unpack_html_tiles(text->view());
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
    if (a->view() == b->view()) return {};
    return std::unexpected(fmt::format("same fail · {} ({}B) ≠ {} ({}B)", left_path.string(),
                                       a->view().size(), right_path.string(), b->view().size()));
}

std::uint64_t cache_count() {
    std::error_code ec;
    fs::directory_iterator it(cache_dir(), ec);
    if (ec) return 0;
    std::uint64_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_tiles_entry(it->path())) ++count;
    }
    return count;
}

std::expected<std::uint64_t, std::string> cache_clear() {
    fs::path dir = cache_dir();
    if (!tarn::is_directory(dir)) return 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(fmt::format("read cache: {}", errno_text(ec.value())));
    std::uint64_t removed = 0;
    while (it != fs::directory_iterator()) {
        fs::path path = it->path();
        if (is_tiles_entry(path)) {
            bool gone = fs::remove(path, ec);
            if (ec) {
                return std::unexpected(
                    fmt::format("rm {}: {}", path.string(), errno_text(ec.value())));
            }
            if (gone) ++removed;
        }
        it.increment(ec);
        if (ec) return std::unexpected(fmt::format("cache entry: {}", errno_text(ec.value())));
    }
    return removed;
}

}  // namespace tarn
