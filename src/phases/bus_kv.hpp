// key=value files of the bus, in the two dialects their readers have always used.
//
// say's dialect keeps every pair in file order; curious's keeps the last value of each key and
// passes over prose. Both read through the bus line reader, so a file that is not text, or is
// past the bus bound, reads as no pairs at all.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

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

}  // namespace tarn
