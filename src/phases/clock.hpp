// Time stamps of the phase reports.
//
// Report headings carry the time as the `date` program prints it, so that a machine without
// `date` shows "unknown" rather than a guess. A Clock is a value so that tests can fix the
// time (and the phases never start a child they cannot control).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/spawn.hpp"

namespace tarn {

struct Clock {
    // UTC as 2026-12-14T13:05:00Z.
    std::function<std::string()> iso_ts;
    // Local time with its UTC offset, as 2026-12-14T13:05:00+00:00.
    std::function<std::string()> chrono_like_ts;
};

// `date` prints one short line at once; one that hangs or floods would hang every phase that
// stamps a report (about twenty stamps a tick) or write its flood into each stamp. A child past
// either bound counts as a `date` that cannot be run.
constexpr std::chrono::milliseconds date_time_limit{2000};
constexpr std::size_t date_output_limit = 256;  // ten times the longest stamp

// How every `date` child is started: output captured up to the bound, stopped at the limit.
SpawnOptions date_options();

// The trimmed output of a `date` child through the runner; none when it cannot be started,
// is stopped at its time limit, prints past its output bound or prints what is not UTF-8. Its
// exit status is not looked at.
std::optional<std::string> date_output(const ProcessRunner& run,
                                       const std::vector<std::string>& argv);

// `date -u +%Y-%m-%dT%H:%M:%SZ` through the runner, trimmed; "unknown" when date_output gives
// none.
std::string iso_ts(const ProcessRunner& run);

// The same with `date -Iseconds`.
std::string chrono_like_ts(const ProcessRunner& run);

// The clock that asks `date` through the runner on every call.
Clock date_clock(ProcessRunner run);

// A clock that always tells the same two texts.
Clock fixed_clock(std::string iso, std::string local);

}  // namespace tarn
