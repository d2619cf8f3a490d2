#include "phases/bus.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace tarn {

namespace {

using nlohmann::json;

// Bus files are small and flat; a file nested deeper than this is not one of ours, and a
// bound keeps printing it from exhausting the stack.
constexpr int max_json_depth = 128;

// The lines of a text split at "\n", each without a trailing "\r"; a final "\n" ends the last
// line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

std::string trimmed(std::string_view text) { return std::string(trim_space(text)); }

constexpr std::string_view phase_prefix = "phase=";

}  // namespace

std::optional<json> parse_json_text(std::string_view text) {
    bool too_deep = false;
    auto guard_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
        bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= max_json_depth) too_deep = true;
        return !too_deep;
    };
    try {
        json value = json::parse(text, guard_depth, /*allow_exceptions=*/false);
        if (too_deep || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<json> read_json(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return parse_json_text(*text);
}

KvPairs parse_kv_pairs(std::string_view text) {
    KvPairs pairs;
    for (std::string_view line : split_lines(text)) {
        line = trim_space(line);
        if (line.empty() || line.starts_with('#')) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        pairs.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
    return pairs;
}

KvPairs read_kv_pairs(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return {};
    return parse_kv_pairs(*text);
}

std::optional<std::string> kv_lookup(const KvPairs& pairs, std::string_view key) {
    auto it = std::ranges::find(pairs, key, &KvPairs::value_type::first);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> parse_kv_map(std::string_view text) {
    std::map<std::string, std::string> map;
    for (std::string_view line : split_lines(text)) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        if (key.starts_with('#') || key.find(' ') != std::string_view::npos) continue;
        map.insert_or_assign(trimmed(key), trimmed(line.substr(eq + 1)));
    }
    return map;
}

std::map<std::string, std::string> read_kv_map(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return {};
    return parse_kv_map(*text);
}

std::string version_phase_chore(const World& world) {
    auto text = read_text_file(world.project_root / "VERSION");
    if (!text) return "?";
    for (std::string_view line : split_lines(*text)) {
        if (line.starts_with(phase_prefix)) return trimmed(line.substr(phase_prefix.size()));
    }
    return "?";
}

std::string version_phase_watch(const World& world) {
    const fs::path candidates[] = {
        world.project_root / "VERSION",
        default_project_under(world.home) / "VERSION",
    };
    for (const auto& candidate : candidates) {
        auto text = read_text_file(candidate);
        if (!text) continue;
        for (std::string_view line : split_lines(*text)) {
            if (!line.starts_with(phase_prefix)) continue;
            std::string value = trimmed(line.substr(phase_prefix.size()));
            if (!value.empty()) return value;
        }
    }
    return "0";
}

}  // namespace tarn
