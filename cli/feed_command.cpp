#include "cli/feed_command.hpp"

#include <fmt/format.h>

#include "base/json_member.hpp"
#include "cli/phase_commands.hpp"
#include "cli/process_context.hpp"
#include "phases/feed.hpp"

namespace tarn::cli {

PhaseCommand feed_phase() {
    return {
        .mode = ModeWords{{"now", "pulse"}, "usage: gototarn feed [pulse]"},
        .pulse = feed::pulse,
        .outcome =
            [](const nlohmann::json& r) {
                const std::string id = read_text(r, "/pick/id", "?");
                const std::uint64_t sources_n = read_count(r, "sources_n");
                // Being ok isn't enough: sources_n 4 without a pick id is RED, and so is a pick
                // with sources_n 0. A missing action or challenge_n doesn't change the verdict;
                // the action just shows as "?".
                if (!read_ok(r) || sources_n == 0 || id == "?") {
                    return Outcome{Verdict::red, "feed · RED", ""};
                }
                return Outcome{Verdict::green,
                               fmt::format("feed · GREEN · pick={} · action={} · sources_n={} · "
                                           "challenge_n={} · cite best",
                                           id, read_text(r, "/pick/action", "?"), sources_n,
                                           read_count(r, "challenge_n")),
                               ""};
            },
    };
}

int feed_command(std::span<const std::string> rest) {
    return run_phase_command(feed_phase(), process_world(), rest);
}

}  // namespace tarn::cli
