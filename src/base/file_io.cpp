#include "base/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/memory.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace tarn {

namespace {

using Fd = UniqueFd;

std::string system_error_text(const std::error_code& ec) { return errno_text(ec.value()); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the descriptor's reads and writes wait again, as they would after an ordinary open.
// False when its flags cannot be changed.
bool make_blocking(const Fd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    return flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens a path for reading without waiting in the open itself: an ordinary open of a FIFO
// waits for a writer, for ever when none comes. Once open, reads wait as usual, so a FIFO or
// pipe with a writer (/dev/stdin fed by a pipe) gives that writer's bytes, one with no writer
// reads as empty at once, and a terminal is read as it is typed.
Fd open_for_reading(const char* path) {
    Fd fd{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (fd.valid() && !make_blocking(fd)) return Fd{};
    return fd;
}

// Pieces a large file is read in when it is digested as it arrives: a multiple of the hash
// blocks, small enough that little is left to digest after the last read.
constexpr std::size_t read_piece_len = 2 * 1024 * 1024;

// The length of an opened file (0 when unknown, as for a pipe), or why it cannot be read.
std::expected<std::size_t, std::string> opened_file_len(const Fd& fd) {
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Room for the whole file and one more byte, so that its end is seen without growing.
std::size_t initial_capacity(std::size_t len) { return len > 0 ? len + 1 : 4096; }

// Reads up to `want` bytes into `out`, fewer only at the end of the file.
std::expected<std::size_t, std::string> read_up_to(const Fd& fd, char* out, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd.get(), out + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Reads to the end of the file after the bytes already in `data`, growing it from `capacity`
// as needed (the file may have grown, or be a pipe). The bytes are read inside the string's own
// resize, so none of them is left unwritten. More than `max_len` bytes make the file too large,
// which is found before memory for more is sought: a device such as /dev/zero never ends.
std::expected<void, std::string> read_rest(const Fd& fd, std::string& data, std::size_t capacity,
                                           std::size_t max_len) {
    const std::size_t most = max_len == no_read_limit ? max_len : max_len + 1;
    std::string failure;
    while (true) {
        capacity = std::min(capacity, most);
        const std::size_t used = data.size();
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
            advise_huge_pages(p, n);
            auto got = read_up_to(fd, p + used, n - used);
            if (!got) failure = std::move(got.error());
            return used + got.value_or(0);
        });
        if (!failure.empty()) return std::unexpected(std::move(failure));
        if (data.size() > max_len) return std::unexpected(errno_text(EFBIG));
        if (data.size() < capacity) return {};
        capacity = capacity > most / 2 ? most : capacity * 2;
    }
}

// The bytes read so far, handed from the reading thread to the digesting one.
class ReadProgress {
  public:
    void publish(std::size_t ready, bool last) {
        {
            std::lock_guard lock(mutex_);
            ready_ = ready;
            last_ = last;
        }
        changed_.notify_one();
    }
    // Waits for more than `done` bytes, or for the last publication; the count then.
    std::pair<std::size_t, bool> wait_past(std::size_t done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_ > done || last_; });
        return {ready_, last_};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ready_ = 0;
    bool last_ = false;
};

// Fills the `len` bytes at `data` from the file piece by piece while a second thread digests
// every piece once it is in; the count read. Without a second thread, reads first and digests
// after.
std::expected<std::size_t, std::string> read_while_digesting(
    const Fd& fd, char* data, std::size_t len,
    const std::function<void(std::string_view)>& digest) {
    const std::string_view bytes(data, len);
    ReadProgress progress;
    auto digest_pieces = [&] {
        std::size_t done = 0;
        while (true) {
            auto [ready, last] = progress.wait_past(done);
            digest(bytes.substr(done, ready - done));
            done = ready;
            if (last) return;
        }
    };
    std::optional<std::jthread> digester;
    try {
        digester.emplace(digest_pieces);
    } catch (const std::system_error&) {
        // No thread to be had: the same work, one step after the other.
    }
    std::size_t used = 0;
    std::expected<std::size_t, std::string> result;
    while (true) {
        auto n = read_up_to(fd, data + used, std::min(read_piece_len, len - used));
        if (!n) {
            result = std::unexpected(n.error());
            break;
        }
        used += *n;
        bool last = *n < read_piece_len || used == len;
        if (digester) progress.publish(used, last);
        if (last) break;
    }
    if (digester) {
        progress.publish(used, true);
        digester.reset();  // joins
    } else if (result) {
        digest(bytes.substr(0, used));
    }
    if (!result) return result;
    return used;
}

// Temporary files of the careful replace are named after their target, with this mark and a
// random part, so that a folder's owner (the pack cache's clear) can tell them apart.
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
        if (ec) return std::unexpected(system_error_text(ec));
        path = next.is_absolute() ? next : parent / next;
    }
    return std::unexpected(errno_text(ELOOP));
}

// A file being written beside its target: unnamed until it is complete where the file system
// allows (a writer killed midway then leaves nothing behind), otherwise under a temporary name.
struct TempFile {
    Fd fd;
    fs::path name;  // empty while unnamed
};

std::expected<TempFile, int> make_temp_beside(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // 0666 before the umask, as for any new file; an existing target's mode is set afterwards.
    Fd unnamed{::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (unnamed.valid()) return TempFile{std::move(unnamed), {}};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
    for (int i = 0; i < temp_name_attempts; ++i) {
        fs::path name = temp_name_for(target);
        Fd fd{::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (fd.valid()) return TempFile{std::move(fd), std::move(name)};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Gives an unnamed temporary file a name beside its target.
std::expected<void, int> name_temp(TempFile& temp, const fs::path& target) {
    std::string self = fmt::format("/proc/self/fd/{}", temp.fd.get());
    for (int i = 0; i < temp_name_attempts; ++i) {
        fs::path name = temp_name_for(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.name = std::move(name);
            return {};
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Gives the new file the owner, group and mode of the one it replaces. False when that cannot
// be done (only the superuser may give a file away): the caller then writes in place.
bool take_over_attributes(const Fd& fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        return false;
    }
    // After the owner: changing it clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd.get(), old.st_mode & 07777) == 0;
}

// What the open of a FIFO without a reader fails with, said plainly: the system's own text
// names a device or address.
std::string no_reader_text() { return errno_text(ENXIO) + " (a FIFO with no reader)"; }

// Opens a file to write in place without waiting in the open: an ordinary open of a FIFO waits
// for a reader, for ever when none comes. A FIFO with no reader fails at once; with one, the
// writes then wait for it as they would after an ordinary open.
std::expected<Fd, std::string> open_for_writing(const fs::path& path) {
    Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666)};
    if (!fd.valid()) {
        const int err = errno;
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            return std::unexpected(no_reader_text());
        }
        return std::unexpected(errno_text(err));
    }
    if (!make_blocking(fd)) return std::unexpected(errno_text(errno));
    return fd;
}

// An existing regular file is overwritten from the start and then cut to the new length rather
// than truncated first: the end state is the same, but truncating a large file to nothing frees
// all its cached pages and blocks only to allocate them again.
std::expected<void, std::string> write_in_place(const fs::path& path, std::string_view bytes) {
    auto opened = open_for_writing(path);
    if (!opened) return std::unexpected(opened.error());
    Fd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    bool regular = S_ISREG(st.st_mode);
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

// A write that failed for want of room (blocks, inodes or quota): any other way of writing
// would fail the same way, only later, after the old contents were gone.
bool out_of_space(int err) { return err == ENOSPC || err == EDQUOT; }

// What a careful write does with its target.
enum class WriteWay { replace, in_place };

// A device, a FIFO or a socket is written to, not replaced; so is a file with several names
// (replacing it would split it from the others) and a file reached through one of the
// kernel's own links.
std::expected<std::pair<WriteWay, fs::path>, std::string> choose_way(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        return std::pair{WriteWay::in_place, path};
    }
    auto target = link_target(path);
    if (!target) return std::unexpected(target.error());
    if (!*target) return std::pair{WriteWay::in_place, path};
    return std::pair{WriteWay::replace, std::move(**target)};
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_len) {
    return read_file_at(path.c_str(), max_len);
}

std::expected<std::string, std::string> read_file_at(const char* path, std::size_t max_len) {
    Fd fd = open_for_reading(path);
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    if (*len > max_len) return std::unexpected(errno_text(EFBIG));
    std::string data;
    if (auto read = read_rest(fd, data, initial_capacity(*len), max_len); !read) {
        return std::unexpected(read.error());
    }
    return data;
}

std::optional<std::string_view> read_small_file_at(const char* path, std::span<char> buf) {
    Fd fd = open_for_reading(path);
    if (fd.get() < 0) return std::nullopt;
    auto len = read_up_to(fd, buf.data(), buf.size());
    if (!len) return std::nullopt;
    if (*len == buf.size()) {
        char more = 0;
        if (auto extra = read_up_to(fd, &more, 1); !extra || *extra != 0) return std::nullopt;
    }
    return std::string_view(buf.data(), *len);
}

std::expected<std::string, std::string> read_file_digesting(
    const fs::path& path, const std::function<void(std::string_view)>& digest) {
    Fd fd = open_for_reading(path.c_str());
    auto len = opened_file_len(fd);
    if (!len) return std::unexpected(len.error());
    std::string data;
    std::size_t capacity = initial_capacity(*len);
    if (capacity > 2 * read_piece_len) {
        std::expected<std::size_t, std::string> piped;
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
            advise_huge_pages(p, n);
            piped = read_while_digesting(fd, p, n, digest);
            return piped.value_or(0);
        });
        if (!piped) return std::unexpected(piped.error());
        if (data.size() < capacity) return data;  // the end of the file was reached
    }
    // A small file, or one that grew while it was read: the rest the plain way.
    std::size_t used = data.size();
    if (auto read = read_rest(fd, data, capacity, no_read_limit); !read) {
        return std::unexpected(read.error());
    }
    digest(std::string_view(data).substr(used));
    return data;
}

std::expected<bool, std::string> read_file_pieces(
    const fs::path& path, std::size_t piece_len, const std::function<bool(std::size_t)>& start,
    const std::function<bool(std::string_view)>& take) {
    // Looked at before opening: opening a named pipe, even briefly, is a reader its writer sees.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return false;
    // Without waiting in the open all the same: a FIFO may have taken the file's place since.
    Fd fd = open_for_reading(path.c_str());
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode) || !start(static_cast<std::size_t>(st.st_size))) return false;
    std::string buffer(piece_len, '\0');
    while (true) {
        auto n = read_up_to(fd, buffer.data(), piece_len);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return true;
        if (!take(std::string_view(buffer).substr(0, *n))) return false;
    }
}

std::expected<std::string, std::string> read_text_file(const fs::path& path, std::size_t max_len) {
    auto bytes = read_file(path, max_len);
    if (bytes && !is_valid_utf8(*bytes)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return bytes;
}

std::expected<void, std::string> check_file_name(const fs::path& path) {
    const std::string& text = path.native();
    fs::path last = path.filename();
    if (text.ends_with('/') || last == "." || last == "..") {
        return std::unexpected(errno_text(EISDIR));
    }
    return {};
}

namespace {

// The careful replace, with the bytes coming from `produce`, which writes them through the
// function it is given. `in_place` writes the target itself where a replace cannot serve.
std::expected<void, std::string> write_carefully(
    const fs::path& path, const ProduceBytes& produce,
    const std::function<std::expected<void, std::string>(const fs::path&)>& in_place) {
    if (auto named = check_file_name(path); !named) return named;
    auto way = choose_way(path);
    if (!way) return std::unexpected(way.error());
    const fs::path& target = way->second;
    if (way->first == WriteWay::in_place) return in_place(target);

    struct stat old {};
    bool existed = ::stat(target.c_str(), &old) == 0;
    auto temp = make_temp_beside(target);
    // No room for a second file beside it (a read-only folder, say): the file itself may still
    // be writable. Not so on a full file system: writing in place there would cut the good file
    // off where the space ran out, so it is left as it is.
    if (!temp && out_of_space(temp.error())) return std::unexpected(errno_text(temp.error()));
    if (!temp) return in_place(target);
    auto discard = [&](std::expected<void, std::string> result) {
        if (!temp->name.empty()) ::unlink(temp->name.c_str());
        return result;
    };
    if (existed && !take_over_attributes(temp->fd, old)) return discard(in_place(target));
    const int fd = temp->fd.get();
    auto written = produce([fd](std::string_view piece) { return write_all(fd, piece); });
    if (!written) return discard(written);
    if (temp->name.empty()) {
        if (auto named = name_temp(*temp, target); !named) {
            if (out_of_space(named.error())) {
                return discard(std::unexpected(errno_text(named.error())));
            }
            return discard(in_place(target));
        }
    }
    if (temp->fd.close() != 0) return discard(std::unexpected(errno_text(errno)));
    if (::rename(temp->name.c_str(), target.c_str()) != 0) {
        // A folder may forbid replacing others' files (the sticky bit of /tmp) where writing
        // into them is allowed.
        if (errno == EPERM || errno == EACCES) return discard(in_place(target));
        return discard(std::unexpected(errno_text(errno)));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    return write_carefully(
        path, [bytes](const PutBytes& put) { return put(bytes); },
        [bytes](const fs::path& target) { return write_in_place(target, bytes); });
}

std::expected<void, std::string> write_file_streamed(const fs::path& path,
                                                     const ProduceBytes& produce) {
    // Written in place, the file may be what `produce` reads: it is gathered first.
    auto gather_in_place = [&](const fs::path& target) -> std::expected<void, std::string> {
        std::string bytes;
        auto gathered =
            produce([&bytes](std::string_view piece) -> std::expected<void, std::string> {
                bytes += piece;
                return {};
            });
        if (!gathered) return gathered;
        return write_in_place(target, bytes);
    };
    return write_carefully(path, produce, gather_in_place);
}

bool is_temporary_name(std::string_view file_name) {
    std::size_t mark = file_name.rfind(temp_mark);
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view random = file_name.substr(mark + temp_mark.size());
    return random.size() == 16 &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<void, std::string> make_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(system_error_text(ec));
    return {};
}

std::expected<void, std::string> make_parent_dirs(const fs::path& file) {
    fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    return make_dirs(parent);
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarn
