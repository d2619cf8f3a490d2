// The one floor of every reader and writer: opening without waiting, reading and writing through
// an open descriptor.
//
// Every loop over read, pread and write lives here, so that EINTR, short reads and short writes
// are handled once. What differs between callers is passed in, never copied: whether a path
// that is not a regular file is read, refused or left unopened is the caller's rule, and so is
// the message it gives (the failures here are the system's error text, or the errno behind it,
// alone). Nothing here retries EAGAIN: no caller opens a descriptor for non-blocking use, and one
// handed over non-blocking (a shared terminal) fails as the caller's write fails.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tarn {

// Makes the descriptor's reads and writes wait again, as they would after an ordinary open.
// False when its flags cannot be changed.
bool make_blocking(const UniqueFd& fd);

// Opens a path with `flags` (O_CLOEXEC added) without waiting in the open itself: an ordinary
// open of a FIFO waits for its other end, for ever when none comes. Once open, reads and writes
// wait as usual. Invalid when it cannot be opened (errno says why).
UniqueFd open_without_waiting(const char* path, int flags, mode_t mode = 0);

// The same for reading: a FIFO or pipe with a writer (/dev/stdin fed by a pipe) gives that
// writer's bytes, one with no writer reads as empty at once, and a terminal is read as it is
// typed.
UniqueFd open_for_reading(const char* path);

// A regular file, opened, and its length when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Why a path did not open as a regular file.
struct OpenFailure {
    enum class Step { open, stat, not_regular };
    Step step = Step::open;
    int err = 0;  // errno of the failed open or stat; 0 when the file is not a regular file
};

// Opens a path with `flags` only when it is a regular file. The open never waits and the type is
// checked on the opened file, so a FIFO, a device or a folder in a file's place is never read
// or written. The descriptor stays non-blocking, which a regular file ignores.
std::expected<RegularFile, OpenFailure> open_regular(const char* path, int flags, mode_t mode = 0);

// The length of an opened file (0 when unknown, as for a pipe), or why it cannot be read: an
// invalid descriptor (errno of the failed open) or a folder.
std::expected<std::size_t, std::string> opened_file_len(const UniqueFd& fd);

// Room for the whole file and one more byte, so that its end is seen without growing.
std::size_t initial_capacity(std::size_t len);

// One read of at most `want` bytes, as many as are there (a pipe hands over what its writer
// sent so far); 0 at the end of the file. Interrupted reads are retried.
std::expected<std::size_t, std::string> read_some(int fd, char* out, std::size_t want);

// Reads up to `want` bytes into `out`, fewer only at the end of the file.
std::expected<std::size_t, std::string> read_up_to(int fd, char* out, std::size_t want);
inline std::expected<std::size_t, std::string> read_up_to(const UniqueFd& fd, char* out,
                                                          std::size_t want) {
    return read_up_to(fd.get(), out, want);
}

// The same from `offset` on, leaving the file's position where it is.
std::expected<std::size_t, std::string> read_up_to_at(int fd, char* out, std::size_t want,
                                                      std::uint64_t offset);

// Hands the file to `take` a read at a time, in order, through `buffer`, until the end of the
// file (true) or until `take` declines a piece (false).
std::expected<bool, std::string> read_pieces(int fd, std::span<char> buffer,
                                             const std::function<bool(std::string_view)>& take);

// Reads to the end of the file after the bytes already in `data`, growing it from `capacity`
// as needed (the file may have grown, or be a pipe). The bytes are read inside the string's own
// resize, so none of them is left unwritten. More than `max_len` bytes make the file too large,
// which is found before memory for more is sought: a device such as /dev/zero never ends.
std::expected<void, std::string> read_rest(const UniqueFd& fd, std::string& data,
                                           std::size_t capacity, std::size_t max_len);

// The whole file from its current position, `len` (its length, or 0 when unknown) sizing the
// first buffer, under the same bound. Throws std::bad_alloc when there is no memory for it.
std::expected<std::string, std::string> read_whole(const UniqueFd& fd, std::size_t len,
                                                   std::size_t max_len);

// One write of as many of the bytes as the file takes at once, retried when interrupted: for a
// caller that must know whether they went in whole (an append that may not be torn).
std::expected<std::size_t, std::string> write_once(int fd, std::string_view bytes);

// Writes all of the bytes, however many writes that takes. A write that takes nothing fails
// ("Input/output error") rather than being tried for ever.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace tarn
