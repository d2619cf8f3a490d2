// What a phase's pass gives its caller: whether it did its work, and its result as JSON.
//
// Each phase returns a struct of its own built on this one: the members its callers read (the
// status line of its command, the tick, the chore ring) are typed, and the whole result is the
// JSON value the phase wrote into its report set, made once there. No caller reads a member back
// out of that JSON to decide anything; it is only printed or handed on whole.
#pragma once

#include <nlohmann/json.hpp>

namespace tarn {

struct PhaseResult {
    bool ok = false;
    nlohmann::json doc;  // as the report set holds it
};

}  // namespace tarn
