// The lines of bus files: read one at a time, picked out, and a file rewritten from its own lines.
//
// Lines are cut as `split_lines` cuts a text (a line feed ends a line, a carriage return before
// it is dropped, a last line without one is a line too) while the file streams by, so only the
// line being read is held. A file counts for nothing as a whole when any of it cannot be read, a
// line outgrows max_bus_text_len, or (for a text reader) any byte of it is not UTF-8: what was
// handed over by then is to be dropped by the caller.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "phases/bus_read.hpp"

namespace tarn {

// The first line of a bus file (split as `split_lines` splits) that begins with `prefix` (not
// empty), without the prefix; an inner none when no line does. Only that line is kept in memory,
// and the whole file still decides whether it counts as text. None when the file cannot be read as
// read_bus_text reads it (whatever its length) or that line is longer than max_bus_text_len.
std::optional<std::optional<std::string>> read_bus_line_after(const fs::path& path,
                                                              std::string_view prefix);

// The lines of a bus file, split as `split_lines` splits a text, whatever their bytes, handed
// to `take` one at a time; only the line being read is kept. For a file we rewrite line by
// line. False when it is not a regular file, cannot be read through or is longer than
// max_bus_text_len (what `take` saw then counts for nothing).
bool read_bus_byte_lines(const fs::path& path, const std::function<void(std::string_view)>& take);

// The same for a file that must be UTF-8 text as a whole, as read_bus_text reads it: the
// lines are handed over as they come, and count for nothing when it returns false.
bool read_bus_lines(const fs::path& path, const std::function<void(std::string_view)>& take);

// How a rewrite reads the file it rewrites: any bytes, or UTF-8 text as a whole (a file that is
// not text is then not ours to rewrite: the rewrite fails and the file stays as it is).
enum class LineBytes { any, utf8_text };

// A bus file's lines but those `drop` picks, each as `split_lines` cuts it (a trailing carriage
// return dropped) with a line feed after it, then `tail`, handed to `put` in pieces of about
// 64 KiB: the file is rewritten from itself without being held whole.
std::expected<void, std::string> put_lines_except(const fs::path& path, LineBytes bytes,
                                                  const std::function<bool(std::string_view)>& drop,
                                                  std::string_view tail, const PutBytes& put);

// The first `max_lines` lines of a bus file (split as `split_lines` does), under the same rule.
// Only those lines are kept in memory; the rest of the file is read through and dropped, and
// still decides whether the file counts as text, so the answer is the same as reading it whole.
// A kept line longer than max_bus_text_len makes the file unreadable.
std::optional<std::vector<std::string>> read_bus_head(const fs::path& path, std::size_t max_lines);

}  // namespace tarn
