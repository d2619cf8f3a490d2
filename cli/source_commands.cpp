// The commands of the source phases that print no status line: `curious` (also `ask`) and
// `answer`. Each prints its result, its `say` text and its text report, and ends 0 when the
// result is ok; further words on the line are ignored.
#include <string_view>

#include "base/json_member.hpp"
#include "cli/phase_command.hpp"
#include "cli/phase_commands.hpp"
#include "cli/process_context.hpp"
#include "phases/answer.hpp"
#include "phases/curious.hpp"
#include "phases/report.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

int run_reporting_phase(PulseFn pulse, const std::string& now_file) {
    const World world = process_world();
    const PhaseCommand command{
        .mode = std::nullopt,
        .pulse = pulse,
        .outcome =
            [&world, now_file](const json& r) {
                return Outcome{read_ok(r) ? Verdict::green : Verdict::red, std::nullopt,
                               say_line(r) + bus_file_text(world, now_file)};
            },
    };
    return run_phase_command(command, world, {});
}

}  // namespace

int curious_command(std::span<const std::string>) {
    return run_reporting_phase(curious::pulse, now_text_name(report_rows::curious));
}

int answer_command(std::span<const std::string>) {
    return run_reporting_phase([](const World& world) { return answer::pulse(world); },
                               now_text_name(report_rows::answer));
}

}  // namespace tarn::cli
