// A small flat badge of the house's state for a README or a dashboard: "gototarn | GREEN ·
// 99.2 % 7 d", green or red, grey while no pass is on record.
//
// Plain SVG with its text as text (no embedded font, no script), a <title> for readers that
// show it as a tool tip, and a width reckoned from the text, so it is right without a browser
// measuring it.
#pragma once

#include <optional>
#include <string>

#include "phases/reports/house_state.hpp"

namespace tarn::reports {

// The right-hand text: "GREEN · 99.2 % 7 d", "RED · 80.0 % 7 d", "no passes".
std::string badge_message(const std::optional<HouseState>& house);

std::string badge_svg(const std::optional<HouseState>& house);

}  // namespace tarn::reports
