#include <fmt/format.h>

#include "base/json_member.hpp"
#include "cli/phase_command.hpp"
#include "cli/phase_commands.hpp"
#include "cli/process_context.hpp"
#include "phases/discern.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

Outcome discern_outcome(const json& r) {
    const std::uint64_t candidates_n = read_count(r, "candidates_n");
    // The fallback "?" doubles as the mark for no pick, so a result with ok true and candidates_n
    // 3 but no action still ends RED.
    const std::string action = read_text(r, "/pick/action", "?");
    if (!read_ok(r) || candidates_n == 0 || action == "?")
        return Outcome{Verdict::red, "discern · RED", ""};
    return Outcome{Verdict::green,
                   fmt::format("discern · GREEN · pick={} · candidates_n={} · not null · not gym",
                               action, candidates_n),
                   ""};
}

}  // namespace

int discern_command(std::span<const std::string> rest) {
    const PhaseCommand discern{
        .mode = ModeWords{{"now", "pulse"}, "usage: gototarn discern [pulse]"},
        .pulse = discern::pulse,
        .outcome = discern_outcome,
    };
    return run_phase_command(discern, process_world(), rest);
}

}  // namespace tarn::cli
