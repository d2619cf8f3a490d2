// out/report/status.json: what the page says, for other tools (a panel, a script, a chat bot).
//
// The headline, each command's last run with its failed steps and their reasons, and the uptime
// figures. Its members only grow within a schema; a change that would break a reader raises
// "schema" (now 1). The layout is documented in gototarn(1).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "phases/reports/house_state.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

constexpr int status_schema = 1;

struct StatusInput {
    SysTime now{};
    std::optional<HouseState> house{};
    std::optional<RunRecord> tick{}, prove{}, gates{}, doctor{};
};

nlohmann::json status_json(const StatusInput& input);

}  // namespace tarn::reports
