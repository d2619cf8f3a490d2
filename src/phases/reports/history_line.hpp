// A line of the tick history read back.
//
// The history is read on every tick (the page's chart, the house's state, the notifier), so a
// line is read as it streams by and only what they take of it is kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::reports {

using SysTime = std::chrono::system_clock::time_point;

// "2026-12-14T13:05:00Z"
std::string utc_text(SysTime t);
// The inverse of utc_text; none for any other text, and for a time the clock cannot hold
// (past 2262).
std::optional<SysTime> parse_utc_text(std::string_view text);

// One pass of the history as the page charts it.
struct HistoryPass {
    SysTime ended{};
    bool green = false;
    double total_ms = 0;
};

// Whether a time is a run's: finite, not negative, and under a week.
bool is_run_ms(double ms);

// A line as history_line writes it (an object with its time, verdict, total and an array of
// steps, each with a name, ok and time, its times in range); none when it does not read back
// whole.
std::optional<HistoryPass> pass_from_line(std::string_view line);

}  // namespace tarn::reports
