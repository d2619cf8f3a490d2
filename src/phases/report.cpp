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

// Only a to z change, whatever the locale; other bytes, UTF-8 ones included, pass as they are. The
// row name "feed" thus gives TARN_FEED_LAST.json.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

// stat follows symbolic links, so a link to a FIFO counts as one. A path that does not exist makes
// stat fail and gives false, which lets a first report be written.
bool is_named_pipe(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// One file of a report set, or why it was not written ("Is a FIFO (left alone)" for a FIFO).
std::expected<void, std::string> write_report_file(const fs::path& path, std::string_view bytes) {
    if (is_named_pipe(path)) return std::unexpected(std::string("Is a FIFO (left alone)"));
    return replace_file(path, bytes);
}

// The files of one report set as they are written: a failure is noted and told to the world's
// warning sink, never an end of the set, as a phase never fails on its reports.
class ReportSetWriter {
  public:
    // Keeps references only, so the world and the row must outlive the writer.
    ReportSetWriter(const World& world, const ReportRow& row) : world_(world), row_(row) {}

    void put(const fs::path& path, std::string_view bytes) {
        auto written = write_report_file(path, bytes);
        if (written) {
            done_.written.push_back(path);
            return;
        }
        UnwrittenReport unwritten{path, std::move(written.error())};
        // The warning is made before the record is moved into the list, as the move would leave
        // its path and error text unusable here.
        if (world_.warn) world_.warn(unwritten_report_line(row_, unwritten));
        done_.unwritten.push_back(std::move(unwritten));
    }
    // Callable only on an expiring writer, because the lists are moved out and leave it spent.
    ReportSetWrite done() && { return std::move(done_); }

  private:
    const World& world_;
    const ReportRow& row_;
    ReportSetWrite done_;
};

}  // namespace

bool replace_report_file(const fs::path& path, std::string_view bytes) {
    return write_report_file(path, bytes).has_value();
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

std::string unwritten_report_line(const ReportRow& row, const UnwrittenReport& report) {
    return fmt::format("gototarn: warning: {} report not written: write {}: {}\n", row.name,
                       report.path.string(), report.error);
}

namespace {

// Whether a slot's file is meant to be written now. A row that never makes the bus folder has
// its bus files written only into one that is there; without it they are not written by design,
// and a write into it would only fail with "No such file or directory". The mirror copy goes
// only into a mirror folder that is there, which is never made either.
bool slot_is_due(const World& world, const ReportRow& row, const ReportSlot& slot) {
    switch (slot.file) {
        case ReportFile::releases_copy:
            return true;
        case ReportFile::mirror_copy:
            return tarn::is_directory(world.mirror_dir());
        case ReportFile::last_json:
        case ReportFile::now_text:
        case ReportFile::bus_file:
            return row.bus_dir_rule != BusDirRule::never || tarn::is_directory(world.bus_dir());
    }
    return true;
}

}  // namespace

ReportSetWrite write_report_set(const World& world, const ReportRow& row, const json& result,
                                const NowText& now_text,
                                const std::map<std::string, std::string>& bus_files) {
    const std::string json_text = pretty_json_line(result);
    const fs::path bus = world.bus_dir();
    ReportSetWriter writer(world, row);
    for (const ReportSlot& slot : row.files) {
        if (!slot_is_due(world, row, slot)) continue;
        switch (slot.file) {
            case ReportFile::last_json:
                if (row.bus_dir_rule == BusDirRule::before_last) (void)make_dirs(bus);
                writer.put(bus / last_json_name(row), json_text);
                break;
            case ReportFile::releases_copy: {
                fs::path releases = world.project_root / "releases";
                (void)make_dirs(releases);
                writer.put(releases / (std::string(row.name) + ".json"), json_text);
                break;
            }
            case ReportFile::mirror_copy:
                writer.put(world.mirror_dir() / (std::string(row.name) + ".json"), json_text);
                break;
            case ReportFile::now_text:
                writer.put(bus / now_text_name(row), now_text.text());
                break;
            case ReportFile::bus_file:
                if (auto it = bus_files.find(std::string(slot.bus_name)); it != bus_files.end()) {
                    writer.put(bus / slot.bus_name, it->second);
                }
                break;
        }
    }
    return std::move(writer).done();
}

std::string format_fixed(double value, int decimals) {
    // fmt would print "nan", or "-nan" when the sign bit is set, so this case is settled before
    // formatting.
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.{}f}", value, decimals);
}

std::string one_line(std::string_view value) {
    std::string out(value);
    // Each character is replaced by itself, so the length stays the same and a CR LF pair becomes
    // two spaces.
    std::ranges::replace_if(
        out, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

std::string kv_line(std::string_view key, std::string_view value) {
    // Only the value is cleaned; the key is taken as it stands and must hold no line break or
    // equals sign.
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

// Key lines belong before the first free_text call, since one added later would land below the
// "----" line.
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
