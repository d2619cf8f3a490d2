#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"

namespace tarn {

namespace {

using Fd = UniqueFd;

// Temporary files are named after their target, with this mark and a random part, so that a
// folder's owner (the pack cache's clear) can tell them apart.
constexpr std::string_view temp_mark = ".tarn-tmp.";
// Attempts at a name no other writer has taken, before giving up.
constexpr int temp_name_attempts = 64;
// Symbolic links followed to a target before giving up, as the kernel does.
constexpr int max_links = 40;

// A fresh random temporary name beside `target`. The random part comes from the kernel for
// every name: threads and processes never share a generator.
fs::path temp_name_for(const fs::path& target) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        random =
            static_cast<std::uint64_t>(::getpid()) << 32 ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    fs::path name = target;
    name += std::string(temp_mark) + fmt::format("{:016x}", random);
    return name;
}

bool on_proc(const fs::path& path) {
    struct statfs fs_info {};
    return ::statfs(path.c_str(), &fs_info) == 0 && fs_info.f_type == PROC_SUPER_MAGIC;
}

// The file a path names once its symbolic links are followed (the path itself when it is no
// link); none when a link is one of the kernel's own (/dev/stdout, /proc/self/fd/N), whose
// text is no path to replace.
std::expected<std::optional<fs::path>, std::string> link_target(fs::path path) {
    for (int i = 0; i < max_links; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        fs::path parent = path.parent_path();
        if (on_proc(parent.empty() ? fs::path(".") : parent)) return std::nullopt;
        std::error_code ec;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(errno_text(ec.value()));
        path = next.is_absolute() ? next : parent / next;
    }
    return std::unexpected(errno_text(ELOOP));
}

// What the target of a write is, once looked at.
struct Target {
    fs::path path;
    bool in_place = false;
};

// A device, a FIFO or a socket is written to, not replaced; so is a file with several names
// (replacing it would split it from the others) and a file reached through one of the
// kernel's own links.
std::expected<Target, std::string> choose_target(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        return Target{path, true};
    }
    auto followed = link_target(path);
    if (!followed) return std::unexpected(followed.error());
    if (!*followed) return Target{path, true};
    return Target{std::move(**followed), false};
}

// A file being written beside its target: unnamed until it is complete where the file system
// allows (a writer killed midway then leaves nothing behind), otherwise under a temporary name.
// Open for reading too, so that its bytes can still go in place when it cannot be renamed.
struct TempFile {
    Fd fd;
    fs::path name;  // empty while unnamed
};

std::expected<TempFile, int> make_temp_beside(const fs::path& target, AccessLimit limit) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // 0666 before the umask, as for any new file; an existing target's mode is set afterwards.
    const mode_t mode = 0666 & limit.bits;
    Fd unnamed{::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)};
    if (unnamed.valid()) return TempFile{std::move(unnamed), {}};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
    for (int i = 0; i < temp_name_attempts; ++i) {
        fs::path name = temp_name_for(target);
        Fd fd{::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (fd.valid()) return TempFile{std::move(fd), std::move(name)};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Gives an unnamed temporary file a name beside its target.
std::expected<fs::path, int> name_temp(const Fd& temp, const fs::path& target) {
    std::string self = fmt::format("/proc/self/fd/{}", temp.get());
    for (int i = 0; i < temp_name_attempts; ++i) {
        fs::path name = temp_name_for(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Gives the new file the owner, group and mode of the one it replaces, less what the limit
// forbids. False when that cannot be done (only the superuser may give a file away): the caller
// then writes in place.
bool take_over_attributes(const Fd& fd, const struct stat& old, AccessLimit limit) {
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        return false;
    }
    // After the owner: changing it clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd.get(), old.st_mode & 07777 & ~limit.excess(old.st_mode)) == 0;
}

// What the open of a FIFO without a reader fails with, said plainly: the system's own text
// names a device or address.
std::string no_reader_text() { return errno_text(ENXIO) + " (a FIFO with no reader)"; }

// Opens a file to write in place without waiting in the open: an ordinary open of a FIFO waits
// for a reader, for ever when none comes. A FIFO with no reader fails at once; with one, the
// writes then wait for it as they would after an ordinary open.
std::expected<Fd, std::string> open_for_writing(const fs::path& path, AccessLimit limit) {
    Fd fd = open_without_waiting(path.c_str(), O_WRONLY | O_CREAT, 0666 & limit.bits);
    if (!fd.valid()) {
        const int err = errno;
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            return std::unexpected(no_reader_text());
        }
        return std::unexpected(errno_text(err));
    }
    return fd;
}

// An existing regular file is overwritten from the start and then cut to the new length rather
// than truncated first: the end state is the same, but truncating a large file to nothing frees
// all its cached pages and blocks only to allocate them again.
//
// A regular file that grants more than the limit is narrowed before any byte goes into it; one
// that cannot be (another user's) is not written. A device or a FIFO keeps its mode: the bytes
// pass through it, and its mode is the system's.
std::expected<void, std::string> write_in_place(const fs::path& path, std::string_view bytes,
                                                AccessLimit limit) {
    auto opened = open_for_writing(path, limit);
    if (!opened) return std::unexpected(opened.error());
    Fd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    bool regular = S_ISREG(st.st_mode);
    if (regular && limit.excess(st.st_mode) != 0 &&
        ::fchmod(fd.get(), st.st_mode & 07777 & ~limit.excess(st.st_mode)) != 0) {
        return std::unexpected(errno_text(errno));
    }
    auto written = write_all(fd.get(), bytes);
    // After a failed write the file holds what was written, as it would after a truncating open.
    auto len = static_cast<off_t>(written ? bytes.size() : ::lseek(fd.get(), 0, SEEK_CUR));
    if (regular && len >= 0 && (len < st.st_size || bytes.empty())) {
        if (::ftruncate(fd.get(), len) != 0 && written) return std::unexpected(errno_text(errno));
    }
    if (!written) return written;
    if (fd.close() != 0) return std::unexpected(errno_text(errno));
    return {};
}

// The whole of a temporary file written so far, read back from its start.
std::expected<std::string, std::string> read_back(const Fd& fd) {
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(errno_text(errno));
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    std::string bytes;
    if (auto read = read_rest(fd, bytes, initial_capacity(*len), no_read_limit); !read) {
        return std::unexpected(read.error());
    }
    return bytes;
}

// A write that failed for want of room (blocks, inodes or quota): any other way of writing
// would fail the same way, only later, after the old contents were gone.
bool out_of_space(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace

AccessLimit AccessLimit::of_source(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return {0600};
    return {static_cast<mode_t>(st.st_mode & 0666)};
}

std::expected<AtomicFile, std::string> AtomicFile::open(const fs::path& path, AccessLimit limit) {
    if (auto named = check_file_name(path); !named) return std::unexpected(named.error());
    auto target = choose_target(path);
    if (!target) return std::unexpected(target.error());
    AtomicFile file(std::move(target->path), limit);
    if (target->in_place) return file;

    struct stat old {};
    const bool existed = ::stat(file.target_.c_str(), &old) == 0;
    auto temp = make_temp_beside(file.target_, limit);
    // No room for a second file beside it (a read-only folder, say): the file itself may still
    // be writable. Not so on a full file system.
    if (!temp && out_of_space(temp.error())) return std::unexpected(errno_text(temp.error()));
    if (!temp) return file;
    file.temp_ = std::move(temp->fd);
    file.temp_name_ = std::move(temp->name);
    if (existed && !take_over_attributes(file.temp_, old, limit)) file.discard_temp();
    return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      limit_(other.limit_),
      temp_(std::move(other.temp_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      held_(std::move(other.held_)),
      failed_(std::exchange(other.failed_, std::nullopt)),
      finished_(std::exchange(other.finished_, true)) {}

AtomicFile::~AtomicFile() { discard_temp(); }

void AtomicFile::discard_temp() {
    if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
    temp_name_.clear();
    temp_.reset();
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
    if (failed_) return std::unexpected(*failed_);
    if (finished_) return std::unexpected(errno_text(EBADF));
    if (!temp_.valid()) {
        held_ += bytes;
        return {};
    }
    auto written = write_all(temp_.get(), bytes);
    if (!written) failed_ = written.error();
    return written;
}

std::expected<WriteWay, std::string> AtomicFile::commit() {
    if (finished_) return std::unexpected(errno_text(EBADF));
    finished_ = true;
    if (failed_) {
        discard_temp();
        return std::unexpected(*failed_);
    }
    if (!temp_.valid()) return write_held_in_place();
    if (temp_name_.empty()) {
        auto named = name_temp(temp_, target_);
        if (!named && out_of_space(named.error())) {
            discard_temp();
            return std::unexpected(errno_text(named.error()));
        }
        if (!named) return copy_in_place(temp_);
        temp_name_ = std::move(*named);
    }
    // A second descriptor keeps the bytes at hand for writing in place should the rename be
    // refused, while closing the first still reports a write the file system failed late.
    const Fd kept{::dup(temp_.get())};
    if (temp_.close() != 0) {
        const std::string closing = errno_text(errno);
        discard_temp();
        return std::unexpected(closing);
    }
    if (::rename(temp_name_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        // A folder may forbid replacing others' files (the sticky bit of /tmp) where writing
        // into them is allowed.
        if ((err == EPERM || err == EACCES) && kept.valid()) return copy_in_place(kept);
        discard_temp();
        return std::unexpected(errno_text(err));
    }
    temp_name_.clear();
    return WriteWay::replaced;
}

std::expected<WriteWay, std::string> AtomicFile::write_held_in_place() {
    auto written = write_in_place(target_, held_, limit_);
    held_ = {};
    if (!written) return std::unexpected(written.error());
    return WriteWay::in_place;
}

std::expected<WriteWay, std::string> AtomicFile::copy_in_place(const Fd& from) {
    auto bytes = read_back(from);
    discard_temp();
    if (!bytes) return std::unexpected(bytes.error());
    held_ = std::move(*bytes);
    return write_held_in_place();
}

bool is_temporary_name(std::string_view file_name) {
    std::size_t mark = file_name.rfind(temp_mark);
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view random = file_name.substr(mark + temp_mark.size());
    return random.size() == 16 &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace tarn
