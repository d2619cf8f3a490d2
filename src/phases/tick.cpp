#include "phases/tick.hpp"

#include <fmt/format.h>

#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "base/file_io.hpp"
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

using nlohmann::json;

namespace {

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
    StepRecord& ran(std::string_view step, bool ok, double ms, bool counts = true) {
        total_ms_ += ms;
        if (counts && !ok) green_ = false;
        return push({.step = std::string(step), .ok = ok, .ms = one_decimal(ms)});
    }
    StepRecord& skipped(std::string_view step) {
        return push({.step = std::string(step), .skipped = true});
    }
    // A phase pulse, timed around its call.
    void run_phase(const World& world, const Pulses& pulses, PhaseId id) {
        const std::string_view step = phase(id).name;
        const auto start = Clock::now();
        Progress shown(fmt::format("tick · {}…", step));
        const PhaseRun run = call_pulse(pulses, id, world);
        StepRecord& record = ran(step, run.ok, ms_since(start));
        if (run.out_of_memory) record.error = fmt::format("{}: out of memory", step);
        if (!run.ok) record.reason = run.reason;
    }
    StepRecord& push(StepRecord record) {
        steps_.push_back(std::move(record));
        return steps_.back();
    }

    bool green() const { return green_; }
    double total_ms() const { return total_ms_; }
    std::vector<StepRecord> take_steps() { return std::move(steps_); }

  private:
    std::vector<StepRecord> steps_;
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

// Whether a step's switch keeps it from running now.
bool switched_off(const World& world, const Step& step) {
    if (step.switch_name.empty()) return false;
    return step.opt_in ? !switch_is(world, step.switch_name, "1")
                       : switch_is(world, step.switch_name, "0");
}

// What the mail carry asks for: its first act= line, closing a need that names the carry.
// The file is read through, not kept.
void note_mail_carry(const World& world, Pass& pass, const fs::path& carry_path, std::string& act) {
    const std::string cite = carry_path.string();
    auto act_line = read_bus_line_after(carry_path, "act=");
    if (!act_line) {
        pass.push({.step = "mail_carry", .skipped = true, .timed = false});
        return;
    }
    act = std::string(trim_space(act_line->value_or("")));
    pass.push({.step = "mail_carry", .timed = false, .act = act, .cite = utf8_lossy(cite)});
    close_need_if(world, {"kind=mail_act", "status=open", "TARN_MAIL_CARRY"}, cite, act);
}

// Runs the chore the ring points at; its name, or "-" when the step is skipped.
std::string run_chore_step(const World& world, const Pulses& pulses, Pass& pass) {
    const auto start = Clock::now();
    std::optional<chore::Result> done;
    try {
        done = chore::next(world, pulses);
    } catch (const std::bad_alloc&) {
        done.reset();
    }
    const std::string name = done ? done->chore : "next";
    StepRecord& record = pass.ran("chore", done && done->ok, ms_since(start));
    record.chore = name;
    if (!done) {
        record.error = "chore: out of memory";
        record.reason = *record.error;
    } else if (!done->ok) {
        record.reason = reports::phase_reason(done->doc);
    }
    return name;
}

}  // namespace

void to_json(json& out, const StepRecord& r) {
    out = {{"step", r.step}, {"ok", r.ok}};
    // A skipped step's 0 is a whole number; a step that ran shows its tenths.
    if (r.timed) out["ms"] = r.skipped ? json(0) : json(r.ms);
    if (r.skipped) out["skipped"] = true;
    if (r.pull) out["pull"] = *r.pull;
    if (r.note) out["note"] = *r.note;
    if (r.error) out["error"] = *r.error;
    if (r.chore) out["chore"] = *r.chore;
    if (r.act) out["act"] = *r.act;
    if (r.cite) out["cite"] = *r.cite;
}

Result pulse(const World& world, const Pulses& pulses) {
    begin_report_set(world, report_rows::tick_copies);
    const fs::path carry_path = world.bus_dir() / "TARN_MAIL_CARRY.txt";
    Pass pass;
    std::string act;
    std::string chore_name = "-";

    for (const Step& step : order) {
        if (step.kind == StepKind::mail_carry) {
            note_mail_carry(world, pass, carry_path, act);
            continue;
        }
        if (switched_off(world, step)) {
            StepRecord& record = pass.skipped(step.name());
            if (!step.skip_note.empty()) record.note = std::string(step.skip_note);
            continue;
        }
        switch (step.kind) {
            case StepKind::mail_pull: {
                const auto start = Clock::now();
                const bool pulled = run_mail_pull(world, tick_mail_pull);
                pass.ran(step.name(), true, ms_since(start), false).pull = pulled;
                break;
            }
            case StepKind::learn_pack: {
                const auto start = Clock::now();
                bool packed = false;
                try {
                    packed = run_learn_pack(world, tick_learn_pack);
                } catch (const std::bad_alloc&) {
                    packed = false;
                }
                pass.ran(step.ran_name, packed, ms_since(start));
                break;
            }
            case StepKind::phase:
                pass.run_phase(world, pulses, step.phase);
                break;
            case StepKind::chore:
                chore_name = run_chore_step(world, pulses, pass);
                break;
            case StepKind::mail_carry:
                break;
        }
    }

    const bool green = pass.green();
    const std::string verdict = green ? "GREEN" : "RED";
    const double total = one_decimal(pass.total_ms());
    const std::string total_text = format_fixed(total, 0);
    std::vector<StepRecord> steps = pass.take_steps();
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
        {"steps", steps},
        {"ts", world.iso_ts()},
        {"version", "tarn-tick-0.1"},
    };
    write_report_set(world, report_rows::tick_copies, result, "");

    // A need still open that the carry's act answers, though it does not name the carry file.
    if (!act.empty()) {
        close_need_if(world, {"kind=mail_act", "status=open"}, carry_path.string(), act);
    }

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
    Result out;
    out.ok = green;
    out.ms = total;
    out.chore = std::move(chore_name);
    out.steps = std::move(steps);
    out.doc = std::move(result);
    return out;
}

Result pulse(const World& world) { return pulse(world, real_pulses()); }

reports::RunRecord run_record(const Result& result) {
    reports::RunRecord run{
        .command = "tick", .green = result.ok, .total_ms = result.ms, .chore = result.chore};
    for (const StepRecord& record : result.steps) {
        reports::StepResult step{.name = record.step,
                                 .ok = record.ok,
                                 .ms = record.skipped ? 0 : record.ms,
                                 .skipped = record.skipped};
        if (!step.ok) {
            step.fail_text = record.reason.empty()
                                 ? fmt::format("FAIL · {} reported ok false", step.name)
                                 : record.reason;
        }
        run.steps.push_back(std::move(step));
    }
    return run;
}

}  // namespace tarn::tick
