#include "cli/phase_command.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/console.hpp"
#include "base/pretty_json.hpp"
#include "base/progress.hpp"
#include "cli/process_context.hpp"
#include "cli/reports/step_log.hpp"
#include "phases/bus.hpp"

namespace tarn::cli {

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

int run_phase_command(const Phase& phase, const World& world, std::span<const std::string> rest) {
    if (phase.mode && !check_mode_word(*phase.mode, rest)) return 2;
    PhaseRun run = phase.pulse(world, rest);
    if (phase.prints_json) print_result(run.doc);
    std::string more = std::move(run.more_out);
    if (phase.prints_now_text) more += bus_file_text(world, now_text_name(*phase.rows.front()));
    if (!more.empty()) out(more);
    if (run.status_line) errf("{}\n", *run.status_line);
    const int status = run.green ? 0 : 1;
    if (run.record) {
        run.record->verdict_line = run.status_line.value_or("");
        run.record->ended = std::chrono::system_clock::now();
        write_run_reports(world, *run.record);
    }
    return status;
}

int run_phase_command(PhaseId id, std::span<const std::string> rest) {
    const Phase& p = phase(id);
    std::optional<Progress> progress;
    if (!p.progress.empty()) progress.emplace(p.progress);
    return run_phase_command(p, process_world(), rest);
}

std::string bus_file_text(const World& world, std::string_view name) {
    auto text = read_bus_text(world.bus_dir() / name);
    // An empty file that was read gives a lone line feed, while a failed read gives nothing.
    return text ? *text + "\n" : "";
}

}  // namespace tarn::cli
