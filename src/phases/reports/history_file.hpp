// The tick history's file: appended to a whole line at a time, trimmed to its cap, and read from
// its end.
//
// Several ticks may append at once, so an append is one write under the folder's lock and a
// short one is undone; the trim and the page's read go backwards from the end through one small
// buffer, so a full history costs one pass over its newest bytes and is never held whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "phases/reports/reports.hpp"

namespace tarn::reports {

// The append, then the trim to the cap; the history's newest `chart` lines come back for the
// page.
std::expected<std::string, std::string> append_and_trim(const fs::path& file, std::string_view line,
                                                        std::size_t cap, std::size_t chart);

// The passes of the newest `max` lines of a text of history lines that read back whole.
std::vector<HistoryPass> history_from_text(std::string_view text, std::size_t max);

}  // namespace tarn::reports
