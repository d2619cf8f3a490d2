// Bounded reads of bus files: how a phase reads a small file it shares with other phases and
// agents, whole or streamed.
//
// Only a regular file is ever read: a FIFO, a device or a folder in a file's place could hang a
// phase or feed it without end. A reader holds at most max_bus_text_len bytes of a file; one
// that keeps only a number, a prefix or a match streams past that bound instead. Anything that
// cannot be read counts as missing (none or false), never as a failure of the phase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"

namespace tarn {

namespace fs = std::filesystem;

// The longest bus or project file that a reader holds whole (as text, as JSON, or a line of it
// at a time): a thousand times any report or note that the phases and their siblings write, and
// room for a sibling's stats file of tens of megabytes, yet one file can no longer cost the
// machine's memory. A file past it counts as unreadable, as a file that cannot be read does.
// Readers that keep only a number, a prefix or a few lines stream past it instead.
inline constexpr std::size_t max_bus_text_len = std::size_t{64} << 20;

// The whole text of a bus file when it is a regular file holding valid UTF-8 and no longer than
// max_bus_text_len; none otherwise (also when there is no memory for it). A FIFO, a device or a
// folder in a file's place is never read, so it can neither hang a phase nor feed it without end.
std::optional<std::string> read_bus_text(const fs::path& path);

// The whole contents of a bus file under the same rule, whatever its bytes: for a file we
// rewrite line by line, where a stray byte must not make us lose the lines around it.
std::optional<std::string> read_bus_bytes(const fs::path& path);

// The unsigned decimal number a bus file holds, white space around it allowed (a counter):
// what parse_unsigned gives for the file's trimmed text. Only the number's own digits are kept,
// so a file of any length costs a few dozen bytes; reading stops at the first character that
// rules a number out. None when there is no such number or the file cannot be read.
std::optional<std::uint64_t> read_bus_unsigned(const fs::path& path);

// Whether a bus file, read as read_bus_text reads it, holds every one of `parts`. The file is
// streamed: only a few bytes of it are kept, to find a part that spans two reads.
bool bus_text_holds_all(const fs::path& path, std::initializer_list<std::string_view> parts);

// Whether a bus file is a regular file that can be opened for reading and is no longer than
// max_bus_text_len: one that a reader may rewrite from itself.
bool can_read_bus_file(const fs::path& path);

// The first `max_chars` characters of a bus file under the same rule, the rest read through and
// dropped: only the kept part is held in memory, yet a bad byte anywhere makes the file unreadable.
std::optional<std::string> read_bus_prefix(const fs::path& path, std::size_t max_chars);

// A bus file handed to `take` a piece at a time, in order, under the same rule, for readers that
// need all of a file but none of it kept. False when it is not a regular file, cannot be read
// through, or is not UTF-8 text as a whole; what `take` saw then counts for nothing.
bool read_bus_pieces(const fs::path& path, const std::function<void(std::string_view)>& take);

namespace bus_detail {

// Bus files are read a piece at a time: they may be large, and most readers keep only a part.
inline constexpr std::size_t bus_piece_len = 64 * 1024;

// The path opened for reading when it is a regular file; none otherwise.
std::optional<RegularFile> open_bus_file(const fs::path& path);

// Hands the file to `take` a piece at a time, in order, until `take` declines one. False on a
// read error, when `take` declined, or once more than `max_len` bytes came.
bool read_pieces_while(const RegularFile& file, const std::function<bool(std::string_view)>& take,
                       std::size_t max_len = no_read_limit);

// The same for a `take` that wants every piece.
bool read_every_piece(const RegularFile& file, const std::function<void(std::string_view)>& take,
                      std::size_t max_len = no_read_limit);

// The whole file from its current position; none past `max_len` (also when the file grows past
// it while being read), on a read error, and when there is no memory for it.
std::optional<std::string> read_whole_bounded(const RegularFile& file, std::size_t max_len);

}  // namespace bus_detail

}  // namespace tarn
