#include "phases/report.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/pretty_json.hpp"

namespace tarn {

namespace {

using nlohmann::json;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

// Writes one report file; failures are dropped, as a phase never fails on its reports.
void put(const fs::path& path, std::string_view bytes, std::vector<fs::path>& written) {
    if (replace_report_file(path, bytes)) written.push_back(path);
}

bool is_named_pipe(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

bool replace_report_file(const fs::path& path, std::string_view bytes) {
    return !is_named_pipe(path) && replace_file(path, bytes).has_value();
}

bool replace_report_file_streamed(const fs::path& path, const ProduceBytes& produce) {
    return !is_named_pipe(path) && write_file_streamed(path, produce).has_value();
}

std::string last_json_name(const ReportRow& row) {
    return "TARN_" + upper_ascii(row.name) + "_LAST.json";
}

std::string now_text_name(const ReportRow& row) {
    return "TARN_" + upper_ascii(row.name) + "_NOW.txt";
}

fs::path last_json_path(const World& world, const ReportRow& row) {
    return world.bus_dir() / last_json_name(row);
}

std::string bus_cite(std::string_view file_name) {
    return (bus_dir_under("") / file_name).string();
}

void begin_report_set(const World& world, const ReportRow& row) {
    if (row.bus_dir_rule == BusDirRule::at_start) (void)make_dirs(world.bus_dir());
}

std::vector<fs::path> write_report_set(const World& world, const ReportRow& row, const json& result,
                                       const NowText& now_text,
                                       const std::map<std::string, std::string>& bus_files) {
    const std::string json_text = pretty_json_line(result);
    const fs::path bus = world.bus_dir();
    std::vector<fs::path> written;
    for (const ReportSlot& slot : row.files) {
        switch (slot.file) {
            case ReportFile::last_json:
                if (row.bus_dir_rule == BusDirRule::before_last) (void)make_dirs(bus);
                put(bus / last_json_name(row), json_text, written);
                break;
            case ReportFile::releases_copy: {
                fs::path releases = world.project_root / "releases";
                (void)make_dirs(releases);
                put(releases / (std::string(row.name) + ".json"), json_text, written);
                break;
            }
            case ReportFile::mirror_copy: {
                fs::path mirror = world.mirror_dir();
                if (tarn::is_directory(mirror))
                    put(mirror / (std::string(row.name) + ".json"), json_text, written);
                break;
            }
            case ReportFile::now_text:
                put(bus / now_text_name(row), now_text.text(), written);
                break;
            case ReportFile::bus_file:
                if (auto it = bus_files.find(std::string(slot.bus_name)); it != bus_files.end()) {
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

std::string one_line(std::string_view value) {
    std::string out(value);
    std::ranges::replace_if(
        out, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

std::string kv_line(std::string_view key, std::string_view value) {
    std::string out(key);
    out += '=';
    out += one_line(value);
    out += '\n';
    return out;
}

NowReport::NowReport(std::string_view title, std::string_view ts) {
    text_ = "# TARN ";
    text_ += title;
    text_ += " · ";
    text_ += one_line(ts);
    text_ += '\n';
}

NowReport& NowReport::line(std::string_view key, std::string_view value) {
    text_ += kv_line(key, value);
    return *this;
}

NowReport& NowReport::free_text(std::string_view text) {
    if (!in_free_text_) text_ += "----\n";
    in_free_text_ = true;
    text_ += one_line(text);
    text_ += '\n';
    return *this;
}

}  // namespace tarn
