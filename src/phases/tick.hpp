// The tick pass: one small-CPU river pass through every phase, in a fixed order.
//
// Twelve steps, each timed and recorded: the sibling's mail pull, the mail carry note, feed,
// the optional lite learn pack, discern, brain, compress, context, the house doors, one chore
// of the rotation, curious and answer. A failing phase turns the pass RED but never stops it;
// the mail steps never affect the verdict. A mail-act need that the carry file answers is
// closed during the pass or, failing that, after the release copies are written. The mail
// pull and the watcher run under the limits in World::limits, so a sibling script that never
// ends costs one limit, not the pass. Phases are called through a table of pulses
// (real_pulses() unless a test passes its own).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "phases/pulses.hpp"
#include "phases/world.hpp"

namespace tarn::tick {

nlohmann::json pulse(const World& world, const PhasePulses& pulses);
// What the result of each failed step said, by step name, for the reports: the pass's own
// records, files and output stay as they are.
using StepReasons = std::map<std::string, std::string, std::less<>>;
nlohmann::json pulse(const World& world, const PhasePulses& pulses, StepReasons* reasons);
nlohmann::json pulse(const World& world);

}  // namespace tarn::tick
