// The bus: the small files the phases share, and the report set each phase leaves there.
//
// Phases meet only through files in the bus folder and the project folder, and several
// processes use those folders at once. Readers therefore treat anything they cannot read or
// parse as missing, and the program's own files are replaced whole (a temporary file renamed
// over the target), so a reader sees the old or the new file, never a torn one. A phase never
// fails because of a file: an unwritable report is skipped without a word.
//
// The report set of a phase is described by its row (which files, in which order, and who
// makes the bus folder); `write_report_set` is the one writer of every row, so a phase passes
// its row, its result and its text report and nothing else. Files that only some phases write
// (a cursor, the always-grow file) take their place in the row as named bus files.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

// The current UTC time as 2026-12-14T13:05:00Z, from the `date` program; "unknown" when it
// cannot be run or prints something that is not UTF-8.
std::string iso_ts();

// Local time with its UTC offset (2026-12-14T13:05:00+00:00), from `date -Iseconds`.
std::string chrono_like_ts();

// The one JSON value a file holds (white space around it allowed); none when the file cannot be
// read as UTF-8 text, does not parse, has anything after the value, or nests too deeply.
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
// project_root/VERSION, even when empty; "?" without such a line or file.
std::string version_phase_chore();

// The phase number as watch shows it: the first non-empty "phase=" value in project_root/VERSION,
// then in home()/fleet/agents/tarn/pure_tt-2.0/VERSION; "0" when neither has one.
std::string version_phase_watch();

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
    std::string bus_name;  // the file name for ReportFile::bus_file

    // Implicit, so that a row reads as a plain list of files.
    ReportSlot(ReportFile f) : file(f) {}
    static ReportSlot named(std::string name) {
        ReportSlot slot{ReportFile::bus_file};
        slot.bus_name = std::move(name);
        return slot;
    }
};

// Who makes bus_dir for a phase.
enum class BusDirRule {
    at_start,     // the phase's first act (begin_report_set)
    before_last,  // the writer, just before the LAST file
    not_created,  // nobody here: the phase makes it as the parent of a working folder, or never
};

// One phase's row: its lower-case name, who makes bus_dir, and its files in write order.
struct ReportRow {
    std::string name;
    BusDirRule bus_dir_rule;
    std::vector<ReportSlot> files;
};

// Makes bus_dir (with parents) when the row says the phase does so at its start.
void begin_report_set(const ReportRow& row);

// Writes the row's files in order: the result as pretty JSON and a line feed in each JSON copy,
// the text report, and the further bus files the phase supplies by name (a slot whose file is
// not supplied is passed over). Files that cannot be written are skipped; the paths written
// are returned in order.
std::vector<fs::path> write_report_set(const ReportRow& row, const nlohmann::json& result,
                                       std::string_view now_text,
                                       const std::map<std::string, std::string>& bus_files = {});

// A measure with a fixed number of decimals, as the {:.0}, {:.1} and {:.2} placeholders of
// status lines and text reports print it: a halfway case goes to the even digit (0.125 → 0.12),
// -0.0 keeps its sign, NaN prints as "NaN" and the infinities as "inf" and "-inf".
std::string format_fixed(double value, int decimals);

// The text report: "# TARN <TITLE> · <ts>", key=value lines, then optionally "----" and free
// text lines; every line ends with a line feed.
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
