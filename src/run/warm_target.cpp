#include "run/warm_target.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/file_lock.hpp"
#include "base/unique_fd.hpp"
#include "tiles/fnv.hpp"

namespace tarn {

namespace {

// The first line of SUMS: a list of another layout is not read.
constexpr std::string_view sums_header = "tarn warm target 1";

// What a file of the copy keeps of its mode: read, write and execute for owner, group and
// others; never set-user-id, set-group-id or sticky.
constexpr mode_t shared_mode_bits = 0777;

// The folders a publisher and a discarder make in the cache folder, and the seed folder that
// seed_target makes in a project folder.
constexpr std::string_view publish_prefix = "new-";
constexpr std::string_view discard_prefix = "old-";
constexpr std::string_view seed_prefix = ".target-seed-";

// The lock file in the cache folder (CacheUse).
constexpr std::string_view cache_lock_name = "lock";

// One line of SUMS: a file of the copy, as it must be when copied out.
struct SharedFile {
    std::uint64_t hash = 0;
    std::uint64_t size = 0;
    timespec mtime{};
    mode_t mode = 0;
    std::string path;  // relative to the target folder
};

// The program's own products (package tarn-out, binary tarn_prog) differ from program to
// program, and cargo's lock and incremental state belong to one folder: none is shared.
bool is_shared(const fs::path& rel) {
    for (const auto& part : rel) {
        const std::string name = part.string();
        if (name.starts_with("tarn_prog") || name.starts_with("tarn-out") ||
            name == ".cargo-lock" || name == "incremental") {
            return false;
        }
    }
    return true;
}

// A path of SUMS must stay inside the folder it is copied to.
bool is_inner_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    while (true) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::string sums_line(const SharedFile& f) {
    return fmt::format("{:016x} {} {}.{:09} {:o} {}\n", f.hash, f.size, f.mtime.tv_sec,
                       f.mtime.tv_nsec, f.mode, f.path);
}

template <typename T>
bool take_number(std::string_view& line, T& value, int base, char end) {
    auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), value, base);
    if (ec != std::errc() || next == line.data() + line.size() || *next != end) return false;
    line.remove_prefix(static_cast<std::size_t>(next - line.data()) + 1);
    return true;
}

std::optional<SharedFile> parse_sums_line(std::string_view line) {
    SharedFile f;
    long long sec = 0;
    long nsec = 0;
    unsigned mode = 0;
    if (!take_number(line, f.hash, 16, ' ') || !take_number(line, f.size, 10, ' ') ||
        !take_number(line, sec, 10, '.') || !take_number(line, nsec, 10, ' ') ||
        !take_number(line, mode, 8, ' ') || nsec < 0 || nsec >= 1'000'000'000 || mode > 07777 ||
        !is_inner_path(line)) {
        return std::nullopt;
    }
    f.mtime = {static_cast<time_t>(sec), nsec};
    f.mode = static_cast<mode_t>(mode) & shared_mode_bits;
    f.path = std::string(line);
    return f;
}

// The files SUMS lists; none when it is missing, of another layout or not whole (its last
// line counts the files, so a cut list is told from a short one).
std::optional<std::vector<SharedFile>> read_sums(const fs::path& sums) {
    auto text = read_file(sums);
    if (!text) return std::nullopt;
    std::vector<SharedFile> files;
    std::string_view rest = *text;
    bool first = true;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (first) {
            if (line != sums_header) return std::nullopt;
            first = false;
        } else if (line.starts_with("end ")) {
            if (!rest.empty() || line.substr(4) != std::to_string(files.size())) {
                return std::nullopt;
            }
            return files;
        } else if (auto f = parse_sums_line(line)) {
            files.push_back(std::move(*f));
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Writes a file that must not exist yet, with its mode and modification time: cargo compares
// the times of a crate's products with those of the crates built on it.
bool write_new_file(const fs::path& path, std::string_view bytes, mode_t mode,
                    const timespec& mtime) {
    if (!make_parent_dirs(path)) return false;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() || !write_all(fd.get(), bytes)) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::fchmod(fd.get(), mode) == 0 && ::futimens(fd.get(), times) == 0 && fd.close() == 0;
}

// A fresh folder with a unique name beside the others of its kind.
std::optional<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The cache's lock file, held shared by every process while a folder of its own lies in the
// cache; a process that gets it alone knows that every such folder lies there since its maker
// died. Not held (invalid) where it cannot be made or flock is not supported.
class CacheUse {
  public:
    // Sweeping first removes the leftovers of dead processes, when no other is at work.
    CacheUse(const fs::path& cache, bool sweep)
        : fd_(::open((cache / cache_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (!fd_.valid()) return;
        if (sweep && take(LOCK_EX | LOCK_NB)) remove_leftovers(cache);
        if (!take(LOCK_SH)) fd_.reset();
    }

  private:
    bool take(int operation) { return flock_retrying(fd_.get(), operation); }

    static void remove_leftovers(const fs::path& cache);

    UniqueFd fd_;
};

// Removes the folders in `folder` whose names start with `prefix`.
void remove_folders_named(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix) && it->is_directory(ec) &&
            !it->is_symlink(ec)) {
            found.push_back(it->path());
        }
    }
    for (const auto& path : found) remove_tree(path);
}

void CacheUse::remove_leftovers(const fs::path& cache) {
    remove_folders_named(cache, publish_prefix);
    remove_folders_named(cache, discard_prefix);
}

// Moves the copy aside and removes it; readers that have it open finish or fail on their own.
void discard_copy(const fs::path& cache) {
    CacheUse use(cache, false);
    auto aside = make_temp_dir(cache, discard_prefix);
    if (!aside) return;
    std::error_code ec;
    fs::rename(cache / "warm", *aside / "warm", ec);
    remove_tree(*aside);
}

bool copy_checked(const fs::path& from_target, const fs::path& to_target, const SharedFile& f) {
    auto bytes = read_file(from_target / f.path, f.size);
    return bytes && bytes->size() == f.size && fnv1a64(*bytes) == f.hash &&
           write_new_file(to_target / f.path, *bytes, f.mode, f.mtime);
}

// Copies one file of a built target folder into the copy being made, and its line of SUMS.
std::optional<SharedFile> copy_out(const fs::path& target, const fs::path& rel,
                                   const fs::path& to_target) {
    const fs::path from = target / rel;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = read_file(from);
    if (!bytes) return std::nullopt;
    SharedFile f{fnv1a64(*bytes), bytes->size(), st.st_mtim, st.st_mode & shared_mode_bits,
                 rel.string()};
    if (!write_new_file(to_target / rel, *bytes, f.mode, f.mtime)) return std::nullopt;
    return f;
}

// Copies the shared files of a built target folder into `to_target`; their SUMS text.
std::optional<std::string> copy_shared_files(const fs::path& target, const fs::path& to_target) {
    std::string sums = std::string(sums_header) + "\n";
    std::size_t count = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(target, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path rel = it->path().lexically_relative(target);
        if (!is_shared(rel) || !is_inner_path(rel.string()) ||
            rel.string().find('\n') != std::string::npos) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        auto f = copy_out(target, rel, to_target);
        if (!f) return std::nullopt;
        sums += sums_line(*f);
        ++count;
    }
    return sums + fmt::format("end {}\n", count);
}

}  // namespace

bool seed_target(const fs::path& cache, const fs::path& target) {
    const fs::path warm = cache / "warm";
    std::error_code ec;
    if (!fs::exists(warm / "SUMS", ec)) return false;
    auto files = read_sums(warm / "SUMS");
    if (!files) {
        discard_copy(cache);
        return false;
    }
    auto seed = make_temp_dir(target.parent_path(), seed_prefix);
    if (!seed) return false;
    for (const SharedFile& f : *files) {
        if (!is_shared(f.path)) continue;
        if (!copy_checked(warm / "target", *seed, f)) {
            remove_tree(*seed);
            discard_copy(cache);
            return false;
        }
    }
    // Another compile of the same name may have made the folder meanwhile: it keeps its own.
    fs::rename(*seed, target, ec);
    if (ec) {
        remove_tree(*seed);
        return false;
    }
    return true;
}

void publish_target(const fs::path& target, const fs::path& cache, bool replace) {
    if (!make_dirs(cache)) return;
    CacheUse use(cache, true);
    std::error_code ec;
    if (!replace && fs::exists(cache / "warm" / "SUMS", ec)) return;
    auto fresh = make_temp_dir(cache, publish_prefix);
    if (!fresh) return;
    auto sums = copy_shared_files(target, *fresh / "target");
    // SUMS goes in last: a copy without it is never read.
    if (!sums || !write_new_file(*fresh / "SUMS", *sums, 0644, timespec{0, UTIME_NOW})) {
        remove_tree(*fresh);
        return;
    }
    // Whatever lies there is stale, damaged or no better than this one. The rename still fails
    // when another process published in between: its copy is as good.
    discard_copy(cache);
    fs::rename(*fresh, cache / "warm", ec);
    if (ec) remove_tree(*fresh);
}

void remove_seed_leftovers(const fs::path& project) { remove_folders_named(project, seed_prefix); }

}  // namespace tarn
