#include "phases/reports/metrics.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"

namespace tarn::reports {

namespace {

struct MetricDef {
    std::string_view name;
    std::string_view help;
};

// Every metric is a gauge: each is the latest figure, and the windows' counts fall as well as
// rise, so none is a counter.
constexpr std::array<MetricDef, 10> metric_defs = {{
    {"gototarn_last_run_timestamp_seconds", "Unix time at which the command's last run ended."},
    {"gototarn_last_green_timestamp_seconds",
     "Unix time at which the command's last GREEN run ended; 0 when none is on record."},
    {"gototarn_last_run_duration_seconds", "How long the command's last run took."},
    {"gototarn_last_run_green", "The verdict of the command's last run: 1 GREEN, 0 RED."},
    {"gototarn_last_run_steps", "Steps of the command's last run by result."},
    {"gototarn_tick_step_ok", "Whether the step passed in the last tick: 1 ok, 0 failed."},
    {"gototarn_tick_step_duration_seconds", "How long the step took in the last tick."},
    {"gototarn_tick_step_skipped", "Whether the step was skipped in the last tick."},
    {"gototarn_tick_passes", "Tick passes in the history over the window."},
    {"gototarn_tick_green_passes", "GREEN tick passes in the history over the window."},
}};

constexpr std::string_view command_label = "command=\"";

bool is_metric(std::string_view name) {
    return std::ranges::any_of(metric_defs, [&](const MetricDef& d) { return d.name == name; });
}

// A label value as the text format wants it.
std::string label_value(std::string_view text) {
    std::string out;
    for (char c : utf8_lossy(text)) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string label(std::string_view key, std::string_view value) {
    return fmt::format("{}=\"{}\"", key, label_value(value));
}

// key="value" pairs joined by commas, each value escaped as label_value escapes it.
bool well_formed_labels(std::string_view text) {
    if (text.empty()) return true;
    std::size_t i = 0;
    while (true) {
        const std::size_t key_start = i;
        while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
        if (i == key_start || text.substr(i, 2) != "=\"") return false;
        i += 2;
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\n') return false;
            if (text[i] == '\\') {
                if (i + 1 >= text.size() ||
                    std::string_view("\\\"n").find(text[i + 1]) == std::string_view::npos)
                    return false;
                ++i;
            }
            ++i;
        }
        if (i >= text.size()) return false;
        ++i;  // the closing quote
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

std::optional<double> number_of(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string number_text(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

double unix_seconds(SysTime t) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

double seconds_of(double ms) { return std::round(ms) / 1000.0; }

void add(std::vector<Sample>& samples, std::string_view name, std::string labels, double value) {
    samples.push_back({.name = std::string(name), .labels = std::move(labels), .value = value});
}

std::optional<double> old_last_green(const std::vector<Sample>& old, std::string_view command) {
    const std::string labels = label("command", command);
    for (const Sample& s : old) {
        if (s.name == "gototarn_last_green_timestamp_seconds" && s.labels == labels && s.value > 0)
            return s.value;
    }
    return std::nullopt;
}

// The rows the file holds now. Only a regular file is read: a FIFO in its place, with a writer
// at its other end, would keep the run waiting at its end; the rename replaces it all the same.
std::string old_metrics(const fs::path& file) {
    // a file far past what every command's rows take is not ours to keep
    constexpr std::size_t metrics_read_limit = std::size_t{1} << 20;
    auto opened = open_regular(file.c_str(), O_RDONLY);
    if (!opened) return "";
    auto text = read_whole(
        opened->fd,
        static_cast<std::size_t>(std::min<std::uint64_t>(opened->size, metrics_read_limit)),
        metrics_read_limit);
    return text ? std::move(*text) : "";
}

}  // namespace

std::vector<Sample> run_samples(const RunRecord& run, const std::optional<HouseState>& house,
                                std::optional<double> last_green) {
    std::vector<Sample> out;
    const std::string cmd = label("command", run.command);
    if (run.green) last_green = unix_seconds(run.ended);
    if (run.command == "tick" && house && house->last_green)
        last_green = std::max(last_green.value_or(0), unix_seconds(*house->last_green));
    add(out, "gototarn_last_run_timestamp_seconds", cmd, unix_seconds(run.ended));
    add(out, "gototarn_last_green_timestamp_seconds", cmd, last_green.value_or(0));
    add(out, "gototarn_last_run_duration_seconds", cmd, seconds_of(run.total_ms));
    add(out, "gototarn_last_run_green", cmd, run.green ? 1 : 0);
    std::size_t passed = 0, failed = 0, skipped = 0;
    for (const StepResult& s : run.steps) {
        if (s.skipped)
            ++skipped;
        else if (s.ok)
            ++passed;
        else
            ++failed;
    }
    for (const auto& [result, n] :
         {std::pair{"passed", passed}, std::pair{"failed", failed}, std::pair{"skipped", skipped}})
        add(out, "gototarn_last_run_steps", cmd + "," + label("result", result),
            static_cast<double>(n));
    if (run.command != "tick") return out;
    for (const StepResult& s : run.steps) {
        const std::string step = label("step", s.name);
        add(out, "gototarn_tick_step_ok", step, s.ok ? 1 : 0);
        add(out, "gototarn_tick_step_duration_seconds", step, seconds_of(s.ms));
        add(out, "gototarn_tick_step_skipped", step, s.skipped ? 1 : 0);
    }
    for (const Uptime& u : house ? house->uptime : uptime_windows) {
        const std::string window = label("window", u.key);
        add(out, "gototarn_tick_passes", window, static_cast<double>(u.passes));
        add(out, "gototarn_tick_green_passes", window, static_cast<double>(u.green));
    }
    return out;
}

std::vector<Sample> read_samples(std::string_view text) {
    std::vector<Sample> out;
    for (std::string_view line : split_lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t space = line.rfind(' ');
        if (space == std::string_view::npos) continue;
        const auto value = number_of(line.substr(space + 1));
        std::string_view series = line.substr(0, space);
        std::string_view labels;
        if (const std::size_t brace = series.find('{'); brace != std::string_view::npos) {
            if (!series.ends_with('}')) continue;
            labels = series.substr(brace + 1, series.size() - brace - 2);
            series = series.substr(0, brace);
        }
        if (!value || !is_metric(series) || !well_formed_labels(labels)) continue;
        out.push_back(
            {.name = std::string(series), .labels = std::string(labels), .value = *value});
    }
    return out;
}

std::string owner_of(const Sample& sample) {
    std::string_view labels = sample.labels;
    if (!labels.starts_with(command_label)) return "tick";
    labels.remove_prefix(command_label.size());
    return std::string(labels.substr(0, labels.find('"')));
}

std::string metrics_text(std::vector<Sample> samples) {
    std::string text;
    for (const MetricDef& def : metric_defs) {
        text += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", def.name, def.help, def.name);
        std::vector<const Sample*> rows;
        for (const Sample& s : samples) {
            if (s.name == def.name) rows.push_back(&s);
        }
        // one row per label set: a file that somehow held two keeps the later
        std::ranges::stable_sort(rows, {}, &Sample::labels);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i + 1 < rows.size() && rows[i + 1]->labels == rows[i]->labels) continue;
            text += rows[i]->labels.empty()
                        ? fmt::format("{} {}\n", def.name, number_text(rows[i]->value))
                        : fmt::format("{}{{{}}} {}\n", def.name, rows[i]->labels,
                                      number_text(rows[i]->value));
        }
    }
    return text;
}

std::vector<Sample> merged_samples(std::vector<Sample> old, const RunRecord& run,
                                   const std::optional<HouseState>& house) {
    std::vector<Sample> fresh = run_samples(run, house, old_last_green(old, run.command));
    std::erase_if(old, [&](const Sample& s) { return owner_of(s) == run.command; });
    old.insert(old.end(), std::make_move_iterator(fresh.begin()),
               std::make_move_iterator(fresh.end()));
    return old;
}

std::expected<void, std::string> write_metrics(const fs::path& report_dir, const RunRecord& run,
                                               const std::optional<HouseState>& house) {
    const fs::path file = report_dir / "gototarn.prom";
    std::vector<Sample> samples = merged_samples(read_samples(old_metrics(file)), run, house);
    if (auto written = write_file(file, metrics_text(std::move(samples))); !written)
        return std::unexpected(fmt::format("write {}: {}", file.string(), written.error()));
    return {};
}

}  // namespace tarn::reports
