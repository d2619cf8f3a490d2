// The phases that the tick pass and the chore rotation run, as one table of pulses.
//
// The household phases call every other phase through this table rather than by name, so the
// pass and the ring are tested with stand-ins that count their calls or fail on purpose, and
// the real table is put together in one place (`real_pulses`). An entry that is left empty is
// a phase this build does not have: calling it gives ok false with an error naming the phase,
// so a pass without it is RED rather than quietly GREEN.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "phases/world.hpp"

namespace tarn {

using PulseFn = std::function<nlohmann::json(const World&)>;

struct PhasePulses {
    PulseFn feed;
    PulseFn discern;
    PulseFn brain;
    PulseFn compress;
    PulseFn context;
    PulseFn curious;
    PulseFn answer;
    std::function<nlohmann::json(const World&, std::string_view query)> say;
    PulseFn leave_house_doors;
};

// The phases of this program.
PhasePulses real_pulses();

// Runs one entry of the table; an empty entry gives {"ok": false, "error": "<name> is not
// built in"}. A phase that runs out of memory (one input too large for the machine) fails
// alone, with {"ok": false, "error": "<name>: out of memory"}: the pass around it goes on.
nlohmann::json out_of_memory(std::string_view name);

// The error of a result made by `out_of_memory`, for the record of the step that ran it.
const nlohmann::json* out_of_memory_error(const nlohmann::json& result);

nlohmann::json call_pulse(const PulseFn& pulse, const World& world, std::string_view name);

}  // namespace tarn
