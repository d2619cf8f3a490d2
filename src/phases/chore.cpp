/*
 * Turns a stored counter into one small job per call and reports how it went. next reads the
 * counter, reduces it modulo the ring size to pick a name, stores the counter plus one and hands
 * the name to run_chore, which looks up the note and lets run_one call the matching pulse or
 * helper. The resulting JSON comes back as detail, and its ok decides between GREEN and RED in the
 * reports written last. The counter file in the bus carries the ring's position between calls.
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

struct ChoreNote {
    std::string_view name;
    std::string_view note;
};

// Needs one entry for each name in ring, spelled the same, since run_chore turns away names it
// does not find here. The length comes from ring: an entry too many does not compile, while one
// too few leaves an empty name at the end and the chore left out is answered as unknown.
constexpr std::array<ChoreNote, ring.size()> notes = {{
    {"curious", "ask from disk · want to know"},
    {"answer", "one steal · disk cite · not crawl"},
    {"mara_mail", "Tarn ← Mara mail · Tilda gold on disk"},
    {"learn", "lite tile pack · density grow"},
    {"say", "disk mouth · grow cite"},
    {"watch", "leave kids · Mara builds"},
    {"cache", "tongue pack cache"},
    {"feed", "internet allowlist"},
    {"compress", "email disk gzip"},
    {"context", "huge disk window"},
    {"discern", "VRM cite pick"},
}};

// As a chore, the mail pull needs its script and reads nothing of ours; the learn pack has a
// tiles file of its own and makes its folder.
constexpr MailPullRules chore_mail_pull{.missing_script_passes = false, .reads_our_input = false};
constexpr LearnPackRules chore_learn_pack{.tiles_name = "chore_learn.tiles", .makes_folder = true};

// Runs the chore of the ring named `name`, adding its extra member to `result`; its ok.
bool run_one(const World& world, std::string_view name, const PhasePulses& pulses, json& result) {
    // Stays false when no branch matches, so a chore added to ring and notes but not here is
    // reported as failed without an error text.
    bool ok = false;
    if (name == "curious") {
        json r = call_pulse(pulses.curious, world, "curious");
        ok = read_ok(r);
        result["n"] = member_or_null(r, "n");
    } else if (name == "answer") {
        json r = call_pulse(pulses.answer, world, "answer");
        ok = read_ok(r);
        result["technique"] = member_or_null(r, "technique");
    } else if (name == "mara_mail") {
        ok = run_mail_pull(world, chore_mail_pull);
    } else if (name == "learn") {
        ok = run_learn_pack(world, chore_learn_pack);
    } else if (name == "say") {
        // This pulse takes the text "grow" as well, so it does not go through call_pulse and the
        // check for an unset pulse is made here; an unset one counts as a failed chore.
        ok = pulses.say ? read_ok(pulses.say(world, "grow")) : false;
    } else if (name == "watch") {
        ok = read_ok(call_pulse(pulses.leave_house_doors, world, "watch"));
    } else if (name == "cache") {
        // Only counts entries: no pulse is called, and the chore is ok whatever the count, zero
        // included.
        result["entries"] = cache_count(world.tile_cache_dir());
        ok = true;
    } else if (name == "feed") {
        ok = read_ok(call_pulse(pulses.feed, world, "feed"));
    } else if (name == "compress") {
        ok = read_ok(call_pulse(pulses.compress, world, "compress"));
    } else if (name == "context") {
        ok = read_ok(call_pulse(pulses.context, world, "context"));
    } else if (name == "discern") {
        ok = read_ok(call_pulse(pulses.discern, world, "discern"));
    }
    return ok;
}

}  // namespace

std::uint64_t read_cursor(const World& world) {
    return read_bus_unsigned(world.bus_dir() / cursor_name).value_or(0);
}

json run_chore(const World& world, std::string_view name, const PhasePulses& pulses) {
    auto it = std::ranges::find(notes, name, &ChoreNote::name);
    if (it == notes.end()) return {{"ok", false}, {"chore", name}, {"error", "unknown chore"}};
    // Filled before the chore runs, so chore and note are still there when it runs out of memory;
    // ok is set only at the end and stays false in that case.
    json result = {{"chore", name}, {"note", it->note}};
    bool ok = false;
    try {
        ok = run_one(world, name, pulses, result);
    } catch (const std::bad_alloc&) {
        // One chore too large for the machine fails alone; the rotation still writes its files.
        result["error"] = out_of_memory(name)["error"];
    }
    result["ok"] = ok;
    return result;
}

json run_chore(const World& world, std::string_view name) {
    return run_chore(world, name, real_pulses());
}

json next(const World& world, const PhasePulses& pulses) {
    const ReportRow& row = report_rows::chore;
    begin_report_set(world, row);
    const std::uint64_t cursor = read_cursor(world);
    // With 12 stored, 12 % 11 = 1 picks "answer"; 13 is written back, and the result shows cursor
    // 1 and next_cursor 2. The file keeps the unreduced count, only the reported values are
    // reduced.
    const std::string_view name = ring[cursor % ring.size()];
    // Written before the chore runs, so a chore that hangs or fails still moves the ring on.
    // Unsigned arithmetic: the largest value wraps to 0 and the ring goes on.
    const std::uint64_t advanced = cursor + 1;
    (void)replace_report_file(world.bus_dir() / cursor_name, fmt::format("{}\n", advanced));

    json detail = run_chore(world, name, pulses);
    // Read before detail is moved into result below, after which it no longer holds the chore's
    // answer.
    const bool ok = read_ok(detail);

    (void)make_dirs(world.bus_dir());
    const std::string phase = version_phase(world, chore_version_phase);
    // One stamp for both text reports; ts in the JSON asks the clock again and can be later.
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
        {"say", fmt::format("chore · {} · {} · always grow · something to do", name,
                            ok ? "GREEN" : "RED")},
        {"ts", world.iso_ts()},
        {"version", version_text},
    };
    write_report_set(world, row, result, now, {{std::string(always_grow_file), grow}});
    return result;
}

json next(const World& world) { return next(world, real_pulses()); }

// Reads the counter without advancing it, so calling it does not change which chore comes next.
// The phase stays as version_phase gives it, while next turns it into a number.
json list(const World& world) {
    json chores = json::array();
    for (std::string_view name : ring) chores.push_back(name);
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
