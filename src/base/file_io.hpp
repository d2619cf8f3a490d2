// Whole-file reading and writing.
//
// Files are small or are wanted whole, so every read returns the complete contents and every
// write replaces the complete file. Failures come back as the system's error text alone; the
// caller adds the operation and the path ("read {path}: {error}").
//
// A write replaces the file through an AtomicFile (atomic_file.hpp): a reader and the next
// writer see one writer's whole output, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"

namespace tarn {

namespace fs = std::filesystem;

// The system's text for an errno value, e.g. "No such file or directory".
std::string errno_text(int err);

// No bound on the length of a file read whole.
constexpr std::size_t no_read_limit = std::numeric_limits<std::size_t>::max();

// The whole file as bytes. A file longer than `max_len` bytes is not read ("File too large"):
// its length is checked before memory is sought, and a device that never ends (/dev/zero) is
// read no further than the limit. No open waits: a FIFO with no writer reads as empty, one
// with a writer (a pipe as /dev/stdin) gives what its writer sends.
std::expected<std::string, std::string> read_file(const fs::path& path,
                                                  std::size_t max_len = no_read_limit);

// The same for a path held as text. For the start of a short command: a path value splits its
// text into components, which `version` would pay for on every run.
std::expected<std::string, std::string> read_file_at(const char* path,
                                                     std::size_t max_len = no_read_limit);

// The whole file read into `buf`, when it fits; nullopt when it is larger or cannot be read.
// Nothing is allocated, for the shortest commands.
std::optional<std::string_view> read_small_file_at(const char* path, std::span<char> buf);

// A pass over a large regular file that keeps none of it: tells `start` the file's length, then
// reads it from the start through one buffer of `piece_len` bytes, handing each piece to `take`.
// True when every piece was taken; false when `start` or `take` declined, or when the file is
// not a regular file (which is left unread: a pipe cannot be read twice).
std::expected<bool, std::string> read_file_pieces(
    const fs::path& path, std::size_t piece_len, const std::function<bool(std::size_t)>& start,
    const std::function<bool(std::string_view)>& take);

// The whole file as UTF-8 text; bytes that are not valid UTF-8 make it unreadable.
std::expected<std::string, std::string> read_text_file(const fs::path& path,
                                                       std::size_t max_len = no_read_limit);

// Fails with "Is a directory" for a path that can only name a folder (a trailing slash, a last
// component "." or ".."): checked before any parent folder is made for it.
std::expected<void, std::string> check_file_name(const fs::path& path);

// Creates the file or replaces its contents with the bytes, as AtomicFile does (links
// followed, mode and owner kept within `limit`, written in place where a rename cannot serve, a
// FIFO written into).
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes,
                                            AccessLimit limit = {});

// Bytes handed on in pieces, in order; an error ends the writing.
using PutBytes = std::function<std::expected<void, std::string>(std::string_view)>;

// Writes a file's bytes through `put`, in order; its error ends the write with the old file
// untouched.
using ProduceBytes = std::function<std::expected<void, std::string>(const PutBytes& put)>;

// The same careful write with the bytes made as they are written, for a file too large to hold
// twice in memory (rewritten from its old self, say: where the file has to be written in place,
// AtomicFile holds the bytes until they are all made).
std::expected<void, std::string> write_file_streamed(const fs::path& path,
                                                     const ProduceBytes& produce,
                                                     AccessLimit limit = {});

// The same careful replace; the name reads better where concurrent readers are the point.
inline std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes,
                                                     AccessLimit limit = {}) {
    return write_file(path, bytes, limit);
}

// Creates the folder and all missing parents (0777 before the umask); an existing folder is fine.
std::expected<void, std::string> make_dirs(const fs::path& path);

// Creates the parent folder of a file when the path has a parent with a non-empty name.
std::expected<void, std::string> make_parent_dirs(const fs::path& file);

// True when the path names an existing regular file (symbolic links followed).
bool is_regular_file(const fs::path& path);

// True when the path names an existing directory (symbolic links followed).
bool is_directory(const fs::path& path);

}  // namespace tarn
