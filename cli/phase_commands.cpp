#include "cli/phase_commands.hpp"

#include <fmt/format.h>

#include "base/json_member.hpp"
#include "cli/phase_command.hpp"
#include "phases/context.hpp"
#include "phases/report.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

const PhaseCommand context_phase{
    .mode = ModeWords{{"now", "pulse", "huge"}, "usage: gototarn context [pulse|huge]"},
    .pulse = context::pulse,
    .outcome =
        [](const json& r) {
            if (!read_ok(r)) return Outcome{Verdict::red, "context · RED", ""};
            return Outcome{Verdict::green,
                           fmt::format("context · {} · bytes={} · ×Alexa={} · ×Gemini={} · "
                                       "window=UNBOUNDED · disk cite",
                                       read_flag(r, "huge") ? "HUGE" : "GREEN",
                                       read_count(r, "/vs/tarn_bytes"),
                                       format_fixed(read_measure(r, "/vs/times_alexa"), 1),
                                       format_fixed(read_measure(r, "/vs/times_gemini"), 2)),
                           ""};
        },
};

}  // namespace

int context_command(std::span<const std::string> rest) {
    return run_phase_command(context_phase, process_world(), rest);
}

}  // namespace tarn::cli
