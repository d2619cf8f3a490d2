#include "phases/bus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/pretty_json.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"

namespace tarn {

namespace {

using nlohmann::json;

// Bus files are small and flat; a file nested deeper than this is not one of ours, and a
// bound keeps printing it from exhausting the stack.
constexpr int max_json_depth = 128;

// What `date` prints with these arguments, trimmed; "unknown" when it cannot run.
std::string date_output(std::vector<std::string> argv) {
    auto run = run_process(argv);
    if (!run || !is_valid_utf8(run->out)) return "unknown";
    return std::string(trim_space(run->out));
}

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

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

// Writes one report file; failures are dropped, as a phase never fails on its reports.
void put(const fs::path& path, std::string_view bytes, std::vector<fs::path>& written) {
    if (replace_file(path, bytes)) written.push_back(path);
}

}  // namespace

std::string iso_ts() { return date_output({"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"}); }

std::string chrono_like_ts() { return date_output({"date", "-Iseconds"}); }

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

std::string version_phase_chore() {
    auto text = read_text_file(project_root() / "VERSION");
    if (!text) return "?";
    for (std::string_view line : split_lines(*text)) {
        if (line.starts_with(phase_prefix)) return trimmed(line.substr(phase_prefix.size()));
    }
    return "?";
}

std::string version_phase_watch() {
    const fs::path candidates[] = {
        project_root() / "VERSION",
        fs::path(home()) / "fleet" / "agents" / "tarn" / "pure_tt-2.0" / "VERSION",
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

void begin_report_set(const ReportRow& row) {
    if (row.bus_dir_rule == BusDirRule::at_start) (void)make_dirs(bus_dir());
}

std::vector<fs::path> write_report_set(const ReportRow& row, const json& result,
                                       std::string_view now_text,
                                       const std::map<std::string, std::string>& bus_files) {
    const std::string json_text = pretty_json_line(result);
    const std::string upper = upper_ascii(row.name);
    const fs::path bus = bus_dir();
    std::vector<fs::path> written;
    for (const ReportSlot& slot : row.files) {
        switch (slot.file) {
            case ReportFile::last_json:
                if (row.bus_dir_rule == BusDirRule::before_last) (void)make_dirs(bus);
                put(bus / ("TARN_" + upper + "_LAST.json"), json_text, written);
                break;
            case ReportFile::releases_copy: {
                fs::path releases = project_root() / "releases";
                (void)make_dirs(releases);
                put(releases / (row.name + ".json"), json_text, written);
                break;
            }
            case ReportFile::mirror_copy: {
                fs::path mirror = mirror_dir();
                if (tarn::is_directory(mirror))
                    put(mirror / (row.name + ".json"), json_text, written);
                break;
            }
            case ReportFile::now_text:
                put(bus / ("TARN_" + upper + "_NOW.txt"), now_text, written);
                break;
            case ReportFile::bus_file:
                if (auto it = bus_files.find(slot.bus_name); it != bus_files.end()) {
                    put(bus / slot.bus_name, it->second, written);
                }
                break;
        }
    }
    return written;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.{}f}", value, decimals);
}

NowReport::NowReport(std::string_view title, std::string_view ts) {
    text_ = "# TARN ";
    text_ += title;
    text_ += " · ";
    text_ += ts;
    text_ += '\n';
}

NowReport& NowReport::line(std::string_view key, std::string_view value) {
    text_ += key;
    text_ += '=';
    text_ += value;
    text_ += '\n';
    return *this;
}

NowReport& NowReport::free_text(std::string_view text) {
    if (!in_free_text_) text_ += "----\n";
    in_free_text_ = true;
    text_ += text;
    text_ += '\n';
    return *this;
}

}  // namespace tarn
