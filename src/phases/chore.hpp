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

#include "phases/registry.hpp"
#include "phases/world.hpp"

namespace tarn::chore {

// What a chore does: run a phase of the registry, or one of the small jobs of its own.
enum class ChoreKind { phase, mail_pull, learn_pack, cache_count };

// One place in the ring. A phase's chore takes its name and note from the phase's row.
struct Slot {
    ChoreKind kind;
    PhaseId phase = PhaseId::feed;  // for ChoreKind::phase
    std::string_view own_name{};    // the others' name and note
    std::string_view own_note{};
    std::string_view word{};  // a word the phase is run with

    std::string_view name() const {
        return kind == ChoreKind::phase ? tarn::phase(phase).name : own_name;
    }
    std::string_view note() const {
        return kind == ChoreKind::phase ? tarn::phase(phase).chore_note : own_note;
    }
};

// The ring, in order; the cursor value modulo its size picks the chore.
inline constexpr std::array<Slot, 11> ring = {{
    {ChoreKind::phase, PhaseId::curious},
    {ChoreKind::phase, PhaseId::answer},
    {ChoreKind::mail_pull, {}, "mara_mail", "Tarn ← Mara mail · Tilda gold on disk"},
    {ChoreKind::learn_pack, {}, "learn", "lite tile pack · density grow"},
    {ChoreKind::phase, PhaseId::say, {}, {}, "grow"},
    {ChoreKind::phase, PhaseId::watch},
    {ChoreKind::cache_count, {}, "cache", "tongue pack cache"},
    {ChoreKind::phase, PhaseId::feed},
    {ChoreKind::phase, PhaseId::compress},
    {ChoreKind::phase, PhaseId::context},
    {ChoreKind::phase, PhaseId::discern},
}};

// The cursor: the trimmed TARN_GROW_CURSOR as an unsigned decimal number (one leading "+"
// allowed); 0 when the file is missing, empty or anything else.
std::uint64_t read_cursor(const World& world);

// Runs one chore by name: ok, chore, note and the chore's extra member; ok false with error
// "unknown chore" for a name outside the ring.
nlohmann::json run_chore(const World& world, std::string_view name, const Pulses& pulses);
nlohmann::json run_chore(const World& world, std::string_view name);

struct Result : PhaseResult {
    std::string chore;  // the chore's name
    std::string say;    // the result's one-line summary
};

// Takes the chore the cursor points at, advances the cursor, runs the chore and writes
// TARN_ALWAYS_GROW.txt, TARN_CHORE_NOW.txt and TARN_CHORE_LAST.json.
Result next(const World& world, const Pulses& pulses);
Result next(const World& world);

// The ring and where it stands; writes and runs nothing.
nlohmann::json list(const World& world);

}  // namespace tarn::chore
