// The bus readers: how a phase reads the small files it shares with other phases and agents.
//
// Phases meet only through files in the bus folder and the project folder, and several
// processes use those folders at once. Readers therefore treat anything they cannot read or
// parse as missing: a phase never fails because of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phases/world.hpp"

namespace tarn {

namespace fs = std::filesystem;

// The whole text of a bus file when it is a regular file holding valid UTF-8; none otherwise.
// A FIFO, a device or a folder in a file's place is never read, so it can neither hang a
// phase nor feed it without end.
std::optional<std::string> read_bus_text(const fs::path& path);

// The whole contents of a bus file when it is a regular file, whatever its bytes: for a file we
// rewrite line by line, where a stray byte must not make us lose the lines around it.
std::optional<std::string> read_bus_bytes(const fs::path& path);

// Whether a bus file is a regular file that can be opened for reading.
bool can_read_bus_file(const fs::path& path);

// The lines of a bus file, split as `split_lines` splits a text, whatever their bytes, handed
// to `take` one at a time; only the line being read is kept. For a file we rewrite line by
// line, however large. False when it is not a regular file or cannot be read through.
bool read_bus_byte_lines(const fs::path& path, const std::function<void(std::string_view)>& take);

// The first `max_lines` lines of a bus file (split as `split_lines` does), under the same rule.
// Only those lines are kept in memory; the rest of the file is read through and dropped, and
// still decides whether the file counts as text, so the answer is the same as reading it whole.
std::optional<std::vector<std::string>> read_bus_head(const fs::path& path, std::size_t max_lines);

// The first `max_chars` characters of a bus file under the same rule, the rest read through and
// dropped: only the kept part is held in memory, yet a bad byte anywhere makes the file unreadable.
std::optional<std::string> read_bus_prefix(const fs::path& path, std::size_t max_chars);

// A bus file handed to `take` a piece at a time, in order, under the same rule, for readers that
// need all of a file but none of it kept. False when it is not a regular file, cannot be read
// through, or is not UTF-8 text as a whole; what `take` saw then counts for nothing.
bool read_bus_pieces(const fs::path& path, const std::function<void(std::string_view)>& take);

// The one JSON value a file holds (white space around it allowed); none when the file is not a
// regular file, is not UTF-8 text, does not parse, has anything after the value, or nests too
// deeply.
std::optional<nlohmann::json> read_json(const fs::path& path);

// The same for a file's text (valid UTF-8) already in memory.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// key=value lines in file order, as say reads them: lines trimmed, blank and "#" lines
// skipped, split at the first "=", both sides trimmed; repeated keys all kept.
using KvPairs = std::vector<std::pair<std::string, std::string>>;
KvPairs read_kv_pairs(const fs::path& path);
KvPairs parse_kv_pairs(std::string_view text);

// The value of the first pair with this key.
std::optional<std::string> kv_lookup(const KvPairs& pairs, std::string_view key);

// key=value lines as curious reads them: a line whose part before the first "=" begins with
// "#" or holds a space is skipped (indented lines and prose), and a later key replaces an
// earlier one.
std::map<std::string, std::string> read_kv_map(const fs::path& path);
std::map<std::string, std::string> parse_kv_map(std::string_view text);

// The project's phase number as chore shows it: the trimmed rest of the first "phase=" line of
// <project_root>/VERSION, even when empty; "?" without such a line or file.
std::string version_phase_chore(const World& world);

// A phase text as a number: an unsigned decimal integer, a leading "+" allowed, nothing else
// (no blanks, no sign but "+", not beyond 64 bits); none otherwise.
std::optional<std::uint64_t> parse_phase_number(std::string_view text);

// The phase number as watch shows it: the first non-empty "phase=" value in
// <project_root>/VERSION, then in <home>/fleet/agents/tarn/pure_tt-2.0/VERSION; "0" when
// neither has one.
std::string version_phase_watch(const World& world);

}  // namespace tarn
