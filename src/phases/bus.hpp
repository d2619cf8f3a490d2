// The bus readers: how a phase reads the small files it shares with other phases and agents.
//
// Phases meet only through files in the bus folder and the project folder, and several
// processes use those folders at once. Readers therefore treat anything they cannot read or
// parse as missing: a phase never fails because of a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "phases/world.hpp"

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

// The first line of a bus file (split as `split_lines` splits) that begins with `prefix` (not
// empty), without the prefix; an inner none when no line does. Only that line is kept in memory,
// and the whole file still decides whether it counts as text. None when the file cannot be read as
// read_bus_text reads it (whatever its length) or that line is longer than max_bus_text_len.
std::optional<std::optional<std::string>> read_bus_line_after(const fs::path& path,
                                                              std::string_view prefix);

// Whether a bus file is a regular file that can be opened for reading and is no longer than
// max_bus_text_len: one that a reader may rewrite from itself.
bool can_read_bus_file(const fs::path& path);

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

// The first `max_chars` characters of a bus file under the same rule, the rest read through and
// dropped: only the kept part is held in memory, yet a bad byte anywhere makes the file unreadable.
std::optional<std::string> read_bus_prefix(const fs::path& path, std::size_t max_chars);

// A bus file handed to `take` a piece at a time, in order, under the same rule, for readers that
// need all of a file but none of it kept. False when it is not a regular file, cannot be read
// through, or is not UTF-8 text as a whole; what `take` saw then counts for nothing.
bool read_bus_pieces(const fs::path& path, const std::function<void(std::string_view)>& take);

// The one JSON value a file holds (white space around it allowed); none when the file is not a
// regular file, is longer than max_bus_text_len, is not UTF-8 text, does not parse, has
// anything after the value, nests too deeply, or would take more memory than there is.
std::optional<nlohmann::json> read_json(const fs::path& path);

// The same for a file's text (valid UTF-8) already in memory.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The scalar (number, text, boolean or null) that a JSON file holds at a path of object member
// names, as read_json and a JSON Pointer of those names would find it (a repeated member: its
// last value), without the document being built: for a reader that wants one value of a
// large file. None when read_json would give none; an inner none when nothing is there, or
// an array or object.
std::optional<std::optional<nlohmann::json>> read_json_scalar_at(
    const fs::path& path, std::initializer_list<std::string_view> keys);

// key=value lines in file order, as say reads them: lines trimmed, blank and "#" lines
// skipped, split at the first "=", both sides trimmed; repeated keys all kept. A file the line
// reader above refuses reads as no pairs.
using KvPairs = std::vector<std::pair<std::string, std::string>>;
KvPairs read_kv_pairs(const fs::path& path);
KvPairs parse_kv_pairs(std::string_view text);

// The value of the first pair with this key.
std::optional<std::string> kv_lookup(const KvPairs& pairs, std::string_view key);

// key=value lines as curious reads them: a line whose part before the first "=" begins with
// "#" or holds a space is skipped (indented lines and prose), and a later key replaces an
// earlier one. Given `keys`, only those are kept: a reader that looks up a few keys does not
// hold a map of every line of a large file.
std::map<std::string, std::string> read_kv_map(const fs::path& path,
                                               std::initializer_list<std::string_view> keys = {});
std::map<std::string, std::string> parse_kv_map(std::string_view text);

// How a reader of the project's phase number treats VERSION. Chore (and the phases and the
// receipt that show the same number) takes the first "phase=" line of <project_root>/VERSION as
// it stands; watch hands the number to a checker, so it wants a value: it passes over empty
// ones, looks next in <home>/fleet/agents/tarn/pure_tt-2.0/VERSION, and falls back to "0".
struct VersionPhaseRules {
    bool skips_empty_values = false;     // an empty "phase=" value is passed over, not taken
    bool reads_default_project = false;  // the default project's VERSION is the second place
    std::string_view none;               // the text when no place gives a value
};

inline constexpr VersionPhaseRules chore_version_phase{.none = "?"};
inline constexpr VersionPhaseRules watch_version_phase{
    .skips_empty_values = true, .reads_default_project = true, .none = "0"};

// The trimmed rest of the first "phase=" line (the first non-empty one, by the rules) of the
// VERSION files the rules name, each read whole as bus text; `rules.none` without one.
std::string version_phase(const World& world, const VersionPhaseRules& rules);

// A phase text as a number: an unsigned decimal integer, a leading "+" allowed, nothing else
// (no blanks, no sign but "+", not beyond 64 bits); none otherwise.
std::optional<std::uint64_t> parse_phase_number(std::string_view text);

}  // namespace tarn
