/*
 * Produces report time stamps by running the date program through a given runner, or by repeating
 * two fixed texts; date_clock and fixed_clock wrap either source in the same pair of callables.
 */
#include "phases/clock.hpp"

#include <utility>

#include "base/text.hpp"

namespace tarn {

namespace {

std::string date_output(const ProcessRunner& run, std::vector<std::string> argv) {
    auto result = run(argv, SpawnOptions{});
    if (!result || !is_valid_utf8(result->out)) return "unknown";
    return std::string(trim_space(result->out));
}

}  // namespace

std::string iso_ts(const ProcessRunner& run) {
    return date_output(run, {"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"});
}

std::string chrono_like_ts(const ProcessRunner& run) {
    return date_output(run, {"date", "-Iseconds"});
}

Clock date_clock(ProcessRunner run) {
    // Each callable keeps its own copy of the runner, because the parameter is gone once this
    // function returns.
    return Clock{
        .iso_ts = [run] { return iso_ts(run); },
        .chrono_like_ts = [run] { return chrono_like_ts(run); },
    };
}

Clock fixed_clock(std::string iso, std::string local) {
    return Clock{
        .iso_ts = [iso = std::move(iso)] { return iso; },
        .chrono_like_ts = [local = std::move(local)] { return local; },
    };
}

}  // namespace tarn
