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

#include "phases/world.hpp"

namespace tarn::brain {

// A fact record: who, key, value, source and the cite "tarn · <last part of source> · <key>".
nlohmann::json fact(std::string_view key, nlohmann::json value, std::string_view source);

// Gathers every fact anew, writes the release copy, the bus LAST file and the mirror copy, and
// returns the result.
nlohmann::json pulse(const World& world);

// The stored release copy when `fresh` is false and it reads as JSON (whatever its shape),
// without writing anything; otherwise a fresh pulse.
nlohmann::json last_or_pulse(const World& world, bool fresh);

}  // namespace tarn::brain
