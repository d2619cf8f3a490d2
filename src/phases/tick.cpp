#include "phases/tick.hpp"

#include <fmt/format.h>

#include <chrono>
#include <new>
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
#include "phases/household.hpp"
#include "phases/report.hpp"
#include "phases/reports/step_reason.hpp"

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
    explicit Pass(StepReasons* reasons) : reasons_(reasons) {}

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
        json& record = ran(step, read_ok(result), ms_since(start));
        if (const json* error = out_of_memory_error(result)) record["error"] = *error;
        note(step, result);
        return result;
    }
    void note(std::string_view step, const json& result) {
        if (reasons_ != nullptr && !read_ok(result))
            reasons_->insert_or_assign(std::string(step), reports::phase_reason(result));
    }
    json& push(json record) {
        steps_.push_back(std::move(record));
        return steps_.back();
    }

    bool green() const { return green_; }
    double total_ms() const { return total_ms_; }
    json take_steps() { return std::move(steps_); }

  private:
    StepReasons* reasons_;
    json steps_ = json::array();
    double total_ms_ = 0;
    bool green_ = true;
};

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

// Closes the need file when it says all of `parts`. It is tested again once the closed text is
// made (which takes a `date`), right before it is replaced, so a need that another process has
// rewritten meanwhile is left as it now stands.
void close_need_if(const World& world, std::initializer_list<std::string_view> parts,
                   const std::string& cite, const std::string& act) {
    const fs::path need = world.bus_dir() / "TARN_NEED_NOW.txt";
    auto says_it = [&] { return bus_text_holds_all(need, parts); };
    if (!says_it()) return;
    const std::string closed = closed_need_text(world, cite, act);
    if (says_it()) (void)replace_report_file(need, closed);
}

// In the pass, a missing mail script is no failure and the pull may ask on our standard input;
// the learn pack writes into the compress folder the pass has made by then.
constexpr MailPullRules tick_mail_pull{.missing_script_passes = true, .reads_our_input = true};
constexpr LearnPackRules tick_learn_pack{.tiles_name = "tick_fat.tiles", .makes_folder = false};

}  // namespace

json pulse(const World& world, const PhasePulses& pulses) { return pulse(world, pulses, nullptr); }

json pulse(const World& world, const PhasePulses& pulses, StepReasons* reasons) {
    begin_report_set(world, report_rows::tick_copies);
    const fs::path bus = world.bus_dir();
    Pass pass(reasons);

    // 1: the sibling's mail pull.
    if (switch_is(world, "TARN_TICK_MARA_MAIL", "0")) {
        pass.skipped("mara_mail");
    } else {
        const auto start = Clock::now();
        const bool pulled = run_mail_pull(world, tick_mail_pull);
        pass.ran("mara_mail", true, ms_since(start), false)["pull"] = pulled;
    }

    // 2: what the mail carry asks for.
    std::string act;
    const fs::path carry_path = bus / "TARN_MAIL_CARRY.txt";
    const std::string cite = carry_path.string();
    // Of the carry only its first act= line is wanted: the file is read through, not kept.
    if (auto act_line = read_bus_line_after(carry_path, "act="); !act_line) {
        pass.push({{"step", "mail_carry"}, {"ok", true}, {"skipped", true}});
    } else {
        act = std::string(trim_space(act_line->value_or("")));
        pass.push({{"step", "mail_carry"}, {"ok", true}, {"act", act}, {"cite", utf8_lossy(cite)}});
        close_need_if(world, {"kind=mail_act", "status=open", "TARN_MAIL_CARRY"}, cite, act);
    }

    // 3 to 12.
    pass.run_phase(world, "feed", pulses.feed);

    if (switch_is(world, "TARN_TICK_LEARN", "1")) {
        const auto start = Clock::now();
        bool packed = false;
        try {
            packed = run_learn_pack(world, tick_learn_pack);
        } catch (const std::bad_alloc&) {
            packed = false;
        }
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
        json done;
        try {
            done = chore::next(world, pulses);
        } catch (const std::bad_alloc&) {
            done = out_of_memory("chore");
        }
        const json* name = find_member(done, "chore");
        chore_name = name != nullptr && name->is_string() ? name->get<std::string>() : "next";
        json& record = pass.ran("chore", read_ok(done), ms_since(start));
        record["chore"] = chore_name;
        if (const json* error = out_of_memory_error(done)) record["error"] = *error;
        pass.note("chore", done);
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
    write_report_set(world, report_rows::tick_copies, result, "");

    // A need still open that the carry's act answers, though it does not name the carry file.
    if (!act.empty()) close_need_if(world, {"kind=mail_act", "status=open"}, cite, act);

    write_report_set(world, report_rows::tick_now, result, NowText([&] {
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
