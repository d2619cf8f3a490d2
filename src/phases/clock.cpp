#include "phases/clock.hpp"

#include <utility>

#include "base/text.hpp"

namespace tarn {

SpawnOptions date_options() {
    SpawnOptions options;
    options.capture_limit = date_output_limit;
    options.time_limit = date_time_limit;
    return options;
}

std::optional<std::string> date_output(const ProcessRunner& run,
                                       const std::vector<std::string>& argv) {
    auto result = run(argv, date_options());
    if (!result || result->timed_out || result->out_cut || !is_valid_utf8(result->out))
        return std::nullopt;
    return std::string(trim_space(result->out));
}

std::string iso_ts(const ProcessRunner& run) {
    return date_output(run, {"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"}).value_or("unknown");
}

std::string chrono_like_ts(const ProcessRunner& run) {
    return date_output(run, {"date", "-Iseconds"}).value_or("unknown");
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
