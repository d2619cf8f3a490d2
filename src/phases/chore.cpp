/*
 * Runs one chore of the ring per call of next() and reports how it went. next() reads the cursor,
 * picks a slot, stores the advanced cursor and only then runs the chore; from the chore's JSON it
 * builds two text reports and a result document, which are written as one set. run_chore() looks a
 * slot up by name and turns an unknown name or a lack of memory into a failed result, leaving the
 * dispatch by kind to run_one(). list() shows the ring and the cursor without moving it.
 */
#include "phases/chore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/file_io.hpp"
#include "base/json_member.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/household.hpp"
#include "phases/report.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::chore {

namespace {

using nlohmann::json;

constexpr std::string_view law_text =
    "always grow · rotate chore · something to do · not wait for chat";
constexpr std::string_view version_text = "tarn-chore-0.1";
constexpr std::string_view cursor_name = "TARN_GROW_CURSOR";

// As a chore, the mail pull needs its script and reads nothing of ours; the learn pack has a
// tiles file of its own and makes its folder.
constexpr MailPullRules chore_mail_pull{.missing_script_passes = false, .reads_our_input = false};
constexpr LearnPackRules chore_learn_pack{.tiles_name = "chore_learn.tiles", .makes_folder = true};

// Runs one chore of the ring, adding its extra member to `result`; its ok.
bool run_one(const World& world, const Slot& slot, const Pulses& pulses, json& result) {
    // The first three kinds are handled in place and return; a phase slot leaves the switch for
    // the pulse call below.
    switch (slot.kind) {
        case ChoreKind::mail_pull:
            return run_mail_pull(world, chore_mail_pull);
        case ChoreKind::learn_pack:
            return run_learn_pack(world, chore_learn_pack);
        case ChoreKind::cache_count:
            result["entries"] = cache_count(world.tile_cache_dir());
            return true;
        case ChoreKind::phase:
            break;
    }
    const std::string word(slot.word);
    // Words is given the address of `word`, so `word` must stay alive until call_pulse returns. An
    // empty slot word means no words at all, not one empty word.
    const Words words = slot.word.empty() ? Words{} : Words{&word, 1};
    PhaseRun run = call_pulse(pulses, slot.phase, world, words);
    // One chore too large for the machine fails alone, and says so.
    if (run.out_of_memory) result["error"] = run.doc["error"];
    const std::string_view member = phase(slot.phase).chore_member;
    if (!member.empty()) result[std::string(member)] = member_or_null(run.doc, member);
    return run.ok;
}

}  // namespace

// A missing file or one that holds no number reads as 0, which starts the ring at its first slot.
// The value is not reduced to the ring's size, so callers take the remainder themselves.
std::uint64_t read_cursor(const World& world) {
    return read_bus_unsigned(world.bus_dir() / cursor_name).value_or(0);
}

json run_chore(const World& world, std::string_view name, const Pulses& pulses) {
    auto it = std::ranges::find(ring, name, &Slot::name);
    if (it == ring.end()) return {{"ok", false}, {"chore", name}, {"error", "unknown chore"}};
    // Built outside the try block, so members that run_one added before running out of memory stay
    // in the result, and ok stays false.
    json result = {{"chore", name}, {"note", it->note()}};
    bool ok = false;
    try {
        ok = run_one(world, *it, pulses, result);
    } catch (const std::bad_alloc&) {
        // One chore too large for the machine fails alone; the rotation still writes its files.
        result["error"] = out_of_memory(name).doc["error"];
    }
    result["ok"] = ok;
    return result;
}

json run_chore(const World& world, std::string_view name) {
    return run_chore(world, name, real_pulses());
}

Result next(const World& world, const Pulses& pulses) {
    const ReportRow& row = report_rows::chore;
    begin_report_set(world, row);
    const std::uint64_t cursor = read_cursor(world);
    // With a ring of 5 and a stored cursor of 7, slot 2 runs, the file gets 8, and the result
    // document shows cursor 2 and next_cursor 3.
    const std::string_view name = ring[cursor % ring.size()].name();
    // Written before the chore runs, so a chore that hangs or fails still moves the ring on.
    // Unsigned arithmetic: the largest value wraps to 0 and the ring goes on.
    const std::uint64_t advanced = cursor + 1;
    (void)replace_report_file(world.bus_dir() / cursor_name, fmt::format("{}\n", advanced));

    json detail = run_chore(world, name, pulses);
    // Taken before `detail` is moved into the result below. It reflects the chore alone: a report
    // that could not be written does not change it.
    const bool ok = read_ok(detail);

    (void)make_dirs(world.bus_dir());
    // Read after the chore has run, so the reports show VERSION as the chore left it.
    const std::string phase = version_phase(world, chore_version_phase);
    // Both text reports share this one time; the result document asks for its own later.
    const std::string t = world.iso_ts();
    const std::string grow =
        NowReport("ALWAYS GROW", t)
            .line("law", "she always grows · rotate chore · something to do · not wait for chat")
            .line("how", "gototarn tick|grow · tarn_local_grow.sh cron */20 · river */15")
            .line("chore", name)
            .line("chore_ok", ok ? "true" : "false")
            .line("phase", phase)
            .line("not", "wait for chat · LLM · brain-of-others")
            .line("cmd", "gototarn next · bash ~/mara/tarn_local_grow.sh install")
            .line("Oskar", "auto grow · she has work every cycle")
            .text();
    const std::string now = NowReport("CHORE", t)
                                .line("verdict", ok ? "GREEN" : "RED")
                                .line("chore", name)
                                .line("phase", phase)
                                .line("cmd", "gototarn next")
                                .line("law", law_text)
                                .text();
    std::string say =
        fmt::format("chore · {} · {} · always grow · something to do", name, ok ? "GREEN" : "RED");
    // `say` is copied here because it is moved into the Result afterwards. A phase text that is
    // not a number, such as "?", becomes 0 in this document, while the text reports show it as it
    // stands.
    json result = {
        {"agent", "tarn"},
        {"chore", name},
        {"cursor", cursor % ring.size()},
        {"detail", std::move(detail)},
        {"kind", "chore_next"},
        {"law", law_text},
        {"next_cursor", advanced % ring.size()},
        {"ok", ok},
        {"phase", parse_unsigned(phase).value_or(0)},
        {"say", say},
        {"ts", world.iso_ts()},
        {"version", version_text},
    };
    // Has to come before `result` is moved into out.doc, since the set is written from it.
    write_report_set(world, row, result, now, {{std::string(always_grow_file), grow}});
    Result out;
    out.ok = ok;
    out.chore = std::string(name);
    out.say = std::move(say);
    out.doc = std::move(result);
    return out;
}

Result next(const World& world) { return next(world, real_pulses()); }

// Gives the phase as text, where the document of next() gives a number, and the cursor as the
// index of the slot that next() would run now.
json list(const World& world) {
    json chores = json::array();
    for (const Slot& slot : ring) chores.push_back(slot.name());
    return {
        {"ok", true},
        {"version", version_text},
        {"law", law_text},
        {"chores", std::move(chores)},
        {"cursor", read_cursor(world) % ring.size()},
        {"phase", version_phase(world, chore_version_phase)},
    };
}

}  // namespace tarn::chore
