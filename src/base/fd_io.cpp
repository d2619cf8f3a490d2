/*
 * Opens descriptors without waiting for a FIFO's other end, then moves bytes in loops that end at
 * a full count, the end of the file or a real error. The calls are layered: read_whole picks a
 * first capacity for read_rest, which fills the string through read_up_to, which repeats
 * read_some. The length check reports the errno of a failed open, so it has to follow that open
 * directly.
 */
#include "base/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_io.hpp"
#include "base/memory.hpp"

namespace tarn {

// Clears one bit in the flags just read, so others such as O_APPEND survive. Duplicates of the
// descriptor share these flags and change too.
bool make_blocking(const UniqueFd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    return flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

UniqueFd open_without_waiting(const char* path, int flags, mode_t mode) {
    // With O_WRONLY, a FIFO that nobody reads fails here with ENXIO instead of waiting.
    UniqueFd fd{::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode)};
    if (fd.valid() && !make_blocking(fd)) return UniqueFd{};
    return fd;
}

UniqueFd open_for_reading(const char* path) { return open_without_waiting(path, O_RDONLY); }

std::expected<RegularFile, OpenFailure> open_regular(const char* path, int flags, mode_t mode) {
    UniqueFd fd{::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode)};
    if (!fd.valid()) return std::unexpected(OpenFailure{OpenFailure::Step::open, errno});
    struct stat st {};
    // errno is copied into the failure before `fd` goes out of scope, since closing it could
    // overwrite the value.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(OpenFailure{OpenFailure::Step::stat, errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure{OpenFailure::Step::not_regular});
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::size_t, std::string> opened_file_len(const UniqueFd& fd) {
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A length of 100 gives 101: the read stops at 100, and that shortfall marks the end of the file.
std::size_t initial_capacity(std::size_t len) { return len > 0 ? len + 1 : 4096; }

std::expected<std::size_t, std::string> read_some(int fd, char* out, std::size_t want) {
    while (true) {
        const ssize_t n = ::read(fd, out, want);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
}

std::expected<std::size_t, std::string> read_up_to(int fd, char* out, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        auto n = read_some(fd, out + got, want - got);
        if (!n) return n;
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

std::expected<std::size_t, std::string> read_up_to_at(int fd, char* out, std::size_t want,
                                                      std::uint64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, out + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::expected<bool, std::string> read_pieces(int fd, std::span<char> buffer,
                                             const std::function<bool(std::string_view)>& take) {
    while (true) {
        // The buffer must not be empty: a read of 0 bytes returns 0, which would pass for the end
        // of the file.
        auto n = read_some(fd, buffer.data(), buffer.size());
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return true;
        if (!take(std::string_view(buffer.data(), *n))) return false;
    }
}

// `capacity` must be nonzero and at least data.size(): a smaller one makes `n - used` wrap, and
// doubling 0 never grows.
std::expected<void, std::string> read_rest(const UniqueFd& fd, std::string& data,
                                           std::size_t capacity, std::size_t max_len) {
    // One byte past the limit proves a file too long. With max_len 5000 and an endless pipe, the
    // capacity goes from 4096 to 5001; once that is full, 5001 > 5000 gives EFBIG. For
    // no_read_limit the + 1 would wrap to 0.
    const std::size_t most = max_len == no_read_limit ? max_len : max_len + 1;
    std::string failure;
    while (true) {
        capacity = std::min(capacity, most);
        const std::size_t used = data.size();
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
            advise_huge_pages(p, n);
            auto got = read_up_to(fd, p + used, n - used);
            if (!got) failure = std::move(got.error());
            // After a failed read the string goes back to its old length, dropping what this round
            // had read.
            return used + got.value_or(0);
        });
        if (!failure.empty()) return std::unexpected(std::move(failure));
        if (data.size() > max_len) return std::unexpected(errno_text(EFBIG));
        if (data.size() < capacity) return {};
        capacity = capacity > most / 2 ? most : capacity * 2;
    }
}

std::expected<std::string, std::string> read_whole(const UniqueFd& fd, std::size_t len,
                                                   std::size_t max_len) {
    if (len > max_len) return std::unexpected(errno_text(EFBIG));
    std::string data;
    if (auto read = read_rest(fd, data, initial_capacity(len), max_len); !read)
        return std::unexpected(std::move(read.error()));
    return data;
}

std::expected<std::size_t, std::string> write_once(int fd, std::string_view bytes) {
    while (true) {
        // EINTR means that nothing was written yet, so repeating the call cannot duplicate bytes.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = write_once(fd, bytes);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return std::unexpected(errno_text(EIO));
        bytes.remove_prefix(*n);
    }
    return {};
}

}  // namespace tarn
