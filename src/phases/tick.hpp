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
//
// The pass is the list `order` over the registry's phases and a few steps of its own; each step
// leaves a typed record, turned into JSON once with the result and handed as it is to the run
// record of the reports.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phases/registry.hpp"
#include "phases/reports/reports.hpp"
#include "phases/world.hpp"

namespace tarn::tick {

enum class StepKind { mail_pull, mail_carry, phase, learn_pack, chore };

// One step of the pass. A switch that is exactly "0" skips a step that runs by default; a step
// that runs only when asked (`opt_in`) needs its switch to be exactly "1".
struct Step {
    StepKind kind;
    PhaseId phase = PhaseId::feed;   // for StepKind::phase, whose name the step takes
    std::string_view own_name{};     // the other steps' name
    std::string_view switch_name{};  // none: the step always runs
    bool opt_in = false;
    std::string_view skip_note{};
    std::string_view ran_name{};  // the name of a step that ran, when it differs

    std::string_view name() const {
        return kind == StepKind::phase ? tarn::phase(phase).name : own_name;
    }
};

inline constexpr std::array<Step, 12> order = {{
    {StepKind::mail_pull, {}, "mara_mail", "TARN_TICK_MARA_MAIL"},
    {StepKind::mail_carry, {}, "mail_carry"},
    {StepKind::phase, PhaseId::feed},
    {StepKind::learn_pack,
     {},
     "learn",
     "TARN_TICK_LEARN",
     true,
     "set TARN_TICK_LEARN=1 for lite pack",
     "learn_lite"},
    {StepKind::phase, PhaseId::discern},
    {StepKind::phase, PhaseId::brain},
    {StepKind::phase, PhaseId::compress},
    {StepKind::phase, PhaseId::context},
    {StepKind::phase,
     PhaseId::watch,
     {},
     "TARN_TICK_WATCH",
     false,
     "set TARN_TICK_WATCH=0 to skip"},
    {StepKind::chore, {}, "chore", "TARN_TICK_CHORE", false, "TARN_TICK_CHORE=0"},
    {StepKind::phase, PhaseId::curious, {}, "TARN_TICK_CURIOUS"},
    {StepKind::phase, PhaseId::answer, {}, "TARN_TICK_ANSWER"},
}};

// What one step did. Its time is rounded to a tenth of a millisecond; a skipped step shows a
// whole 0, and the mail carry note has no time at all.
struct StepRecord {
    std::string step;
    bool ok = true;
    bool skipped = false;
    bool timed = true;
    double ms = 0;
    std::optional<bool> pull{};          // the mail pull: whether it pulled
    std::optional<std::string> note{};   // why a step was skipped
    std::optional<std::string> error{};  // a step that ran out of memory
    std::optional<std::string> chore{};  // the chore the chore step ran
    std::optional<std::string> act{};    // the mail carry's act and its file
    std::optional<std::string> cite{};
    // Why a failed step failed, in the words of its phase's result: the reports show it, the
    // pass's own JSON does not hold it.
    std::string reason{};
};

void to_json(nlohmann::json& out, const StepRecord& record);

struct Result : PhaseResult {
    double ms = 0;      // the summed time of the steps that ran, to a tenth
    std::string chore;  // the chore that ran, "-" when skipped
    std::vector<StepRecord> steps;
};

Result pulse(const World& world, const Pulses& pulses);
Result pulse(const World& world);

// The pass as the reports record a run: its steps as they ran, each failed one with its line.
reports::RunRecord run_record(const Result& result);

}  // namespace tarn::tick
