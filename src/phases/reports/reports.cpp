// The run records as files: the last run of each command, the tick history and the writing of
// the whole report set.
#include "phases/reports/reports.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/file_io.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::reports {

namespace {

using nlohmann::json;

// The history is read whole before the page is made; a file far past its cap (filled by hand,
// say) is not worth more memory than this.
constexpr std::size_t history_read_limit = std::size_t{64} << 20;

double tenths(double ms) { return std::round(ms * 10.0) / 10.0; }

json steps_json(const RunRecord& run, bool with_fail_text) {
    json steps = json::array();
    for (const StepResult& s : run.steps) {
        json step = {{"name", s.name}, {"ok", s.ok}, {"ms", tenths(s.ms)}};
        if (s.skipped) step["skipped"] = true;
        if (with_fail_text && !s.ok) step["fail"] = s.fail_text;
        steps.push_back(std::move(step));
    }
    return steps;
}

std::optional<StepResult> step_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto ok = value.find("ok");
    const auto ms = value.find("ms");
    if (name == value.end() || !name->is_string() || ok == value.end() || !ok->is_boolean() ||
        ms == value.end() || !ms->is_number()) {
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

std::string text_member(const json& value, const char* key) {
    const auto member = value.find(key);
    return member != value.end() && member->is_string() ? member->get<std::string>() : "";
}

// One write of the whole line to a file opened for appending. The kernel moves to the end and
// writes under the file's lock, so two ticks appending at once each add their line whole, one
// after the other; split over several writes, another tick's line could land in between.
std::expected<void, std::string> append_line(const fs::path& file, std::string_view line) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid())
        return std::unexpected(fmt::format("open {}: {}", file.string(), errno_text(errno)));
    ssize_t n;
    do {
        n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::unexpected(fmt::format("write {}: {}", file.string(), errno_text(errno)));
    if (static_cast<std::size_t>(n) != line.size())
        return std::unexpected(fmt::format("write {}: short write (disk full?)", file.string()));
    if (fd.close() != 0)
        return std::unexpected(fmt::format("close {}: {}", file.string(), errno_text(errno)));
    return {};
}

// The newest `keep` lines of a text of whole lines.
std::string_view newest_lines(std::string_view text, std::size_t keep) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    std::size_t kept = 0;
    std::size_t pos = end;
    while (pos > 0) {
        const std::size_t nl = text.rfind('\n', pos - 1);
        if (nl == std::string_view::npos) return text;
        if (++kept == keep) return text.substr(nl + 1);
        pos = nl;
    }
    return text;
}

std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The phases whose LAST file the status page ages, in its order.
constexpr std::array<const ReportRow*, 11> aged_rows = {
    &report_rows::feed,        &report_rows::discern, &report_rows::curious, &report_rows::answer,
    &report_rows::compress,    &report_rows::context, &report_rows::brain,   &report_rows::say,
    &report_rows::tick_copies, &report_rows::chore,   &report_rows::watch};

std::optional<RunRecord> read_last_run(const fs::path& report_dir, std::string_view command) {
    auto value = read_json(report_dir / fmt::format("{}.json", command));
    return value ? run_from_json(*value) : std::nullopt;
}

std::expected<void, std::string> write_named(const fs::path& file, std::string_view bytes) {
    auto written = write_file(file, bytes);
    if (!written)
        return std::unexpected(fmt::format("write {}: {}", file.string(), written.error()));
    return {};
}

}  // namespace

std::string utc_text(SysTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<SysTime> parse_utc_text(std::string_view text) {
    if (text.size() != 20) return std::nullopt;
    std::tm tm{};
    char zone = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

json run_json(const RunRecord& run) {
    return {{"command", run.command},        {"verdict", run.green ? "GREEN" : "RED"},
            {"line", run.verdict_line},      {"ts", utc_text(run.ended)},
            {"ms", tenths(run.total_ms)},    {"chore", run.chore},
            {"steps", steps_json(run, true)}};
}

std::optional<RunRecord> run_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto ended = parse_utc_text(text_member(value, "ts"));
    const std::string verdict = text_member(value, "verdict");
    const auto ms = value.find("ms");
    const auto steps = value.find("steps");
    if (!ended || (verdict != "GREEN" && verdict != "RED") || ms == value.end() ||
        !ms->is_number() || steps == value.end() || !steps->is_array()) {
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
        if (!step) return std::nullopt;
        run.steps.push_back(std::move(*step));
    }
    return run;
}

std::string history_line(const RunRecord& tick) {
    json line = {{"ts", utc_text(tick.ended)},
                 {"verdict", tick.green ? "GREEN" : "RED"},
                 {"ms", tenths(tick.total_ms)},
                 {"chore", tick.chore},
                 {"steps", steps_json(tick, false)}};
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// Holds the history's folder locked while a tick appends and trims. The trim renames a new
// file over the old one, so a tick that appended to the old file between another's read and
// its rename would lose its line; under the lock appends and trims take turns. A folder that
// cannot be locked (a file system without flock) leaves them to run as they come.
class HistoryLock {
  public:
    explicit HistoryLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_.valid()) return;
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

  private:
    UniqueFd fd_;  // closing it lets the lock go
};

// The append, and the history as it then stands (trimmed to its cap), so that the page need
// not read the file a second time.
std::expected<std::string, std::string> append_and_trim(const fs::path& file, std::string_view line,
                                                        std::size_t cap) {
    HistoryLock lock(file.parent_path());
    if (auto appended = append_line(file, line); !appended)
        return std::unexpected(appended.error());
    auto text = read_file(file, history_read_limit);
    if (!text) return std::unexpected(fmt::format("read {}: {}", file.string(), text.error()));
    if (count_lines(*text) <= cap) return text;
    // Renamed over the old file, so a reader sees the old or the new history whole.
    std::string kept(newest_lines(*text, cap));
    if (auto w = write_named(file, kept); !w) return std::unexpected(w.error());
    return kept;
}

std::vector<RunRecord> history_from_text(std::string_view text, std::size_t max) {
    std::vector<RunRecord> passes;
    for (std::string_view line : split_lines(newest_lines(text, max))) {
        auto value = parse_json_text(line);
        if (!value) continue;  // a line torn by a full disk, or written by hand
        if (auto pass = run_from_json(*value)) passes.push_back(std::move(*pass));
    }
    return passes;
}

}  // namespace

std::expected<void, std::string> append_history(const fs::path& file, std::string_view line,
                                                std::size_t cap) {
    auto kept = append_and_trim(file, line, cap);
    if (!kept) return std::unexpected(kept.error());
    return {};
}

std::vector<RunRecord> read_history(const fs::path& file, std::size_t max) {
    auto text = read_file(file, history_read_limit);
    return text ? history_from_text(*text, max) : std::vector<RunRecord>{};
}

std::vector<PhaseAge> phase_ages(const fs::path& bus_dir, SysTime now) {
    std::vector<PhaseAge> ages;
    for (const ReportRow* row : aged_rows) {
        PhaseAge age{.phase = std::string(row->name), .file = last_json_name(*row)};
        struct stat st {};
        if (::stat((bus_dir / age.file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
            age.age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
        }
        ages.push_back(std::move(age));
    }
    return ages;
}

std::expected<void, std::string> write_reports(const ReportFolders& folders, const RunRecord& run,
                                               std::string_view hostname) {
    const fs::path& dir = folders.report_dir;
    if (auto made = make_dirs(dir); !made)
        return std::unexpected(fmt::format("mkdir {}: {}", dir.string(), made.error()));
    if (auto w =
            write_named(dir / fmt::format("{}.junit.xml", run.command), junit_xml(run, hostname));
        !w)
        return w;
    if (auto w =
            write_named(dir / fmt::format("{}.json", run.command), pretty_json_line(run_json(run)));
        !w)
        return w;
    const fs::path history = dir / "ticks.jsonl";
    std::vector<RunRecord> passes;
    if (run.command == "tick") {
        auto kept = append_and_trim(history, history_line(run), history_cap);
        if (!kept) return std::unexpected(kept.error());
        passes = history_from_text(*kept, chart_passes);
    } else {
        passes = read_history(history, chart_passes);
    }
    PageInput page{.now = run.ended,
                   .tick = read_last_run(dir, "tick"),
                   .prove = read_last_run(dir, "prove"),
                   .gates = read_last_run(dir, "gates"),
                   .doctor = read_last_run(dir, "doctor"),
                   .history = std::move(passes),
                   .ages = phase_ages(folders.bus_dir, run.ended)};
    return write_named(dir / "index.html", status_page(page));
}

}  // namespace tarn::reports
