// Why a tick step failed, in one line taken from the result of the phase it ran.
//
// The pass records only ok and the time of each phase; the reason lives in the phase's own
// result, in whichever member that phase uses: an `error`, a failed member (one house door of
// three, the chore's detail), a list of `errors`, or its own verdict line `say`. The reports
// carry this text; the pass's own records, its bus files and its output do not change.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarn::reports {

// A reason is one line of a page, a metric's neighbour and a hook's input, not a log.
constexpr std::size_t reason_max_bytes = 400;

// The most telling text of a failed result: its `error`, else the reason of its first failed
// member, else the first of its `errors`, else its `say`; empty when it has none of them.
std::string phase_reason(const nlohmann::json& result);

}  // namespace tarn::reports
