// The feed command: the feed pulse behind the shared phase-command wrapper.
//
// Its status line names the source to cite; a pass that found no source, or no pick, is RED.
#pragma once

#include "cli/phase_command.hpp"

namespace tarn::cli {

// Its mode words, its pulse and how its result becomes a verdict.
PhaseCommand feed_phase();

}  // namespace tarn::cli
