// The say phase: a short answer to a free-text query, from disk alone.
//
// It refreshes the brain's facts, reads the last results of feed, tick, context and compress
// and four key=value bus files, turns on the topics the query names, and writes an answer of
// short lines that are either fixed labels or values copied from a file, listing every file it
// cites. Nothing is generated.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "phases/registry.hpp"
#include "phases/world.hpp"

namespace tarn::say {

// Answers the query (taken as given; trimmed and lower-cased only for matching), writes the say
// report set and returns the result. Runs the table's brain pulse first.
struct Result : PhaseResult {
    std::string text;  // the answer's lines, as its command prints them
};

Result pulse(const World& world, std::string_view query, const Pulses& pulses);

// The same with the phases of this program.
Result pulse(const World& world, std::string_view query);

}  // namespace tarn::say
