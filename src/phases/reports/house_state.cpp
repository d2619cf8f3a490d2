#include "phases/reports/house_state.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/file_io.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

// A history past this is not ours (the tick keeps it to its cap); its newest lines still count.
constexpr std::size_t marks_read_limit = std::size_t{64} << 20;

// How history_line ends a line: the steps, then the time and the verdict, keys in order.
constexpr std::string_view line_start = R"({"chore":)";
constexpr std::string_view before_ts = R"(],"ts":")";
constexpr std::string_view before_verdict = R"(","verdict":")";
constexpr std::size_t ts_len = 20;  // 2026-12-14T13:05:00Z

std::optional<PassMark> mark_at_end(std::string_view line) {
    if (!line.starts_with(line_start)) return std::nullopt;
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
    const auto ended = parse_utc_text(ts);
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

std::vector<PassMark> read_marks(const fs::path& file, SysTime now) {
    auto text = read_file(file, marks_read_limit);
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
