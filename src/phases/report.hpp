// The report set each phase leaves behind, and its short text report.
//
// The report set of a phase is described by its row (which files, in which order, and who
// makes the bus folder); `write_report_set` is the one writer of every row, so a phase passes
// its row, its result and its text report and nothing else. Files that only some phases write
// (a cursor, the always-grow file) take their place in the row as named bus files. Each file
// is replaced whole (a temporary file renamed over the target), so a reader sees the old or the
// new report, never a torn one. A report that cannot be written is skipped: the phase goes on,
// its result unchanged, and its command prints one warning line for it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "phases/world.hpp"

namespace tarn {

namespace fs = std::filesystem;

// One file of a report set. The three JSON copies hold the same bytes.
enum class ReportFile {
    last_json,      // bus_dir/TARN_<NAME>_LAST.json
    releases_copy,  // project_root/releases/<name>.json (the folder is made just before)
    mirror_copy,    // mirror_dir/<name>.json, only when mirror_dir is already a directory
    now_text,       // bus_dir/TARN_<NAME>_NOW.txt
    bus_file,       // a further bus file named in the slot, written when the phase supplies it
};

struct ReportSlot {
    ReportFile file;
    std::string_view bus_name{};  // the file name for ReportFile::bus_file

    // Implicit, so that a row reads as a plain list of files.
    constexpr ReportSlot(ReportFile f) : file(f) {}
    static constexpr ReportSlot named(std::string_view name) {
        ReportSlot slot{ReportFile::bus_file};
        slot.bus_name = name;
        return slot;
    }
};

// Who makes bus_dir for a phase.
enum class BusDirRule {
    at_start,        // the phase's first act (begin_report_set)
    before_last,     // the writer, just before the LAST file
    working_parent,  // the phase, as the parent of its working folder
    // Nobody: the phase's bus files go only into a bus folder that is already there. Without
    // one they are not written, which is no failure (context; say, whose brain pulse makes it).
    never,
};

// One phase's row: its lower-case name, who makes bus_dir, and its files in write order.
struct ReportRow {
    std::string_view name;
    BusDirRule bus_dir_rule;
    std::span<const ReportSlot> files;
};

// The bus file of the always-grow lines: chore writes it with its report set, curious adds its
// pair to it, brain cites it.
inline constexpr std::string_view always_grow_file = "TARN_ALWAYS_GROW.txt";

// The rows of every phase that leaves a report set: the one place that says which files a
// phase writes, in which order, so writers and readers of a report agree on its name.
namespace report_rows {

namespace slots {
inline constexpr ReportSlot last_releases_mirror_now[] = {
    ReportFile::last_json, ReportFile::releases_copy, ReportFile::mirror_copy,
    ReportFile::now_text};
inline constexpr ReportSlot releases_last_mirror_now[] = {
    ReportFile::releases_copy, ReportFile::last_json, ReportFile::mirror_copy,
    ReportFile::now_text};
inline constexpr ReportSlot releases_last_now_mirror[] = {
    ReportFile::releases_copy, ReportFile::last_json, ReportFile::now_text,
    ReportFile::mirror_copy};
inline constexpr ReportSlot last_now_releases_mirror[] = {
    ReportFile::last_json, ReportFile::now_text, ReportFile::releases_copy,
    ReportFile::mirror_copy};
inline constexpr ReportSlot releases_last_mirror[] = {
    ReportFile::releases_copy, ReportFile::last_json, ReportFile::mirror_copy};
inline constexpr ReportSlot last_releases_mirror[] = {
    ReportFile::last_json, ReportFile::releases_copy, ReportFile::mirror_copy};
inline constexpr ReportSlot last_now[] = {ReportFile::last_json, ReportFile::now_text};
inline constexpr ReportSlot now_only[] = {ReportFile::now_text};
inline constexpr ReportSlot grow_now_last[] = {ReportSlot::named(always_grow_file),
                                               ReportFile::now_text, ReportFile::last_json};
}  // namespace slots

inline constexpr ReportRow answer{"answer", BusDirRule::at_start, slots::last_releases_mirror_now};
inline constexpr ReportRow brain{"brain", BusDirRule::before_last, slots::releases_last_mirror};
inline constexpr ReportRow chore{"chore", BusDirRule::at_start, slots::grow_now_last};
inline constexpr ReportRow compress{"compress", BusDirRule::working_parent,
                                    slots::last_releases_mirror_now};
inline constexpr ReportRow context{"context", BusDirRule::never, slots::last_releases_mirror_now};
inline constexpr ReportRow curious{"curious", BusDirRule::at_start, slots::last_now};
inline constexpr ReportRow discern{"discern", BusDirRule::before_last,
                                   slots::releases_last_now_mirror};
inline constexpr ReportRow feed{"feed", BusDirRule::working_parent,
                                slots::releases_last_mirror_now};
inline constexpr ReportRow say{"say", BusDirRule::never, slots::last_now_releases_mirror};
// The tick writes its copies first and its text report last, after the need file, whose
// heading time is taken then.
inline constexpr ReportRow tick_copies{"tick", BusDirRule::at_start, slots::last_releases_mirror};
inline constexpr ReportRow tick_now{"tick", BusDirRule::at_start, slots::now_only};
// Without the watcher script, watch leaves only its text report, RED.
inline constexpr ReportRow watch{"watch", BusDirRule::at_start, slots::last_now};
inline constexpr ReportRow watch_refused{"watch", BusDirRule::at_start, slots::now_only};

inline constexpr const ReportRow* all[] = {
    &answer, &brain, &chore,       &compress, &context, &curious,      &discern,
    &feed,   &say,   &tick_copies, &tick_now, &watch,   &watch_refused};

}  // namespace report_rows

// TARN_<NAME>_LAST.json and TARN_<NAME>_NOW.txt of a row.
std::string last_json_name(const ReportRow& row);
std::string now_text_name(const ReportRow& row);

// Where a row's LAST file lies on the bus.
fs::path last_json_path(const World& world, const ReportRow& row);

// A bus file as reports cite it: relative to the home folder (fleet/bus/mara/<name>).
std::string bus_cite(std::string_view file_name);

// The text report of a row: given, or made only when its turn comes (a report whose heading
// time is taken after the files before it are written).
class NowText {
  public:
    NowText(std::string_view text) : text_(text) {}
    NowText(const char* text) : text_(text) {}
    NowText(const std::string& text) : text_(text) {}
    NowText(std::function<std::string()> make) : make_(std::move(make)) {}
    std::string text() const { return make_ ? make_() : std::string(text_); }

  private:
    std::string_view text_;
    std::function<std::string()> make_;
};

// Replaces one file a phase writes or stamps, as the report set does: whole, through a
// temporary file renamed over it. A FIFO in its place is left alone (true is never returned
// for it): with no reader on its other end, writing into it would wait for ever.
bool replace_report_file(const fs::path& path, std::string_view bytes);

// The same with the bytes made as they are written (write_file_streamed).
bool replace_report_file_streamed(const fs::path& path, const ProduceBytes& produce);

// Makes bus_dir (with parents) when the row says the phase does so at its start.
void begin_report_set(const World& world, const ReportRow& row);

// A report file that could not be written, and the system's reason.
struct UnwrittenReport {
    fs::path path;
    std::string error;
    bool operator==(const UnwrittenReport&) const = default;
};

// What became of a row's files, each list in write order.
struct ReportSetWrite {
    std::vector<fs::path> written;
    std::vector<UnwrittenReport> unwritten;
};

// The warning line of a report file that could not be written, e.g. "gototarn: warning: feed
// report not written: write <path>: Permission denied" and a line feed.
std::string unwritten_report_line(const ReportRow& row, const UnwrittenReport& report);

// Writes the row's files in order: the result as pretty JSON and a line feed in each JSON copy,
// the text report, and the further bus files the phase supplies by name (a slot whose file is
// not supplied is passed over). A file that cannot be written is skipped and its warning line
// goes to the world's `warn` sink at once, so that a command prints it where it happened. Files
// that are not meant to be written are passed over in silence and listed nowhere: the mirror
// copy without a mirror folder, and the bus files of a row that never makes the bus folder
// while there is none.
ReportSetWrite write_report_set(const World& world, const ReportRow& row,
                                const nlohmann::json& result, const NowText& now_text,
                                const std::map<std::string, std::string>& bus_files = {});

// A measure with a fixed number of decimals, as the {:.0}, {:.1} and {:.2} placeholders of
// status lines and text reports print it: a halfway case goes to the even digit (0.125 → 0.12),
// -0.0 keeps its sign, NaN prints as "NaN" and the infinities as "inf" and "-inf".
std::string format_fixed(double value, int decimals);

// A value as it may stand in one line of a text file we write: each carriage return and line
// feed becomes one space. Values come from the command line and from other agents' files, and
// a line break inside one would start a line of its own ("verdict=RED") that readers believe.
std::string one_line(std::string_view value);

// "key=value" and a line feed, the value kept to its line: every key=value line we write is
// made here.
std::string kv_line(std::string_view key, std::string_view value);

// The text report: "# TARN <TITLE> · <ts>", key=value lines, then optionally "----" and free
// text lines; every line ends with a line feed, and none is split by a value it holds.
class NowReport {
  public:
    NowReport(std::string_view title, std::string_view ts);
    NowReport& line(std::string_view key, std::string_view value);
    // Adds a free text line; the first one is preceded by the "----" line.
    NowReport& free_text(std::string_view text);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool in_free_text_ = false;
};

}  // namespace tarn
