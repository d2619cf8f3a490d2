#include "phases/tick.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "base/json_member.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/chore.hpp"
#include "phases/report.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::tick {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view law_text =
    "tick · one small-CPU river pass · feed learn discern brain compress context · cite disk";

// Milliseconds since `start`, unrounded.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double one_decimal(double ms) { return round_half_away(ms, 1); }

// A switch that is exactly `value`.
bool switch_is(const World& world, std::string_view name, std::string_view value) {
    auto text = world.env_text(name);
    return text && *text == value;
}

// The records of the pass, the summed time and the verdict as they build up.
class Pass {
  public:
    // A step that ran: its ok feeds the verdict when `counts`.
    json& ran(std::string_view step, bool ok, double ms, bool counts = true) {
        total_ms_ += ms;
        if (counts && !ok) green_ = false;
        steps_.push_back({{"step", step}, {"ok", ok}, {"ms", one_decimal(ms)}});
        return steps_.back();
    }
    json& skipped(std::string_view step) {
        steps_.push_back({{"step", step}, {"ok", true}, {"ms", 0}, {"skipped", true}});
        return steps_.back();
    }
    // A phase pulse, timed around its call.
    json run_phase(const World& world, std::string_view step, const PulseFn& pulse) {
        const auto start = Clock::now();
        Progress shown(fmt::format("tick · {}…", step));
        json result = call_pulse(pulse, world, step);
        ran(step, read_ok(result), ms_since(start));
        return result;
    }
    json& push(json record) {
        steps_.push_back(std::move(record));
        return steps_.back();
    }

    bool green() const { return green_; }
    double total_ms() const { return total_ms_; }
    json take_steps() { return std::move(steps_); }

  private:
    json steps_ = json::array();
    double total_ms_ = 0;
    bool green_ = true;
};

// The mail pull: our standard input (the script may ask), output dropped, in our process group
// so a Ctrl-C reaches it too, stopped alone at its limit. Pull is true when it exited 0 in time
// or when there is no script to run.
bool mail_pull(const World& world) {
    const fs::path script = sibling_script_under(world.home, "tarn_mara_mail.sh");
    if (!tarn::is_regular_file(script)) return true;
    SpawnOptions options;
    options.out = Stream::discard;
    options.err = Stream::discard;
    options.inherit_in = true;
    options.own_group = false;
    options.time_limit = world.limits.mail_pull;
    auto ran = world.run({"bash", script.string(), "pull"}, options);
    return ran && !ran->timed_out && ran->success();
}

// The act= line of the carry file: its first line that begins with "act=", the rest trimmed.
std::string act_of(std::string_view carry) {
    for (std::string_view line : split_lines(carry)) {
        if (line.starts_with("act=")) return std::string(trim_space(line.substr(4)));
    }
    return "";
}

std::string closed_need_text(const World& world, const std::string& cite, const std::string& act) {
    return NowReport("NEED", world.iso_ts())
        .line("need", "mail-act-carried")
        .line("status", "closed")
        .line("kind", "mail_act")
        .line("cite", cite)
        .line("act", act)
        .line("law", "tick carried digest act · need closed")
        .text();
}

bool holds_all(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (text.find(part) == std::string_view::npos) return false;
    }
    return true;
}

// Closes the need file when it says all of `parts`. It is tested again once the closed text is
// made (which takes a `date`), right before it is replaced, so a need that another process has
// rewritten meanwhile is left as it now stands.
void close_need_if(const World& world, std::initializer_list<std::string_view> parts,
                   const std::string& cite, const std::string& act) {
    const fs::path need = world.bus_dir() / "TARN_NEED_NOW.txt";
    auto says_it = [&] {
        auto text = read_bus_text(need);
        return text && holds_all(*text, parts);
    };
    if (!says_it()) return;
    const std::string closed = closed_need_text(world, cite, act);
    if (says_it()) (void)replace_report_file(need, closed);
}

// Packs the fat fixture for the learn step; false only when it is there and will not pack.
bool learn_pack(const World& world) {
    const fs::path fixture = world.project_root / "examples" / "fixtures" / "fat_7l.html";
    if (!tarn::is_regular_file(fixture)) return true;
    const fs::path tiles = world.bus_dir() / "tarn_compress" / "tick_fat.tiles";
    return pack_file(fixture.string(), tiles.string(), world.out).has_value();
}

}  // namespace

json pulse(const World& world, const PhasePulses& pulses) {
    static const ReportRow copies_row{
        "tick",
        BusDirRule::at_start,
        {ReportFile::last_json, ReportFile::releases_copy, ReportFile::mirror_copy}};
    static const ReportRow now_row{"tick", BusDirRule::at_start, {ReportFile::now_text}};
    begin_report_set(world, copies_row);
    const fs::path bus = world.bus_dir();
    Pass pass;

    // 1: the sibling's mail pull.
    if (switch_is(world, "TARN_TICK_MARA_MAIL", "0")) {
        pass.skipped("mara_mail");
    } else {
        const auto start = Clock::now();
        const bool pulled = mail_pull(world);
        pass.ran("mara_mail", true, ms_since(start), false)["pull"] = pulled;
    }

    // 2: what the mail carry asks for.
    std::string act;
    const fs::path carry_path = bus / "TARN_MAIL_CARRY.txt";
    const std::string cite = carry_path.string();
    if (auto carry = read_bus_text(carry_path); !carry) {
        pass.push({{"step", "mail_carry"}, {"ok", true}, {"skipped", true}});
    } else {
        act = act_of(*carry);
        pass.push({{"step", "mail_carry"}, {"ok", true}, {"act", act}, {"cite", utf8_lossy(cite)}});
        close_need_if(world, {"kind=mail_act", "status=open", "TARN_MAIL_CARRY"}, cite, act);
    }

    // 3 to 12.
    pass.run_phase(world, "feed", pulses.feed);

    if (switch_is(world, "TARN_TICK_LEARN", "1")) {
        const auto start = Clock::now();
        const bool packed = learn_pack(world);
        pass.ran("learn_lite", packed, ms_since(start));
    } else {
        pass.skipped("learn")["note"] = "set TARN_TICK_LEARN=1 for lite pack";
    }

    pass.run_phase(world, "discern", pulses.discern);
    pass.run_phase(world, "brain", pulses.brain);
    pass.run_phase(world, "compress", pulses.compress);
    pass.run_phase(world, "context", pulses.context);

    if (switch_is(world, "TARN_TICK_WATCH", "0")) {
        pass.skipped("watch")["note"] = "set TARN_TICK_WATCH=0 to skip";
    } else {
        pass.run_phase(world, "watch", pulses.leave_house_doors);
    }

    std::string chore_name = "-";
    if (switch_is(world, "TARN_TICK_CHORE", "0")) {
        pass.skipped("chore")["note"] = "TARN_TICK_CHORE=0";
    } else {
        const auto start = Clock::now();
        json done = chore::next(world, pulses);
        const json* name = find_member(done, "chore");
        chore_name = name != nullptr && name->is_string() ? name->get<std::string>() : "next";
        pass.ran("chore", read_ok(done), ms_since(start))["chore"] = chore_name;
    }

    if (switch_is(world, "TARN_TICK_CURIOUS", "0")) {
        pass.skipped("curious");
    } else {
        pass.run_phase(world, "curious", pulses.curious);
    }
    if (switch_is(world, "TARN_TICK_ANSWER", "0")) {
        pass.skipped("answer");
    } else {
        pass.run_phase(world, "answer", pulses.answer);
    }

    const bool green = pass.green();
    const std::string verdict = green ? "GREEN" : "RED";
    const double total = one_decimal(pass.total_ms());
    const std::string total_text = format_fixed(total, 0);
    json result = {
        {"agent", "tarn"},
        {"chore", chore_name},
        {"cpu", "small"},
        {"kind", "river_tick"},
        {"law", law_text},
        {"llm", false},
        {"ms", total},
        {"ok", green},
        {"phase", 36},
        {"say", fmt::format("tick · {} · {}ms · feed→…→curious→answer · always grow", verdict,
                            total_text)},
        {"steps", pass.take_steps()},
        {"ts", world.iso_ts()},
        {"version", "tarn-tick-0.1"},
    };
    write_report_set(world, copies_row, result, "");

    // A need still open that the carry's act answers, though it does not name the carry file.
    if (!act.empty()) close_need_if(world, {"kind=mail_act", "status=open"}, cite, act);

    write_report_set(world, now_row, result, NowText([&] {
                         return NowReport("TICK", world.iso_ts())
                             .line("verdict", verdict)
                             .line("phase", "37")
                             .line("exit", green ? "0" : "1")
                             .line("ms", total_text)
                             .line("chore", chore_name)
                             .line("mail_act", act.empty() ? "—" : act)
                             .line("cmd", "gototarn tick")
                             .line("law",
                                   "Mara form in Tarn · digest → act → carry · curious · keep "
                                   "building")
                             .text();
                     }));
    return result;
}

json pulse(const World& world) { return pulse(world, real_pulses()); }

}  // namespace tarn::tick
