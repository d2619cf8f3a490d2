/*
 * Adapts the phases' differing result structs to one PhaseRun shape and keeps the table that
 * describes them. An adapter runs its phase, builds any status line and extra output from the
 * typed members, then gives the JSON up to `run_of`. `make_phases` ties those adapters to names,
 * report rows, accepted words and chore notes, and `phases()` builds that table once for the whole
 * process. Callers go through `call_pulse`, which looks the id up in a `Pulses` table, turns an
 * empty entry or exhausted memory into a failed run, and makes sure a failure is given a reason
 * where the result holds one.
 */
#include "phases/registry.hpp"

#include <fmt/format.h>

#include <new>

#include "phases/answer.hpp"
#include "phases/chore.hpp"
#include "phases/curious.hpp"
#include "phases/reports/step_reason.hpp"
#include "phases/say.hpp"
#include "phases/status_lines.hpp"
#include "phases/watch.hpp"

namespace tarn {

// The verdict here is stricter than the phase's own: a result with ok true but sources_n 0, or
// with pick_id still "?", gives a RED line. The run then has ok true and green false, so the tick
// and the ring count it as done while the command reports failure.
StatusLine status_line(const feed::Result& r) {
    if (!r.ok || r.sources_n == 0 || r.pick_id == "?") return {false, "feed · RED"};
    return {true,
            fmt::format(
                "feed · GREEN · pick={} · action={} · sources_n={} · challenge_n={} · cite best",
                r.pick_id, r.pick_action, r.sources_n, r.challenge_n)};
}

// The placeholder test is on pick_action, the same member the GREEN line prints as its pick; an
// empty candidate list is RED even when the phase itself says ok.
StatusLine status_line(const discern::Result& r) {
    if (!r.ok || r.candidates_n == 0 || r.pick_action == "?") return {false, "discern · RED"};
    return {true, fmt::format("discern · GREEN · pick={} · candidates_n={} · not null · not gym",
                              r.pick_action, r.candidates_n)};
}

// A brain without facts is RED for the command, although the run's ok stays as the phase set it.
StatusLine status_line(const brain::Result& r) {
    if (!r.ok || r.facts_n == 0) return {false, "brain · RED"};
    return {true,
            fmt::format("brain · GREEN · facts_n={} · own disk · not brain-of-others", r.facts_n)};
}

// A zero size on either side is RED, so the line never shows a saving worked out from an empty
// file. Rounding is that of `format_fixed`: a save_pct of 62.25 prints as 62.2 and 12.5 ms as 12.
StatusLine status_line(const compress::Result& r) {
    if (!r.ok || r.plain_bytes == 0 || r.gz_bytes == 0) return {false, "compress · RED"};
    return {
        true,
        fmt::format("compress · GREEN · {}B → {}B · save≈{}% · {}ms · small CPU · email disk",
                    r.plain_bytes, r.gz_bytes, format_fixed(r.save_pct, 1), format_fixed(r.ms, 0))};
}

// `huge` changes only the word in the line, HUGE or GREEN; the verdict is the phase's ok alone,
// and both words count as success.
StatusLine status_line(const context::Result& r) {
    if (!r.ok) return {false, "context · RED"};
    return {true,
            fmt::format(
                "context · {} · bytes={} · ×Alexa={} · ×Gemini={} · window=UNBOUNDED · disk cite",
                r.huge ? "HUGE" : "GREEN", r.tarn_bytes, format_fixed(r.times_alexa, 1),
                format_fixed(r.times_gemini, 2))};
}

// The time is formatted before the check because the RED line shows it too.
StatusLine status_line(const tick::Result& r) {
    const std::string ms = format_fixed(r.ms, 0);
    if (!r.ok) return {false, fmt::format("tick · RED · {}ms", ms)};
    return {true, fmt::format(
                      "tick · GREEN · {}ms · feed→discern→brain→compress→context · small CPU", ms)};
}

namespace {

// A run with the JSON and verdict of a typed result and no status line.
PhaseRun run_of(PhaseResult&& result) {
    // A phase's larger result struct binds here through its PhaseResult base, so only `doc` is
    // moved out. Callers that still need the JSON must read it before this call.
    return PhaseRun{.ok = result.ok, .green = result.ok, .doc = std::move(result.doc)};
}

// The same with the status line made from it, which gives the command's verdict.
PhaseRun run_of(PhaseResult&& result, StatusLine line) {
    // The shorter overload sets green from ok first; the line's verdict then replaces green and
    // leaves ok alone, which is how the two can differ.
    PhaseRun run = run_of(std::move(result));
    run.green = line.green;
    run.status_line = std::move(line.text);
    return run;
}

// A status line whose verdict is the run's ok.
PhaseRun run_of(PhaseResult&& result, std::string line) {
    // Wrapping the text in a StatusLine selects the overload above; passing the bare string on
    // would call this same function again without end.
    const bool ok = result.ok;
    return run_of(std::move(result), StatusLine{ok, std::move(line)});
}

// The command words are ignored here: "now", "pulse" and no word at all run the same pulse. The
// line is made from the typed members before the result is handed over.
PhaseRun feed_run(const World& world, Words) {
    feed::Result r = feed::pulse(world);
    StatusLine line = status_line(r);
    return run_of(std::move(r), std::move(line));
}

PhaseRun discern_run(const World& world, Words) {
    discern::Result r = discern::pulse(world);
    StatusLine line = status_line(r);
    return run_of(std::move(r), std::move(line));
}

// Only `last` picks another operation: the stored release copy, else a fresh pulse.
PhaseRun brain_run(const World& world, Words words) {
    // The empty test must come first, as the tick and the ring pass no words and indexing an empty
    // span is undefined. They therefore get a fresh pulse.
    const bool last = !words.empty() && words[0] == "last";
    brain::Result r = last ? brain::last_or_pulse(world, false) : brain::pulse(world);
    StatusLine line = status_line(r);
    return run_of(std::move(r), std::move(line));
}

// "email" is an accepted word for this command but selects nothing: the words are not looked at.
PhaseRun compress_run(const World& world, Words) {
    compress::Result r = compress::pulse(world);
    StatusLine line = status_line(r);
    return run_of(std::move(r), std::move(line));
}

// The word "huge" does not reach the phase either; HUGE in the status line comes from the result's
// own member.
PhaseRun context_run(const World& world, Words) {
    context::Result r = context::pulse(world);
    StatusLine line = status_line(r);
    return run_of(std::move(r), std::move(line));
}

// Curious and answer print no status line: their summary line follows the JSON, and the
// command adds the text report.
PhaseRun curious_run(const World& world, Words) {
    // With no line passed to `run_of`, status_line stays unset and green equals ok.
    curious::Result r = curious::pulse(world);
    std::string more = r.say + "\n";
    PhaseRun run = run_of(std::move(r));
    run.more_out = std::move(more);
    return run;
}

PhaseRun answer_run(const World& world, Words) {
    answer::Result r = answer::pulse(world);
    std::string more = r.say + "\n";
    PhaseRun run = run_of(std::move(r));
    run.more_out = std::move(more);
    return run;
}

// The words, joined by one space, are the query.
PhaseRun say_run(const World& world, Words words) {
    std::string query;
    // The words "what", "is", "new" become "what is new", with no space at either end. No words
    // give an empty query, which is still passed to the phase.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) query += ' ';
        query += words[i];
    }
    say::Result r = say::pulse(world, query);
    std::string more = r.text + "\n";
    // The verdict is the phase's ok. The answer text itself travels in more_out, which matters
    // because this phase's row turns its JSON printing off.
    std::string line = r.ok ? "say · GREEN · disk cite · not LLM" : "say · RED";
    PhaseRun run = run_of(std::move(r), std::move(line));
    run.more_out = std::move(more);
    return run;
}

// No word, `doors` or `house`: the three house doors; anything else is a URL, with the
// expected text and the job name after it.
PhaseRun watch_run(const World& world, Words words) {
    // The tick and the ring pass no words, so a run from there takes this branch.
    if (words.empty() || words[0] == "doors" || words[0] == "house") {
        PhaseResult r = watch::leave_house_doors(world);
        std::string line = r.ok ? "watch · LEFT · house doors · kids validate · Mara builds"
                                : "watch · RED · house doors";
        return run_of(std::move(r), std::move(line));
    }
    // Missing words get defaults: a URL and "ready" give expect "ready" and the local job name,
    // while a URL alone leaves expect empty. Words after the third are ignored.
    const std::string expect = words.size() > 1 ? words[1] : "";
    const std::string job = words.size() > 2 ? words[2] : watch::local_job_name(world);
    PhaseResult r = watch::leave(world, words[0], expect, job);
    std::string line =
        r.ok ? fmt::format("watch · LEFT · job={} · kid validates", job) : "watch · RED";
    return run_of(std::move(r), std::move(line));
}

// No status line: `list` ends on its ok; the rotation adds its summary line.
PhaseRun chore_run(const World& world, Words words) {
    // Listing returns before `chore::next`, so it does not advance the rotation, and its ok is
    // fixed at true. Any other word falls through and runs the next chore.
    if (!words.empty() && words[0] == "list") {
        return PhaseRun{.ok = true, .green = true, .doc = chore::list(world)};
    }
    chore::Result r = chore::next(world);
    std::string more = r.say + "\n";
    PhaseRun run = run_of(std::move(r));
    run.more_out = std::move(more);
    return run;
}

PhaseRun tick_run(const World& world, Words) {
    tick::Result r = tick::pulse(world);
    StatusLine line = status_line(r);
    // The record is made while the result still holds its JSON, since `run_of` on the next line
    // moves that out.
    reports::RunRecord record = tick::run_record(r);
    PhaseRun run = run_of(std::move(r), std::move(line));
    run.record = std::move(record);
    return run;
}

// Gives word lists of different lengths one span type. The span only borrows the array, so the
// list must live as long as the phase table; a temporary would leave it dangling.
template <std::size_t N>
constexpr std::span<const std::string_view> words(const std::array<std::string_view, N>& list) {
    return list;
}

constexpr std::array<std::string_view, 2> now_pulse = {"now", "pulse"};
constexpr std::array<std::string_view, 3> brain_words = {"now", "pulse", "last"};
constexpr std::array<std::string_view, 3> compress_words = {"now", "pulse", "email"};
constexpr std::array<std::string_view, 3> context_words = {"now", "pulse", "huge"};
constexpr std::array<std::string_view, 3> tick_words = {"now", "pulse", "once"};

// The row lists stand at namespace scope because Phase::rows is a span over them and the table
// outlives `make_phases`.
constexpr const ReportRow* feed_rows[] = {&report_rows::feed};
constexpr const ReportRow* discern_rows[] = {&report_rows::discern};
constexpr const ReportRow* brain_rows[] = {&report_rows::brain};
constexpr const ReportRow* compress_rows[] = {&report_rows::compress};
constexpr const ReportRow* context_rows[] = {&report_rows::context};
constexpr const ReportRow* curious_rows[] = {&report_rows::curious};
constexpr const ReportRow* answer_rows[] = {&report_rows::answer};
constexpr const ReportRow* say_rows[] = {&report_rows::say};
// The full row comes first because the status page ages a phase by its first row, and only that
// one has a LAST file; the refused row has just the text report.
constexpr const ReportRow* watch_rows[] = {&report_rows::watch, &report_rows::watch_refused};
constexpr const ReportRow* chore_rows[] = {&report_rows::chore};
// Order matters here as well: tick_copies holds the LAST file, tick_now only the text report.
constexpr const ReportRow* tick_rows[] = {&report_rows::tick_copies, &report_rows::tick_now};

// The rows must stand in PhaseId order, because `phase(id)` uses the id as an index. A surplus row
// does not compile, but a forgotten one does: it leaves a blank entry at the end with an empty
// name and no pulse. A new phase needs its enum value, phase_count and its row changed together.
std::array<Phase, phase_count> make_phases() {
    return {{
        {.id = PhaseId::feed,
         .name = "feed",
         .rows = feed_rows,
         .mode = ModeWords{words(now_pulse), "usage: gototarn feed [pulse]"},
         .chore_note = "internet allowlist",
         .pulse = feed_run},
        {.id = PhaseId::discern,
         .name = "discern",
         .rows = discern_rows,
         .mode = ModeWords{words(now_pulse), "usage: gototarn discern [pulse]"},
         .chore_note = "VRM cite pick",
         .pulse = discern_run},
        {.id = PhaseId::brain,
         .name = "brain",
         .rows = brain_rows,
         .mode = ModeWords{words(brain_words), "usage: gototarn brain [pulse|last]"},
         .pulse = brain_run},
        {.id = PhaseId::compress,
         .name = "compress",
         .rows = compress_rows,
         .mode = ModeWords{words(compress_words), "usage: gototarn compress [pulse|email]"},
         .chore_note = "email disk gzip",
         .pulse = compress_run},
        {.id = PhaseId::context,
         .name = "context",
         .rows = context_rows,
         .mode = ModeWords{words(context_words), "usage: gototarn context [pulse|huge]"},
         .chore_note = "huge disk window",
         .pulse = context_run},
        {.id = PhaseId::curious,
         .name = "curious",
         .rows = curious_rows,
         .chore_note = "ask from disk · want to know",
         .chore_member = "n",
         .prints_now_text = true,
         .pulse = curious_run},
        {.id = PhaseId::answer,
         .name = "answer",
         .rows = answer_rows,
         .chore_note = "one steal · disk cite · not crawl",
         .chore_member = "technique",
         .prints_now_text = true,
         .pulse = answer_run},
        {.id = PhaseId::say,
         .name = "say",
         .rows = say_rows,
         .chore_note = "disk mouth · grow cite",
         .prints_json = false,
         .pulse = say_run},
        {.id = PhaseId::watch,
         .name = "watch",
         .rows = watch_rows,
         .chore_note = "leave kids · Mara builds",
         .pulse = watch_run},
        {.id = PhaseId::chore, .name = "chore", .rows = chore_rows, .pulse = chore_run},
        {.id = PhaseId::tick,
         .name = "tick",
         .rows = tick_rows,
         .mode = ModeWords{words(tick_words), "usage: gototarn tick|grow [pulse]"},
         .progress = "tick · one river pass…",
         .pulse = tick_run},
    }};
}

}  // namespace

std::span<const Phase> phases() {
    // Built on the first call and kept until the program ends, so the spans and references handed
    // out stay valid; the language makes this first initialisation thread-safe.
    static const std::array<Phase, phase_count> all = make_phases();
    return all;
}

// The id's number is the index, with no range check: feed is 0, say is 7 and tick is 10, the last
// of the 11 rows.
const Phase& phase(PhaseId id) { return phases()[static_cast<std::size_t>(id)]; }

// Copies each function into a table the caller owns, so replacing an entry there leaves `phases()`
// unchanged.
Pulses real_pulses() {
    Pulses pulses;
    for (const Phase& p : phases()) pulses[p.id] = p.pulse;
    return pulses;
}

PhaseRun out_of_memory(std::string_view name) {
    // The same text goes into the JSON and into the reason; as the reason is already set,
    // `call_pulse` does not look for one in the document.
    std::string error = fmt::format("{}: out of memory", name);
    return PhaseRun{.ok = false,
                    .doc = {{"ok", false}, {"error", error}},
                    .out_of_memory = true,
                    .reason = error};
}

namespace {

PhaseRun run_pulse(const Pulses& pulses, PhaseId id, const World& world, Words words) {
    const std::string_view name = phase(id).name;
    const PulseFn& pulse = pulses[id];
    // Calling an empty std::function would throw std::bad_function_call, so a missing phase is
    // answered here instead.
    if (!pulse) {
        std::string error = fmt::format("{} is not built in", name);
        // Members are initialised from left to right, so doc has copied the error before reason
        // takes the string over.
        return PhaseRun{
            .ok = false, .doc = {{"ok", false}, {"error", error}}, .reason = std::move(error)};
    }
    // Only a failed allocation becomes a failed run; other exceptions pass through to the caller.
    try {
        return pulse(world, words);
    } catch (const std::bad_alloc&) {
        return out_of_memory(name);
    }
}

}  // namespace

PhaseRun call_pulse(const Pulses& pulses, PhaseId id, const World& world, Words words) {
    // Runs built by `run_of` arrive without a reason, so a failed one gets it from its JSON below,
    // while the two failures made in `run_pulse` keep their own. A successful run is returned as
    // it came.
    PhaseRun run = run_pulse(pulses, id, world, words);
    // The typed results keep their verdict, not their failure's words: those are in the one
    // result the phase made, wherever that phase puts them.
    if (!run.ok && run.reason.empty()) run.reason = reports::phase_reason(run.doc);
    return run;
}

}  // namespace tarn
