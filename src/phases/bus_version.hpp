// The project's phase number, as the readers of VERSION take it.
//
// Two readers want the number under different rules (one shows what the file says, one needs a
// value for a checker); the rules are one struct, so that the difference is stated once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "phases/world.hpp"

namespace tarn {

// How a reader of the project's phase number treats VERSION. Chore (and the phases and the
// receipt that show the same number) takes the first "phase=" line of <project_root>/VERSION as
// it stands; watch hands the number to a checker, so it wants a value: it passes over empty
// ones, looks next in <home>/fleet/agents/tarn/pure_tt-2.0/VERSION, and falls back to "0".
struct VersionPhaseRules {
    bool skips_empty_values = false;     // an empty "phase=" value is passed over, not taken
    bool reads_default_project = false;  // the default project's VERSION is the second place
    std::string_view none;               // the text when no place gives a value
};

inline constexpr VersionPhaseRules chore_version_phase{.none = "?"};
inline constexpr VersionPhaseRules watch_version_phase{
    .skips_empty_values = true, .reads_default_project = true, .none = "0"};

// The trimmed rest of the first "phase=" line (the first non-empty one, by the rules) of the
// VERSION files the rules name, each read whole as bus text; `rules.none` without one.
std::string version_phase(const World& world, const VersionPhaseRules& rules);

// A phase text as a number: an unsigned decimal integer, a leading "+" allowed, nothing else
// (no blanks, no sign but "+", not beyond 64 bits); none otherwise.
std::optional<std::uint64_t> parse_phase_number(std::string_view text);

}  // namespace tarn
