// Reading through an open descriptor: the pieces the whole-file readers are made of.
//
// Kept apart so that a reader with a need of its own (the tile cache's, which digests a file
// while it reads it) opens and reads files exactly as every other reader does. Failures come
// back as the system's error text alone.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "base/unique_fd.hpp"

namespace tarn {

// Makes the descriptor's reads and writes wait again, as they would after an ordinary open.
// False when its flags cannot be changed.
bool make_blocking(const UniqueFd& fd);

// Opens a path for reading without waiting in the open itself: an ordinary open of a FIFO
// waits for a writer, for ever when none comes. Once open, reads wait as usual, so a FIFO or
// pipe with a writer (/dev/stdin fed by a pipe) gives that writer's bytes, one with no writer
// reads as empty at once, and a terminal is read as it is typed. Invalid when it cannot be
// opened (errno says why).
UniqueFd open_for_reading(const char* path);

// The length of an opened file (0 when unknown, as for a pipe), or why it cannot be read: an
// invalid descriptor (errno of the failed open) or a folder.
std::expected<std::size_t, std::string> opened_file_len(const UniqueFd& fd);

// Room for the whole file and one more byte, so that its end is seen without growing.
std::size_t initial_capacity(std::size_t len);

// Reads up to `want` bytes into `out`, fewer only at the end of the file.
std::expected<std::size_t, std::string> read_up_to(const UniqueFd& fd, char* out, std::size_t want);

// Reads to the end of the file after the bytes already in `data`, growing it from `capacity`
// as needed (the file may have grown, or be a pipe). The bytes are read inside the string's own
// resize, so none of them is left unwritten. More than `max_len` bytes make the file too large,
// which is found before memory for more is sought: a device such as /dev/zero never ends.
std::expected<void, std::string> read_rest(const UniqueFd& fd, std::string& data,
                                           std::size_t capacity, std::size_t max_len);

}  // namespace tarn
