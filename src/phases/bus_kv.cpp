#include "phases/bus_kv.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "phases/bus_lines.hpp"

namespace tarn {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_space(text)); }

void add_kv_pair(KvPairs& pairs, std::string_view line) {
    line = trim_space(line);
    if (line.empty() || line.starts_with('#')) return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    pairs.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
}

// Adds the line's entry when its key is one of `keys` (any key when there are none).
void add_kv_entry(std::map<std::string, std::string>& map, std::string_view line,
                  std::initializer_list<std::string_view> keys = {}) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    if (key.starts_with('#') || key.find(' ') != std::string_view::npos) return;
    key = trim_space(key);
    if (keys.size() != 0 && std::ranges::find(keys, key) == keys.end()) return;
    map.insert_or_assign(std::string(key), trimmed(line.substr(eq + 1)));
}

}  // namespace

KvPairs parse_kv_pairs(std::string_view text) {
    KvPairs pairs;
    for (std::string_view line : split_lines(text)) add_kv_pair(pairs, line);
    return pairs;
}

KvPairs read_kv_pairs(const fs::path& path) {
    KvPairs pairs;
    if (!read_bus_lines(path, [&](std::string_view line) { add_kv_pair(pairs, line); })) return {};
    return pairs;
}

std::optional<std::string> kv_lookup(const KvPairs& pairs, std::string_view key) {
    auto it = std::ranges::find(pairs, key, &KvPairs::value_type::first);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> parse_kv_map(std::string_view text) {
    std::map<std::string, std::string> map;
    for (std::string_view line : split_lines(text)) add_kv_entry(map, line);
    return map;
}

std::map<std::string, std::string> read_kv_map(const fs::path& path,
                                               std::initializer_list<std::string_view> keys) {
    std::map<std::string, std::string> map;
    if (!read_bus_lines(path, [&](std::string_view line) { add_kv_entry(map, line, keys); })) {
        return {};
    }
    return map;
}

}  // namespace tarn
