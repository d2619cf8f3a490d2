#include "cli/household_commands.hpp"

#include <fmt/format.h>

#include "base/json_member.hpp"
#include "base/progress.hpp"
#include "cli/phase_command.hpp"
#include "cli/reports/step_log.hpp"
#include "phases/chore.hpp"
#include "phases/report.hpp"
#include "phases/tick.hpp"
#include "phases/watch.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

// No word, `doors` or `house`: the three house doors; anything else is a URL.
bool wants_house_doors(std::span<const std::string> rest) {
    // The empty test comes first, so rest[0] is read only when there is a word. It also means
    // watch_command can use rest[0] as the URL once this returns false.
    return rest.empty() || rest[0] == "doors" || rest[0] == "house";
}

}  // namespace

int watch_command(std::span<const std::string> rest) {
    const World world = process_world();
    if (wants_house_doors(rest)) {
        // No mode words here: `doors` and `house` have already been matched, and a mode check
        // would need to know them too.
        const PhaseCommand doors{
            .mode = std::nullopt,
            .pulse = watch::leave_house_doors,
            .outcome =
                [](const json& r) {
                    if (!read_ok(r)) return Outcome{Verdict::red, "watch · RED · house doors", ""};
                    return Outcome{Verdict::left,
                                   "watch · LEFT · house doors · kids validate · Mara builds", ""};
                },
        };
        return run_phase_command(doors, world, rest);
    }
    const std::string& url = rest[0];
    // Both further words are optional and positional, so a job can be given only after an expect.
    // `watch URL` leaves expect empty and takes the local job name; `watch URL ok j1` sets both.
    const std::string expect = rest.size() > 1 ? rest[1] : "";
    const std::string job = rest.size() > 2 ? rest[2] : watch::local_job_name(world);
    // The lambdas hold references to url, expect and job, so this command must not outlive the
    // call. A successful result is LEFT, which exits with 0 just as GREEN does.
    const PhaseCommand one{
        .mode = std::nullopt,
        .pulse = [&](const World& w) { return watch::leave(w, url, expect, job); },
        .outcome =
            [&job](const json& r) {
                if (!read_ok(r)) return Outcome{Verdict::red, "watch · RED", ""};
                return Outcome{Verdict::left,
                               fmt::format("watch · LEFT · job={} · kid validates", job), ""};
            },
    };
    return run_phase_command(one, world, rest);
}

int next_command(std::span<const std::string> rest) {
    // Only the first word counts and no mode check follows, so any word other than `list` runs the
    // next chore.
    const bool listing = !rest.empty() && rest[0] == "list";
    const PhaseCommand chore{
        .mode = std::nullopt,
        .pulse = listing ? chore::list : [](const World& w) { return chore::next(w); },
        // No status line: `list` ends on its ok; `next` adds its say line to standard output.
        .outcome =
            [listing](const json& r) {
                return Outcome{read_ok(r) ? Verdict::green : Verdict::red, std::nullopt,
                               listing ? "" : say_line(r)};
            },
    };
    return run_phase_command(chore, process_world(), rest);
}

int tick_command(std::span<const std::string> rest) {
    tick::StepReasons reasons;
    const PhaseCommand tick{
        .mode = ModeWords{{"now", "pulse", "once"}, "usage: gototarn tick|grow [pulse]"},
        .pulse = [&reasons](const World& w) { return tick::pulse(w, real_pulses(), &reasons); },
        .outcome =
            [](const json& r) {
                const std::string ms = format_fixed(read_measure(r, "ms"), 0);
                if (!read_ok(r))
                    return Outcome{Verdict::red, fmt::format("tick · RED · {}ms", ms), ""};
                return Outcome{
                    Verdict::green,
                    fmt::format("tick · GREEN · {}ms · feed→discern→brain→compress→context · "
                                "small CPU",
                                ms),
                    ""};
            },
    };
    Progress progress("tick · one river pass…");
    const World world = process_world();
    if (!check_mode_word(*tick.mode, rest)) return 2;
    const json result = tick.pulse(world);
    print_result(result);
    const Outcome outcome = tick.outcome(result);
    const int status = finish(outcome);
    write_run_reports(world, tick_run(result, outcome.status_line.value_or(""), reasons));
    return status;
}

}  // namespace tarn::cli
