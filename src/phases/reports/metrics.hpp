// The runs as Prometheus metrics, in the text format that node_exporter's textfile collector
// reads: one file, out/report/gototarn.prom, with every command's latest figures.
//
// A run rewrites only its own rows (its command's, and for a tick the step and history rows) and
// keeps the others' as they stand, so the file is read before it is replaced, under the report
// folder's lock. Rows read back are kept only when they have the shape written here; anything
// else in the file is dropped, so one bad line cannot make the collector refuse the whole file.
// The time of the last GREEN run is the one figure taken over from the file: after a RED run
// it is still the earlier one's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phases/reports/house_state.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

// One sample: the metric's name, its labels as written between the braces, its value.
struct Sample {
    std::string name{};
    std::string labels{};  // command="tick"
    double value = 0;

    bool operator==(const Sample&) const = default;
};

// The samples of one run, with the history's state for a tick; `last_green` is the time of the
// command's last GREEN run before this one, when known.
std::vector<Sample> run_samples(const RunRecord& run, const std::optional<HouseState>& house,
                                std::optional<double> last_green);

// The samples of a metrics file that have the shape written here, in file order.
std::vector<Sample> read_samples(std::string_view text);

// The command a sample belongs to: its command label, or "tick" for the tick's own rows.
std::string owner_of(const Sample& sample);

// The whole file: each metric's HELP and TYPE, then its samples.
std::string metrics_text(std::vector<Sample> samples);

// The file's samples with this run's rows in place of its command's old ones.
std::vector<Sample> merged_samples(std::vector<Sample> old, const RunRecord& run,
                                   const std::optional<HouseState>& house);

// Writes <report_dir>/gototarn.prom; the caller holds the report folder's lock.
std::expected<void, std::string> write_metrics(const fs::path& report_dir, const RunRecord& run,
                                               const std::optional<HouseState>& house);

}  // namespace tarn::reports
