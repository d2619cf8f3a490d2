// The brain phase: what the system knows about itself, as a flat list of cited facts.
//
// Every fact names the file it came from (the project's VERSION, SPEC.md, the installed
// command, twenty known bus reports, two release files, the learn report, the tile cache, the
// last discern pick) plus a fixed set of laws, so that say can answer from disk and cite it.
// Nothing is inferred. Bus reports are read only as far as their first lines, so a huge file
// costs a pass over it but never its size in memory.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::brain {

// A fact record: who, key, value, source and the cite "tarn · <last part of source> · <key>".
nlohmann::json fact(std::string_view key, nlohmann::json value, std::string_view source);

struct Result : PhaseResult {
    std::uint64_t facts_n = 0;
};

// Gathers every fact anew, writes the release copy, the bus LAST file and the mirror copy, and
// returns the result.
Result pulse(const World& world);

// The stored release copy when `fresh` is false and it reads as JSON (whatever its shape),
// without writing anything; otherwise a fresh pulse. Of a stored copy, ok is its boolean "ok"
// and facts_n its "facts_n" when that is a count (0 otherwise): the file may be anyone's.
Result last_or_pulse(const World& world, bool fresh);

}  // namespace tarn::brain
