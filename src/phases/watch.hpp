// The watch phase: hand a URL to the sibling agent's watcher and record whether it took it.
//
// The program never fetches the URL itself: it starts `bash <home>/mara/leave_kid_watcher.sh
// <url> <expect> <job>` from an argument vector (the URL and the expected text come from the
// command line and from files, so they never pass through a shell), waits, and stamps the exit
// status and the first line of output in the bus. The watcher gets a fixed time (World::limits)
// and its output is kept only up to `watcher_output_limit`; it runs in a process group of its
// own, stopped whole at the limit, so neither a hung watcher nor a grandchild left behind can
// stall a pass.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::watch {

namespace fs = std::filesystem;

// The watcher's standard output kept for the result's detail; the rest is read and dropped.
constexpr std::size_t watcher_output_limit = 64 * 1024;

// <home>/mara/leave_kid_watcher.sh
fs::path watcher_script(const World& world);

// Runs the watcher once for one URL, writes TARN_WATCH_LAST.json and TARN_WATCH_NOW.txt (only
// the NOW file, RED, when the script is missing) and returns the result.
PhaseResult leave(const World& world, std::string_view url, std::string_view expect,
                  std::string_view job);

// Leaves the three house doors (need and VERSION on the language host, alive on the fenn
// host) one after the other under one stamp; ok only when all three were left. Not written to
// a file of its own: the last door's watch reports stay.
PhaseResult leave_house_doors(const World& world);

// The job name of a hand-run watch: "tarn-watch-" and the local time as 20261214T130500 from
// `date +%Y%m%dT%H%M%S`, or "tarn-watch-job" when `date` cannot run or prints no UTF-8.
std::string local_job_name(const World& world);

}  // namespace tarn::watch
