// Reports people look at: JUnit XML for CI systems, the tick history and one status page.
//
// The self-checks and the tick write these beside their usual output, under the project
// folder's out/report/, when they end. They are for reading only: nothing here feeds back into a
// verdict, a status or a bus file, and a report that cannot be written is the caller's one
// warning line, never a failure of the run it describes.
//
// The commands gather their steps as plain records; everything here takes those records and
// the folders it is given, and reads no environment of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phases/reports/history_line.hpp"
#include "phases/reports/house_state.hpp"

namespace tarn::reports {

namespace fs = std::filesystem;

using SysTime = std::chrono::system_clock::time_point;

// One step of a run, in the order it ran.
struct StepResult {
    std::string name{};
    bool ok = false;
    double ms = 0;
    std::string fail_text{};  // what the step printed when it failed ("FAIL exit 3")
    bool skipped = false;
};

// One run of prove, gates, doctor or tick.
struct RunRecord {
    std::string command{};  // "prove", "gates", "doctor", "tick"
    bool green = false;
    std::string verdict_line{};  // the last line the command printed ("prove · RED")
    SysTime ended{};
    double total_ms = 0;
    std::string chore{};  // the chore a tick ran ("-" when skipped); empty for the self-checks
    std::vector<StepResult> steps{};
};

// Where the reports go and what the page looks at.
struct ReportFolders {
    fs::path report_dir{};  // <project>/out/report
    fs::path bus_dir{};     // the bus whose LAST reports the page dates
};

// The house timer runs a tick every 20 minutes (house/systemd/gototarn-tick.timer); a phase
// whose last report is older than two of these periods has missed a pass.
constexpr std::chrono::minutes timer_period{20};

// The history keeps this many passes.
constexpr std::size_t history_cap = 5000;
// The page charts this many.
constexpr std::size_t chart_passes = 500;

// Text made safe for XML 1.0 character data and attribute values: invalid UTF-8 replaced,
// characters XML forbids dropped, markup and quotes escaped, line breaks and tabs kept (as
// character references in attributes, where a reader would otherwise fold them to blanks).
std::string xml_escape(std::string_view text, bool attribute);
// Text made safe for HTML content and attribute values.
std::string html_escape(std::string_view text);

// The JUnit XML of one run: one testsuite, one testcase per step.
std::string junit_xml(const RunRecord& run, std::string_view hostname);

// The run as JSON (the page reads the last run of each command from it).
nlohmann::json run_json(const RunRecord& run);
std::optional<RunRecord> run_from_json(const nlohmann::json& value);

// One history line: timestamp, verdict, total ms, chore and each step's name, ok and ms (and a
// failed step's reason), then a line feed.
std::string history_line(const RunRecord& tick);

// Appends one whole line to the history, then drops the oldest lines when it holds more than
// `cap`, by replacing the file with its newest `cap` lines. A last line without its line feed
// is ended first; a short append is undone; a history that is not a regular file is refused
// without waiting.
std::expected<void, std::string> append_history(const fs::path& file, std::string_view line,
                                                std::size_t cap = history_cap);

// The newest `max` passes of the history that read back whole (each line a tick's record as
// history_line writes it, its times in range: no run lasts a week), oldest first.
std::vector<HistoryPass> read_history(const fs::path& file, std::size_t max);

// A phase's LAST report and how old it is; none when the phase never reported.
struct PhaseAge {
    std::string phase{};
    std::string file{};
    std::optional<std::chrono::seconds> age{};
};
std::vector<PhaseAge> phase_ages(const fs::path& bus_dir, SysTime now);

struct PageInput {
    SysTime now{};
    std::optional<RunRecord> tick{}, prove{}, gates{}, doctor{};
    std::vector<HistoryPass> history{};  // oldest first
    std::vector<PhaseAge> ages{};
    std::optional<HouseState> house{};  // the headline and uptime, from the whole history
};

// The whole status page: one HTML file with its styles and chart inline.
std::string status_page(const PageInput& input);

// Writes <command>.junit.xml and <command>.json, appends a tick to ticks.jsonl, rewrites
// index.html from the last runs, the history and the bus, then the summaries beside it
// (gototarn.prom, status.json, badge.svg). The first failure ends the writing
// and comes back as one line of text.
std::expected<void, std::string> write_reports(const ReportFolders& folders, const RunRecord& run,
                                               std::string_view hostname);

}  // namespace tarn::reports
