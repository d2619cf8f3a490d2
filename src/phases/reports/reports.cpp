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
#include "phases/reports/summaries.hpp"

namespace tarn::reports {

namespace {

using nlohmann::json;

double tenths(double ms) { return std::round(ms * 10.0) / 10.0; }

// No run takes a week: the house timer starts a tick every 20 minutes and every child of a run
// has a time limit. A time past this (1e308 in a hand-edited line) is not a run's, and would
// flatten the page's chart to nothing or print as a number of hundreds of digits.
constexpr double max_run_ms = 7 * 24 * 3600 * 1000.0;

bool is_run_ms(double ms) { return std::isfinite(ms) && ms >= 0 && ms <= max_run_ms; }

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

std::optional<StepResult> step_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto ok = value.find("ok");
    const auto ms = value.find("ms");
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

std::string text_member(const json& value, const char* key) {
    const auto member = value.find(key);
    return member != value.end() && member->is_string() ? member->get<std::string>() : "";
}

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
    const std::time_t secs = timegm(&tm);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a time past
    // that would wrap round (2999 read as 1829).
    using std::chrono::seconds;
    constexpr auto most = std::chrono::duration_cast<seconds>(SysTime::duration::max()).count();
    constexpr auto least = std::chrono::duration_cast<seconds>(SysTime::duration::min()).count();
    if (secs > most || secs < least) return std::nullopt;
    const SysTime t = std::chrono::system_clock::from_time_t(secs);
    // What timegm folded into another day ("02-30", "24:00:00") or sscanf read loosely ("+1",
    // " 1") is not utc_text's.
    if (utc_text(t) != text) return std::nullopt;
    return t;
}

json run_json(const RunRecord& run) {
    return {{"command", run.command},     {"verdict", run.green ? "GREEN" : "RED"},
            {"line", run.verdict_line},   {"ts", utc_text(run.ended)},
            {"ms", tenths(run.total_ms)}, {"chore", run.chore},
            {"steps", steps_json(run)}};
}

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
        if (!step) return std::nullopt;
        run.steps.push_back(std::move(*step));
    }
    return run;
}

namespace {

// Reads a history line as it streams by and keeps only what the page charts. The page reads
// hundreds of lines on every tick; building each as a JSON tree, steps and all, cost more than
// the rest of the reports together. A line reads back on the same terms as a run record: an
// object with its time, verdict, total and an array of steps, each with a name, ok and time.
class PassReader final : public nlohmann::json_sax<json> {
  public:
    std::optional<HistoryPass> pass() const {
        if (!closed_ || !ended_ || !green_ || !has_ms_ || !has_steps_) return std::nullopt;
        return HistoryPass{.ended = *ended_, .green = *green_, .total_ms = ms_};
    }

    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::boolean); }
    bool number_integer(number_integer_t n) override { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) override { return number(n); }
    bool string(string_t& text) override {
        text_ = &text;
        return value(Kind::string);
    }
    bool binary(binary_t&) override { return value(Kind::other); }

    bool key(string_t& name) override {
        if (depth_ == 1 || depth_ == 3) key_ = name;
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) return ++depth_;
        if (in_steps())
            step_ = {};
        else if (!value(Kind::other))
            return false;
        return ++depth_;
    }
    bool end_object() override {
        --depth_;
        if (in_steps()) return step_.name && step_.ok && step_.ms;
        closed_ = depth_ == 0;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && key_ == "steps") {
            has_steps_ = steps_open_ = true;
        } else if (!value(Kind::other)) {
            return false;
        }
        return ++depth_;
    }
    bool end_array() override {
        if (--depth_ == 1) steps_open_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Kind { other, boolean, number, string };

    bool in_steps() const { return steps_open_ && depth_ == 2; }

    bool number(double n) {
        number_ = n;
        return value(Kind::number);
    }

    // A value where it stands: a member of the record, an element of the steps or a member of a
    // step are checked; anything deeper is passed over.
    bool value(Kind kind) {
        if (depth_ == 0) return false;  // not an object
        if (depth_ == 1) return record_member(kind);
        if (in_steps()) return false;  // a step that is not an object
        if (steps_open_ && depth_ == 3) return step_member(kind);
        return true;
    }

    bool record_member(Kind kind) {
        if (key_ == "ts") {
            if (kind == Kind::string) ended_ = parse_utc_text(*text_);
            return ended_.has_value();
        }
        if (key_ == "verdict") {
            if (kind == Kind::string && (*text_ == "GREEN" || *text_ == "RED"))
                green_ = *text_ == "GREEN";
            return kind == Kind::string && green_.has_value();
        }
        if (key_ == "ms") {
            ms_ = number_;
            has_ms_ = kind == Kind::number && is_run_ms(number_);
            return has_ms_;
        }
        return key_ != "steps";  // the steps are an array
    }

    bool step_member(Kind kind) {
        if (key_ == "name") return step_.name = kind == Kind::string;
        if (key_ == "ok") return step_.ok = kind == Kind::boolean;
        if (key_ == "ms") return step_.ms = kind == Kind::number && is_run_ms(number_);
        return true;
    }

    struct StepSeen {
        bool name = false, ok = false, ms = false;
    };

    int depth_ = 0;  // objects and arrays open
    bool steps_open_ = false, has_steps_ = false, closed_ = false, has_ms_ = false;
    std::string key_;
    string_t* text_ = nullptr;
    double number_ = 0;
    std::optional<SysTime> ended_;
    std::optional<bool> green_;
    double ms_ = 0;
    StepSeen step_;
};

}  // namespace

std::optional<HistoryPass> pass_from_line(std::string_view line) {
    PassReader reader;
    if (!json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
    return reader.pass();
}

std::string history_line(const RunRecord& tick) {
    json line = {{"ts", utc_text(tick.ended)},
                 {"verdict", tick.green ? "GREEN" : "RED"},
                 {"ms", tenths(tick.total_ms)},
                 {"chore", tick.chore},
                 {"steps", steps_json(tick)}};
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<PhaseAge> phase_ages(const fs::path& bus_dir, SysTime now) {
    std::vector<PhaseAge> ages;
    for (PhaseId id : report_age_order) {
        const ReportRow* row = phase(id).rows.front();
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
    std::vector<HistoryPass> passes;
    // A refused append (a FIFO in the history's place) still leaves the page and the summaries
    // to say what the other runs and the history that reads back say; its warning is the run's.
    std::optional<std::string> append_failed;
    if (run.command == "tick") {
        auto kept = append_and_trim(history, history_line(run), history_cap, chart_passes);
        if (kept)
            passes = history_from_text(*kept, chart_passes);
        else
            append_failed = std::move(kept.error());
    }
    if (run.command != "tick" || append_failed) passes = read_history(history, chart_passes);
    PageInput page{.now = run.ended,
                   .tick = read_last_run(dir, "tick"),
                   .prove = read_last_run(dir, "prove"),
                   .gates = read_last_run(dir, "gates"),
                   .doctor = read_last_run(dir, "doctor"),
                   .history = std::move(passes),
                   .ages = phase_ages(folders.bus_dir, run.ended)};
    const std::vector<PassMark> marks = read_marks(history, run.ended);
    page.house = house_state(marks, run.ended);
    auto written = write_named(dir / "index.html", status_page(page));
    if (written) written = write_summaries(dir, run, page);
    if (append_failed) return std::unexpected(std::move(*append_failed));
    return written;
}

}  // namespace tarn::reports
