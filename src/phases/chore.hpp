// The chore rotation: one small job per call from a fixed ring of eleven, so the system always
// has something to do.
//
// A counter in the bus (TARN_GROW_CURSOR) says where the ring stands. It is advanced before
// the chore runs, so a chore that hangs or fails still moves the ring on; at the largest
// 64-bit value it wraps to 0 rather than overflowing. The chores call the other phases through
// a table of pulses (real_pulses() unless a test passes its own). The rotation's own children
// (the mail pull) get an empty standard input, discard their output and run under the mail
// pull's time limit.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "phases/pulses.hpp"
#include "phases/world.hpp"

namespace tarn::chore {

// The ring, in order; the cursor value modulo its size picks the chore.
constexpr std::array<std::string_view, 11> ring = {
    "curious", "answer", "mara_mail", "learn",   "say",     "watch",
    "cache",   "feed",   "compress",  "context", "discern",
};

// The cursor: the trimmed TARN_GROW_CURSOR as an unsigned decimal number (one leading "+"
// allowed); 0 when the file is missing, empty or anything else.
std::uint64_t read_cursor(const World& world);

// Runs one chore by name: ok, chore, note and the chore's extra member; ok false with error
// "unknown chore" for a name outside the ring.
nlohmann::json run_chore(const World& world, std::string_view name, const PhasePulses& pulses);
nlohmann::json run_chore(const World& world, std::string_view name);

// Takes the chore the cursor points at, advances the cursor, runs the chore and writes
// TARN_ALWAYS_GROW.txt, TARN_CHORE_NOW.txt and TARN_CHORE_LAST.json.
nlohmann::json next(const World& world, const PhasePulses& pulses);
nlohmann::json next(const World& world);

// The ring and where it stands; writes and runs nothing.
nlohmann::json list(const World& world);

}  // namespace tarn::chore
