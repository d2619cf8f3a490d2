#include "cli/phase_commands.hpp"

#include <fmt/format.h>

#include "base/json_member.hpp"
#include "cli/phase_command.hpp"
#include "cli/process_context.hpp"
#include "phases/brain.hpp"
#include "phases/compress.hpp"
#include "phases/context.hpp"
#include "phases/report.hpp"
#include "phases/say.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

PhaseCommand context_phase() {
    // The accepted words are synonyms: `huge` runs the same pulse as `now`, or as no word at all.
    return {
        .mode = ModeWords{{"now", "pulse", "huge"}, "usage: gototarn context [pulse|huge]"},
        .pulse = context::pulse,
        .outcome =
            [](const json& r) {
                if (!read_ok(r)) return Outcome{Verdict::red, "context · RED", ""};
                // The huge flag changes only the label. HUGE and GREEN are both Verdict::green and
                // exit with 0.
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
}

PhaseCommand compress_phase() {
    return {
        .mode = ModeWords{{"now", "pulse", "email"}, "usage: gototarn compress [pulse|email]"},
        .pulse = compress::pulse,
        .outcome =
            [](const json& r) {
                const std::uint64_t plain = read_count(r, "plain_B");
                const std::uint64_t gz = read_count(r, "gz_B");
                // A zero size counts as failure even when the result says ok, so plain_B 5000 with
                // gz_B 0 is RED. The saving shown below is read from save_pct, not worked out from
                // these two sizes.
                if (!read_ok(r) || plain == 0 || gz == 0)
                    return Outcome{Verdict::red, "compress · RED", ""};
                return Outcome{
                    Verdict::green,
                    fmt::format("compress · GREEN · {}B → {}B · save≈{}% · {}ms · small CPU · "
                                "email disk",
                                plain, gz, format_fixed(read_measure(r, "save_pct"), 1),
                                format_fixed(read_measure(r, "ms"), 0)),
                    ""};
            },
    };
}

ModeWords brain_words() { return {{"now", "pulse", "last"}, "usage: gototarn brain [pulse|last]"}; }

Outcome brain_outcome(const json& r) {
    const std::uint64_t facts_n = read_count(r, "facts_n");
    // A pass that is ok but holds no facts is RED; a missing facts_n is judged the same way as 0.
    if (!read_ok(r) || facts_n == 0) return Outcome{Verdict::red, "brain · RED", ""};
    return Outcome{
        Verdict::green,
        fmt::format("brain · GREEN · facts_n={} · own disk · not brain-of-others", facts_n), ""};
}

}  // namespace

int brain_command(std::span<const std::string> rest) {
    // Only `last` picks another operation: the stored release copy, else a fresh pulse.
    const bool last = !rest.empty() && rest[0] == "last";
    // An unknown word has left `last` false by now, and brain_words() still rejects it before the
    // pulse is called. The variable can share the namespace's name because a lookup before `::`
    // ignores variables.
    const PhaseCommand brain{
        .mode = brain_words(),
        .pulse = last ? [](const World& world) { return brain::last_or_pulse(world, false); }
                      : brain::pulse,
        .outcome = brain_outcome,
    };
    return run_phase_command(brain, process_world(), rest);
}

int compress_command(std::span<const std::string> rest) {
    return run_phase_command(compress_phase(), process_world(), rest);
}

int context_command(std::span<const std::string> rest) {
    return run_phase_command(context_phase(), process_world(), rest);
}

int say_command(std::span<const std::string> rest) {
    std::string query;
    // Rebuilds the query from the shell's separate words: `say what is new` becomes "what is new".
    // With no words the query is empty and the pulse still runs.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i > 0) query += ' ';
        query += rest[i];
    }
    const PhaseCommand say_phase{
        .mode = std::nullopt,
        .pulse = [&query](const World& world) { return say::pulse(world, query); },
        .outcome =
            [](const json& r) {
                // The line feed is added before the verdict is known, so the text goes to standard
                // output on RED as well, and a result without text prints a blank line.
                std::string text = read_text(r, "text", "") + "\n";
                if (!read_ok(r)) return Outcome{Verdict::red, "say · RED", std::move(text)};
                return Outcome{Verdict::green, "say · GREEN · disk cite · not LLM",
                               std::move(text)};
            },
        .prints_json = false,
    };
    // The pulse refers to the local query, which stays alive until this call returns.
    return run_phase_command(say_phase, process_world(), rest);
}

}  // namespace tarn::cli
