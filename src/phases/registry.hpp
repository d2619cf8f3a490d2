// The phases of this program, one description each, and the table of pulses that runs them.
//
// A phase is one row of `phases()`: its name, the report rows it writes, its pulse, the mode
// words and usage line of its command, and its note in the chore ring. The pulse turns the
// phase's typed result into what every caller needs alike (the verdict, the JSON, its command's
// status line), so the tick pass, the chore ring and the one phase-command runner all go
// through the same row and none of them knows a phase by its members. The tick order, the chore
// ring and the order in which the status page ages reports are lists over these rows.
//
// The tick and the ring call phases through a `Pulses` table (`real_pulses()` unless a test
// passes stand-ins), so they are tested with pulses that count their calls or fail on purpose.
// An empty entry is a phase this build does not have: calling it gives ok false with an error
// naming the phase, so a pass without it is RED rather than quietly GREEN.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "phases/phase_result.hpp"
#include "phases/report.hpp"
#include "phases/reports/reports.hpp"
#include "phases/world.hpp"

namespace tarn {

enum class PhaseId : std::uint8_t {
    feed,
    discern,
    brain,
    compress,
    context,
    curious,
    answer,
    say,
    watch,
    chore,
    tick,
};
inline constexpr std::size_t phase_count = 11;

// The words after a phase's command word; none when the tick or the ring runs it.
using Words = std::span<const std::string>;

// One run of a phase as every caller sees it.
struct PhaseRun {
    bool ok = false;       // the phase did its work: what the tick and the ring count
    bool green = false;    // its command's verdict: ok, and for some phases what it found too
    nlohmann::json doc{};  // the phase's result, made once as its reports were written
    bool out_of_memory = false;
    std::optional<std::string> status_line{};  // its command's line on standard error
    std::string more_out{};                    // its command prints this after the JSON
    // The run's record for the reports people look at (the tick's steps); its verdict line
    // and its end are the command's to fill in.
    std::optional<reports::RunRecord> record{};
    // A failed run's most telling line for the reports (the tick's failed step); call_pulse
    // takes it from the result when the pulse gave none.
    std::string reason{};
};

using PulseFn = std::function<PhaseRun(const World&, Words)>;

// The optional word after the command: only these are accepted; anything else prints the usage
// line to standard error and ends with status 2 before the pulse runs.
struct ModeWords {
    std::span<const std::string_view> accepted;
    std::string_view usage;  // e.g. "usage: gototarn feed [pulse]"
};

struct Phase {
    PhaseId id;
    std::string_view name;                   // its step and chore name
    std::span<const ReportRow* const> rows;  // its report sets, the one the page ages first
    std::optional<ModeWords> mode{};         // none: further words are the pulse's own
    std::string_view chore_note{};           // its line in the chore ring; empty when none
    std::string_view chore_member{};         // the member of its result the chore shows
    bool prints_json = true;                 // its command prints the result (say does not)
    bool prints_now_text = false;            // and then its text report
    std::string_view progress{};             // shown while its command runs
    PulseFn pulse{};
};

// Every phase, in PhaseId order.
std::span<const Phase> phases();
const Phase& phase(PhaseId id);

// The phases the status page dates by their LAST reports, in its order.
inline constexpr std::array<PhaseId, 11> report_age_order = {
    PhaseId::feed,     PhaseId::discern, PhaseId::curious, PhaseId::answer,
    PhaseId::compress, PhaseId::context, PhaseId::brain,   PhaseId::say,
    PhaseId::tick,     PhaseId::chore,   PhaseId::watch};

class Pulses {
  public:
    PulseFn& operator[](PhaseId id) { return fns_[static_cast<std::size_t>(id)]; }
    const PulseFn& operator[](PhaseId id) const { return fns_[static_cast<std::size_t>(id)]; }

  private:
    std::array<PulseFn, phase_count> fns_;
};

// The pulses of this program.
Pulses real_pulses();

// A run that failed for want of memory (one input too large for the machine): ok false, with
// {"ok": false, "error": "<name>: out of memory"}. The pass around it goes on.
PhaseRun out_of_memory(std::string_view name);

// Runs one entry of the table; an empty entry gives {"ok": false, "error": "<name> is not
// built in"}, and a phase that runs out of memory fails alone. A run that failed comes back with
// its reason.
PhaseRun call_pulse(const Pulses& pulses, PhaseId id, const World& world, Words words = {});

}  // namespace tarn
