// The answer phase: locks one technique for the wedge the steal file names.
//
// It runs the curious phase first and answers curious's first question from a one-row steal
// bank; a wedge the bank does not know gets the plain advice to keep asking, never a guess. The
// answer is locked by two files: its own LAST file (holding the wedge, ok) and the steal file,
// which it stamps with the technique and the time. While the wedge stays the same, later runs
// return the stored answer with a fresh "refreshed" stamp and write nothing; a new wedge in the
// steal file unlocks it. It fetches nothing and cites only files.
#pragma once

#include <nlohmann/json.hpp>

#include "phases/registry.hpp"
#include "phases/world.hpp"

namespace tarn::answer {

struct Result : PhaseResult {
    std::string technique;  // the one locked; "?" when a stored answer names none
    std::string say;        // the result's one-line summary
};

// Runs the table's curious pulse, then answers (writing the answer report set and stamping the
// steal file) or returns the locked answer. Never fails.
Result pulse(const World& world, const Pulses& pulses);

// The same with the phases of this program.
Result pulse(const World& world);

}  // namespace tarn::answer
