/*
 * Turns the house state and the last run of each command into one JSON value for other programs.
 * status_json assembles the top level, and each helper fills one part from an optional input. An
 * absent house or run becomes null, while the uptime object still lists its windows, so the
 * top-level members stay the same. The code only builds the value and leaves the writing to its
 * caller.
 */
#include "phases/reports/status_json.hpp"

#include <cmath>

namespace tarn::reports {

namespace {

using nlohmann::json;

json verdict_of(bool green) { return green ? "GREEN" : "RED"; }

// A default-constructed json is null, so an unknown time keeps its member.
json time_or_null(const std::optional<SysTime>& t) { return t ? json(utc_text(*t)) : json(); }

json headline_json(const std::optional<HouseState>& house) {
    if (!house) return nullptr;
    return {{"state", verdict_of(house->green)},
            {"since", utc_text(house->since)},
            {"last_pass", utc_text(house->last_pass)},
            {"other", verdict_of(!house->green)},
            {"last_other", time_or_null(house->last_other)}};
}

json uptime_json(const std::optional<HouseState>& house) {
    json out = json::object();
    for (const Uptime& u : house ? house->uptime : uptime_windows) {
        const auto p = u.percent();
        // The percentage keeps one decimal: 98.76 becomes 987.6, then 988, then 98.8. It is null
        // when percent() has no value.
        out[std::string(u.key)] = {{"passes", u.passes},
                                   {"green", u.green},
                                   {"percent", p ? json(std::round(*p * 10) / 10) : json()}};
    }
    return out;
}

json run_summary(const std::optional<RunRecord>& run) {
    if (!run) return nullptr;
    json failed = json::array();
    std::size_t passed = 0, skipped = 0;
    for (const StepResult& s : run->steps) {
        // Failure is tested before skipped, so each step lands in exactly one group and the three
        // groups add up to the step count.
        if (!s.ok)
            failed.push_back({{"step", s.name}, {"reason", s.fail_text}});
        else if (s.skipped)
            ++skipped;
        else
            ++passed;
    }
    // Seconds are rounded to whole milliseconds: 1234.56 ms becomes 1235, then 1.235.
    return {{"verdict", verdict_of(run->green)},
            {"ts", utc_text(run->ended)},
            {"seconds", std::round(run->total_ms) / 1000.0},
            {"line", run->verdict_line},
            {"passed", passed},
            {"skipped", skipped},
            {"failed", std::move(failed)}};
}

}  // namespace

json status_json(const StatusInput& input) {
    return {{"schema", status_schema},
            {"written", utc_text(input.now)},
            {"headline", headline_json(input.house)},
            {"uptime", uptime_json(input.house)},
            {"commands",
             {{"tick", run_summary(input.tick)},
              {"prove", run_summary(input.prove)},
              {"gates", run_summary(input.gates)},
              {"doctor", run_summary(input.doctor)}}}};
}

}  // namespace tarn::reports
