/*
 * Carries a phase command from its words to its exit status: the mode check, the pulse, the JSON,
 * then the outcome. The pieces are separate functions so that a command with extra work can call
 * them itself in the same order.
 */
#include "cli/phase_command.hpp"

#include <algorithm>

#include "base/console.hpp"
#include "base/json_member.hpp"
#include "base/pretty_json.hpp"
#include "phases/bus.hpp"

namespace tarn::cli {

int exit_status(Verdict verdict) { return verdict == Verdict::red ? 1 : 0; }

bool check_mode_word(const ModeWords& mode, std::span<const std::string> rest) {
    // Looks at the first word only, so `feed pulse extra` is accepted. The empty test must precede
    // rest[0].
    if (rest.empty() || std::ranges::find(mode.accepted, rest[0]) != mode.accepted.end()) {
        return true;
    }
    errf("{}\n", mode.usage);
    return false;
}

void print_result(const nlohmann::json& result) { out(pretty_json_line(result)); }

int finish(const Outcome& outcome) {
    if (!outcome.more_out.empty()) out(outcome.more_out);
    // An empty string still prints a line feed; only nullopt prints nothing.
    if (outcome.status_line) errf("{}\n", *outcome.status_line);
    return exit_status(outcome.verdict);
}

int run_phase_command(const PhaseCommand& command, const World& world,
                      std::span<const std::string> rest) {
    // Rejecting the word first means a mistyped command has no effects from the pulse. Status 2
    // keeps that apart from a RED result, which is 1.
    if (command.mode && !check_mode_word(*command.mode, rest)) return 2;
    nlohmann::json result = command.pulse(world);
    if (command.prints_json) print_result(result);
    return finish(command.outcome(result));
}

std::string say_line(const nlohmann::json& result) {
    const nlohmann::json* say = find_member(result, "say");
    // get_ref throws on another type, so the string test has to come first. The ok member plays no
    // part: a failed result still gives its say text.
    if (say == nullptr || !say->is_string()) return "";
    return say->get_ref<const std::string&>() + "\n";
}

std::string bus_file_text(const World& world, std::string_view name) {
    auto text = read_bus_text(world.bus_dir() / name);
    // An empty file that was read gives a lone line feed, while a failed read gives nothing.
    return text ? *text + "\n" : "";
}

}  // namespace tarn::cli
