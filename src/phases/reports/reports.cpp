// The run records as files: the last run of each command, the tick history's lines, and the
// writing of the whole report set.
#include "phases/reports/reports.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/registry.hpp"
#include "phases/report.hpp"
#include "phases/reports/history_file.hpp"
#include "phases/reports/history_line.hpp"
#include "phases/reports/summaries.hpp"

namespace tarn::reports {

namespace {

using nlohmann::json;

// Rounds half away from zero at the first decimal: 12.34 becomes 123.4, then 123, then 12.3.
double tenths(double ms) { return std::round(ms * 10.0) / 10.0; }

// Both run_json and history_line take their steps from here, so a step has the same shape in
// either file. "skipped" is written only when true and "fail" only for a failed step; a reader
// takes an absent member as the default.
json steps_json(const RunRecord& run) {
    json steps = json::array();
    for (const StepResult& s : run.steps) {
        json step = {{"name", s.name}, {"ok", s.ok}, {"ms", tenths(s.ms)}};
        if (s.skipped) step["skipped"] = true;
        if (!s.ok) step["fail"] = s.fail_text;
        steps.push_back(std::move(step));
    }
    return steps;
}

// The inverse of one steps_json entry. Name, ok and ms must be present, of the right type and in
// range; a missing or mistyped "fail" or "skipped" just leaves the struct's default.
std::optional<StepResult> step_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto ok = value.find("ok");
    const auto ms = value.find("ms");
    // Each end() test must stay ahead of the use of its iterator, since the short circuit is what
    // keeps an absent member from being dereferenced.
    if (name == value.end() || !name->is_string() || ok == value.end() || !ok->is_boolean() ||
        ms == value.end() || !ms->is_number() || !is_run_ms(ms->get<double>())) {
        return std::nullopt;
    }
    StepResult step{
        .name = name->get<std::string>(), .ok = ok->get<bool>(), .ms = ms->get<double>()};
    if (const auto fail = value.find("fail"); fail != value.end() && fail->is_string())
        step.fail_text = fail->get<std::string>();
    if (const auto skipped = value.find("skipped"); skipped != value.end() && skipped->is_boolean())
        step.skipped = skipped->get<bool>();
    return step;
}

// A missing member and one that is not a string both read as empty, so a caller that needs the
// member must check the text it gets back.
std::string text_member(const json& value, const char* key) {
    const auto member = value.find(key);
    return member != value.end() && member->is_string() ? member->get<std::string>() : "";
}

// A file that yields no JSON and JSON that is not a whole run both come back as nullopt, which the
// page shows as a command without a report.
std::optional<RunRecord> read_last_run(const fs::path& report_dir, std::string_view command) {
    auto value = read_json(report_dir / fmt::format("{}.json", command));
    return value ? run_from_json(*value) : std::nullopt;
}

// Puts the path in front of the error, so the caller's single warning line says which of the
// report files failed.
std::expected<void, std::string> write_named(const fs::path& file, std::string_view bytes) {
    auto written = write_file(file, bytes);
    if (!written)
        return std::unexpected(fmt::format("write {}: {}", file.string(), written.error()));
    return {};
}

}  // namespace

// run_from_json reads these members back, so a renamed one must change in both. Times lose
// precision on the way: 1234.56 ms returns as 1234.6.
json run_json(const RunRecord& run) {
    return {{"command", run.command},     {"verdict", run.green ? "GREEN" : "RED"},
            {"line", run.verdict_line},   {"ts", utc_text(run.ended)},
            {"ms", tenths(run.total_ms)}, {"chore", run.chore},
            {"steps", steps_json(run)}};
}

// Strict about what the page relies on (ts, verdict, ms and steps) and lenient about command, line
// and chore, which come back empty when absent.
std::optional<RunRecord> run_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto ended = parse_utc_text(text_member(value, "ts"));
    const std::string verdict = text_member(value, "verdict");
    const auto ms = value.find("ms");
    const auto steps = value.find("steps");
    if (!ended || (verdict != "GREEN" && verdict != "RED") || ms == value.end() ||
        !ms->is_number() || !is_run_ms(ms->get<double>()) || steps == value.end() ||
        !steps->is_array()) {
        return std::nullopt;
    }
    RunRecord run{.command = text_member(value, "command"),
                  .green = verdict == "GREEN",
                  .verdict_line = text_member(value, "line"),
                  .ended = *ended,
                  .total_ms = ms->get<double>(),
                  .chore = text_member(value, "chore")};
    for (const json& s : *steps) {
        auto step = step_from_json(s);
        // One bad step rejects the whole run, so a partly read list never passes for a complete
        // one.
        if (!step) return std::nullopt;
        run.steps.push_back(std::move(*step));
    }
    return run;
}

// Carries neither the command nor the verdict line, unlike run_json.
std::string history_line(const RunRecord& tick) {
    json line = {{"ts", utc_text(tick.ended)},
                 {"verdict", tick.green ? "GREEN" : "RED"},
                 {"ms", tenths(tick.total_ms)},
                 {"chore", tick.chore},
                 {"steps", steps_json(tick)}};
    // An indent of -1 keeps the record on one line, and line breaks inside strings come out
    // escaped, so one line stays one record. The replace handler substitutes invalid UTF-8 in a
    // failure text, where the default handler would throw.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Returns one entry per phase in report_age_order, including those without a report, so the page
// can flag them.
std::vector<PhaseAge> phase_ages(const fs::path& bus_dir, SysTime now) {
    std::vector<PhaseAge> ages;
    for (PhaseId id : report_age_order) {
        // The first row alone names the phase and its file, so each listed phase needs at least
        // one row.
        const ReportRow* row = phase(id).rows.front();
        PhaseAge age{.phase = std::string(row->name), .file = last_json_name(*row)};
        struct stat st {};
        // A path that cannot be read or is not a regular file leaves the age empty, which the page
        // shows as "never".
        if (::stat((bus_dir / age.file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
            // A file modified after `now` gives a negative age; ago_text has its own wording for
            // that.
            age.age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
        }
        ages.push_back(std::move(age));
    }
    return ages;
}

// The order matters: the run's own JSON and history line go to disk first, because the page is
// then built from what is read back from the folder.
std::expected<void, std::string> write_reports(const ReportFolders& folders, const RunRecord& run,
                                               std::string_view hostname) {
    const fs::path& dir = folders.report_dir;
    if (auto made = make_dirs(dir); !made)
        return std::unexpected(fmt::format("mkdir {}: {}", dir.string(), made.error()));
    if (auto w =
            write_named(dir / fmt::format("{}.junit.xml", run.command), junit_xml(run, hostname));
        !w)
        return w;
    // read_last_run below picks this run up from the file, so writing it later would leave the
    // page showing the command's previous run.
    if (auto w =
            write_named(dir / fmt::format("{}.json", run.command), pretty_json_line(run_json(run)));
        !w)
        return w;
    const fs::path history = dir / "ticks.jsonl";
    std::vector<HistoryPass> passes;
    // A refused append (a FIFO in the history's place) still leaves the page and the summaries
    // to say what the other runs and the history that reads back say; its warning is the run's.
    std::optional<std::string> append_failed;
    if (run.command == "tick") {
        // The text that remains after the trim comes back from the call, so the passes are parsed
        // from it without opening the file again.
        auto kept = append_and_trim(history, history_line(run), history_cap, chart_passes);
        if (kept)
            passes = history_from_text(*kept, chart_passes);
        else
            append_failed = std::move(kept.error());
    }
    if (run.command != "tick" || append_failed) passes = read_history(history, chart_passes);
    // The run's end serves as the page's clock, so ages do not depend on how long the writing
    // takes.
    PageInput page{.now = run.ended,
                   .tick = read_last_run(dir, "tick"),
                   .prove = read_last_run(dir, "prove"),
                   .gates = read_last_run(dir, "gates"),
                   .doctor = read_last_run(dir, "doctor"),
                   .history = std::move(passes),
                   .ages = phase_ages(folders.bus_dir, run.ended)};
    // Must follow the append, so that a tick's own pass counts in the headline and uptime. The
    // marks are read from the file because `passes` holds at most chart_passes entries.
    const std::vector<PassMark> marks = read_marks(history, run.ended);
    page.house = house_state(marks, run.ended);
    auto written = write_named(dir / "index.html", status_page(page));
    // The summaries are made from the same PageInput as the page, and are skipped when the page
    // could not be written.
    if (written) written = write_summaries(dir, run, page);
    // A refused append takes precedence over an error from the page or the summaries, as only one
    // can be returned.
    if (append_failed) return std::unexpected(std::move(*append_failed));
    return written;
}

}  // namespace tarn::reports
