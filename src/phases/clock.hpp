// Time stamps of the phase reports.
//
// Report headings carry the time as the `date` program prints it, so that a machine without
// `date` shows "unknown" rather than a guess. A Clock is a value so that tests can fix the
// time (and the phases never start a child they cannot control).
#pragma once

#include <functional>
#include <string>

#include "base/spawn.hpp"

namespace tarn {

struct Clock {
    // UTC as 2026-12-14T13:05:00Z.
    std::function<std::string()> iso_ts;
    // Local time with its UTC offset, as 2026-12-14T13:05:00+00:00.
    std::function<std::string()> chrono_like_ts;
};

// `date -u +%Y-%m-%dT%H:%M:%SZ` through the runner, trimmed; "unknown" when it cannot be run
// or prints something that is not UTF-8 (its exit status is not looked at).
std::string iso_ts(const ProcessRunner& run);

// The same with `date -Iseconds`.
std::string chrono_like_ts(const ProcessRunner& run);

// The clock that asks `date` through the runner on every call.
Clock date_clock(ProcessRunner run);

// A clock that always tells the same two texts.
Clock fixed_clock(std::string iso, std::string local);

}  // namespace tarn
