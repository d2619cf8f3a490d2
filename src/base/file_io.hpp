// Whole-file reading and writing.
//
// Files are small or are wanted whole, so every read returns the complete contents and every
// write replaces the complete file. Failures come back as the system's error text alone; the
// caller adds the operation and the path ("read {path}: {error}").
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The system's text for an errno value, e.g. "No such file or directory".
std::string errno_text(int err);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const fs::path& path);

// The whole file as bytes, handing them in order, in pieces, to `digest` (which must not throw).
// For a large file the pieces are digested on a second thread while the rest is still being
// read, so hashing a file costs little more than reading it.
std::expected<std::string, std::string> read_file_digesting(
    const fs::path& path, const std::function<void(std::string_view)>& digest);

// A pass over a large regular file that keeps none of it: tells `start` the file's length, then
// reads it from the start through one buffer of `piece_len` bytes, handing each piece to `take`.
// True when every piece was taken; false when `start` or `take` declined, or when the file is
// not a regular file (which is left unread: a pipe cannot be read twice).
std::expected<bool, std::string> read_file_pieces(
    const fs::path& path, std::size_t piece_len, const std::function<bool(std::size_t)>& start,
    const std::function<bool(std::string_view)>& take);

// The whole file as UTF-8 text; bytes that are not valid UTF-8 make it unreadable.
std::expected<std::string, std::string> read_text_file(const fs::path& path);

// Creates the file or replaces its contents in place with the bytes (same inode, mode and links).
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes);

// Writes a temporary file beside the target and renames it over the target, so a concurrent
// reader sees either the old or the new contents, never a torn file.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes);

// Creates the folder and all missing parents (0777 before the umask); an existing folder is fine.
std::expected<void, std::string> make_dirs(const fs::path& path);

// Creates the parent folder of a file when the path has a parent with a non-empty name.
std::expected<void, std::string> make_parent_dirs(const fs::path& file);

// True when the path names an existing regular file (symbolic links followed).
bool is_regular_file(const fs::path& path);

// True when the path names an existing directory (symbolic links followed).
bool is_directory(const fs::path& path);

}  // namespace tarn
