// The files other tools read beside the page: the metrics (gototarn.prom), the summary
// (status.json) and the badge (badge.svg), written when a command ends, from what the page was
// made of.
#pragma once

#include <expected>
#include <string>

#include "phases/reports/reports.hpp"

namespace tarn::reports {

// Writes the three under the report folder's lock; the first failure ends the writing.
std::expected<void, std::string> write_summaries(const fs::path& report_dir, const RunRecord& run,
                                                 const PageInput& page);

}  // namespace tarn::reports
