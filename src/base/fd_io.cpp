/*
 * Opens a path without blocking, restores blocking reads, then reads the descriptor into a string
 * under a byte limit. A caller opens, asks for the length, turns it into a starting capacity and
 * hands that to read_rest, which loops over read_up_to. The length is only a hint: a read that
 * leaves the buffer short marks the end.
 */
#include "base/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/file_io.hpp"
#include "base/memory.hpp"

namespace tarn {

bool make_blocking(const UniqueFd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    return flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

UniqueFd open_for_reading(const char* path) {
    UniqueFd fd{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    // A descriptor left non-blocking would fail with EAGAIN on a quiet pipe, which read_up_to
    // reports as an error.
    if (fd.valid() && !make_blocking(fd)) return UniqueFd{};
    return fd;
}

std::expected<std::size_t, std::string> opened_file_len(const UniqueFd& fd) {
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::size_t initial_capacity(std::size_t len) { return len > 0 ? len + 1 : 4096; }

std::expected<std::size_t, std::string> read_up_to(const UniqueFd& fd, char* out,
                                                   std::size_t want) {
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

std::expected<void, std::string> read_rest(const UniqueFd& fd, std::string& data,
                                           std::size_t capacity, std::size_t max_len) {
    // One byte past the limit proves a file too large; adding 1 to no_read_limit would wrap to 0.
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
        // Also ends the loop at the cap, where a full buffer could grow no further.
        if (data.size() > max_len) return std::unexpected(errno_text(EFBIG));
        if (data.size() < capacity) return {};
        // With most at 10000, 4096 grows to 8192 and then 10000; comparing with half first keeps
        // the doubling from overflowing.
        capacity = capacity > most / 2 ? most : capacity * 2;
    }
}

}  // namespace tarn
