#include "phases/reports/house_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "phases/bus_read.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

// How history_line writes a line: keys in order, the steps, then the time and the verdict.
constexpr std::string_view line_start = R"({"chore":)";
constexpr std::string_view before_ts = R"(],"ts":")";
constexpr std::string_view before_verdict = R"(","verdict":")";
constexpr std::size_t ts_len = 20;  // 2026-12-14T13:05:00Z

// The line's head as history_line writes it: the chore as a JSON string, the total as a number,
// then the steps' array opening. What lies between that and the time is the steps, which the
// state does not read.
bool head_as_written(std::string_view line) {
    if (!line.starts_with(line_start) || line.size() <= line_start.size() ||
        line[line_start.size()] != '"')
        return false;
    std::size_t i = line_start.size() + 1;
    while (i < line.size() && line[i] != '"') {
        if (static_cast<unsigned char>(line[i]) < 0x20) return false;
        i += line[i] == '\\' ? 2 : 1;
    }
    line.remove_prefix(std::min(i + 1, line.size()));
    if (!line.starts_with(R"(,"ms":)")) return false;
    line.remove_prefix(6);
    const std::size_t number = line.find_first_not_of("0123456789.eE+-");
    if (number == std::string_view::npos) return false;
    double ms = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + number, ms);
    if (ec != std::errc() || end != line.data() + number) return false;
    return line.substr(number).starts_with(R"(,"steps":[)");
}

// The history's own times, read without the C library's scanner and calendar: a month of
// lines is thousands of times. Only a time whose every field is in its range is read here; any
// other is left to parse_utc_text, so both always agree.
std::optional<SysTime> quick_utc(std::string_view ts) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (ts.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = ts[i] >= '0' && ts[i] <= '9';
        if (shape[i] == 'd' ? !digit : ts[i] != shape[i]) return parse_utc_text(ts);
    }
    const auto num = [&](std::size_t at, std::size_t len) {
        int n = 0;
        for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (ts[i] - '0');
        return n;
    };
    using namespace std::chrono;
    const year_month_day date{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                              day(static_cast<unsigned>(num(8, 2)))};
    const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
    // the clock's nanoseconds hold some 292 years either side of 1970
    const bool in_range = date.ok() && date.year() >= year(1970) && date.year() < year(2200);
    if (!in_range || h > 23 || m > 59 || sec > 59) return parse_utc_text(ts);
    return SysTime(sys_days(date)) + hours(h) + minutes(m) + seconds(sec);
}

std::optional<PassMark> mark_at_end(std::string_view line) {
    if (!head_as_written(line)) return std::nullopt;
    bool green = false;
    if (line.ends_with(R"(GREEN"})")) {
        green = true;
        line.remove_suffix(7);
    } else if (line.ends_with(R"(RED"})")) {
        line.remove_suffix(5);
    } else {
        return std::nullopt;
    }
    if (!line.ends_with(before_verdict)) return std::nullopt;
    line.remove_suffix(before_verdict.size());
    if (line.size() < ts_len + before_ts.size()) return std::nullopt;
    const std::string_view ts = line.substr(line.size() - ts_len);
    line.remove_suffix(ts_len);
    if (!line.ends_with(before_ts)) return std::nullopt;
    const auto ended = quick_utc(ts);
    if (!ended) return std::nullopt;
    return PassMark{.ended = *ended, .green = green};
}

bool counts_in(const Uptime& u, const PassMark& pass, SysTime now) {
    return now - pass.ended <= u.window;
}

}  // namespace

std::optional<double> Uptime::percent() const {
    if (passes == 0) return std::nullopt;
    return 100.0 * static_cast<double>(green) / static_cast<double>(passes);
}

std::string percent_text(const Uptime& uptime) {
    const auto p = uptime.percent();
    return p ? fmt::format("{:.1f} %", *p) : "no passes";
}

std::optional<PassMark> mark_from_line(std::string_view line) {
    if (auto mark = mark_at_end(line)) return mark;
    // written by hand or by another release: the chart's reader decides
    if (auto pass = pass_from_line(line))
        return PassMark{.ended = pass->ended, .green = pass->green};
    return std::nullopt;
}

std::optional<std::string> read_history_text(const fs::path& file) {
    // The bus files' rule serves the history as it stands: a regular file only, read whole up
    // to 64 MiB (a history past that is not one the tick wrote, which keeps it to its cap).
    return read_bus_bytes(file);
}

std::vector<PassMark> read_marks(const fs::path& file, SysTime now) {
    auto text = read_history_text(file);
    if (!text) return {};
    std::vector<PassMark> marks;
    const std::chrono::hours longest = uptime_windows.back().window;
    std::string_view rest = *text;
    bool colour_changed = false;
    while (!rest.empty()) {
        if (rest.back() == '\n') rest.remove_suffix(1);
        const void* nl = ::memrchr(rest.data(), '\n', rest.size());
        const std::size_t start =
            nl == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const char*>(nl) - rest.data()) + 1;
        const std::string_view line = rest.substr(start);
        rest.remove_suffix(line.size());
        const auto mark = mark_from_line(line);
        if (!mark) continue;
        if (!marks.empty() && mark->green != marks.front().green) colour_changed = true;
        marks.push_back(*mark);
        if (colour_changed && now - mark->ended > longest) break;
    }
    return marks;
}

std::optional<HouseState> house_state(std::span<const PassMark> newest_first, SysTime now) {
    if (newest_first.empty()) return std::nullopt;
    const PassMark& newest = newest_first.front();
    HouseState state{.green = newest.green, .last_pass = newest.ended, .since = newest.ended};
    bool in_run = true;
    for (const PassMark& pass : newest_first) {
        if (pass.green != newest.green) {
            in_run = false;
            if (!state.last_other) state.last_other = pass.ended;
        } else if (in_run) {
            state.since = pass.ended;
        }
        if (pass.green && !state.last_green) state.last_green = pass.ended;
        for (Uptime& u : state.uptime) {
            if (!counts_in(u, pass, now)) continue;
            ++u.passes;
            u.green += pass.green ? 1 : 0;
        }
    }
    return state;
}

}  // namespace tarn::reports
