/*
 * Writes three files in a row while one lock on the report folder is held: the metrics from the
 * run and the house, then the status from the page input, then the badge from the house alone. A
 * failure returns at once, so files written before it are already new while the later ones are
 * left untouched.
 */
#include "phases/reports/summaries.hpp"

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/pretty_json.hpp"
#include "phases/reports/badge.hpp"
#include "phases/reports/metrics.hpp"
#include "phases/reports/report_lock.hpp"
#include "phases/reports/status_json.hpp"

namespace tarn::reports {

namespace {

// Puts the file's path in front of the write error, because write_summaries hands the text on to
// its caller unchanged.
std::expected<void, std::string> write_one(const fs::path& file, std::string_view bytes) {
    if (auto written = write_file(file, bytes); !written)
        return std::unexpected(fmt::format("write {}: {}", file.string(), written.error()));
    return {};
}

}  // namespace

std::expected<void, std::string> write_summaries(const fs::path& report_dir, const RunRecord& run,
                                                 const PageInput& page) {
    // Two runs ending at once: each rewrites the metrics from the other's file, never from the
    // same old one.
    const ReportFolderLock lock(report_dir);
    if (auto w = write_metrics(report_dir, run, page.house); !w) return w;
    const StatusInput status{.now = page.now,
                             .house = page.house,
                             .tick = page.tick,
                             .prove = page.prove,
                             .gates = page.gates,
                             .doctor = page.doctor};
    if (auto w = write_one(report_dir / "status.json", pretty_json_line(status_json(status))); !w)
        return w;
    return write_one(report_dir / "badge.svg", badge_svg(page.house));
}

}  // namespace tarn::reports
