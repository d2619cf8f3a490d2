// prove (flow): every example, the gate pack, a native build, every phase as a child and a few
// in process, the sibling's files, the cache; one receipt and one verdict. No step stops the
// suite: a failure only turns the verdict RED.
#include <fmt/format.h>

#include <array>
#include <functional>

#include "base/build_config.hpp"
#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "cli/checks/checks.hpp"
#include "cli/checks/self_checks.hpp"
#include "cli/process_context.hpp"
#include "cli/program_commands.hpp"
#include "cli/reports/step_log.hpp"
#include "lang/parser.hpp"
#include "phases/answer.hpp"
#include "phases/bus.hpp"
#include "phases/chore.hpp"
#include "phases/curious.hpp"
#include "phases/report.hpp"
#include "phases/watch.hpp"
#include "run/compile.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::cli {

namespace {

using nlohmann::json;

// One example program: the label names it in the output and in the step log, the file is its path
// below the examples folder. Both are views, which is fine for the string literals used here.
struct SuiteRow {
    std::string_view label;
    std::string_view file;
};

// The size is written out and has to follow the rows. Too many rows do not compile, but too few
// leave empty rows at the end, and each of those would run as a step without a label or a file.
// The size is also the total shown in the progress text.
constexpr std::array<SuiteRow, 51> suite = {{
    {"hello", "hello.tn"},
    {"door_cb1", "door_cb1_tapme.tn"},
    {"fleet_tapme", "fleet_tapme.tn"},
    {"door_rolf", "door_rolf.tn"},
    {"door_wordmiser", "door_wordmiser.tn"},
    {"door_more", "door_more.tn"},
    {"door_brain", "door_brain.tn"},
    {"door_agent", "door_agent.tn"},
    {"door_own", "door_own.tn"},
    {"door_tarn_brain", "door_tarn_brain.tn"},
    {"door_email_disk", "door_email_disk.tn"},
    {"door_feed_challenge", "door_feed_challenge.tn"},
    {"door_compress", "door_compress.tn"},
    {"door_context", "door_context.tn"},
    {"door_tick", "door_tick.tn"},
    {"door_say", "door_say.tn"},
    {"door_watch", "door_watch.tn"},
    {"door_grow", "door_grow.tn"},
    {"door_mail", "door_mail.tn"},
    {"door_curious", "door_curious.tn"},
    {"door_answer", "door_answer.tn"},
    {"door_digest_act", "door_digest_act.tn"},
    {"door_mara", "door_mara.tn"},
    {"mara_form", "mara/MARA.tn"},
    {"door_goliath", "door_goliath.tn"},
    {"goliath_form", "goliath/GOLIATH.tn"},
    {"selfhost_s0", "selfhost_s0.tn"},
    {"selfhost_on_fail", "selfhost_on_fail.tn"},
    {"s4_lang_mirror", "s4_lang_mirror.tn"},
    {"s4_story", "s4_selfhost_story.tn"},
    {"s9_story", "s9_selfhost_story.tn"},
    {"s10_story", "s10_lex_rules_story.tn"},
    {"s11_story", "s11_effects_story.tn"},
    {"s12_story", "s12_buddy_story.tn"},
    {"s13_story", "s13_memory_story.tn"},
    {"s14_story", "s14_learn_story.tn"},
    {"river_pure", "river_pure.tn"},
    {"river_flow", "river_flow.tn"},
    {"door_walk", "door_walk.tn"},
    {"door_house", "door_house.tn"},
    {"door_tile", "door_tile.tn"},
    {"s8_tile_story", "s8_tile_story.tn"},
    {"tile_pack", "tile_pack.tn"},
    {"tile_carry", "tile_carry.tn"},
    {"tile_fat", "tile_fat.tn"},
    {"lex_suite", "lex/LEX.tn"},
    {"lex_rules", "lex/rules/RULES.tn"},
    {"effects", "effects/EFFECTS.tn"},
    {"buddy", "buddy/BUDDY.tn"},
    {"memory", "memory/MEMORY.tn"},
    {"learn", "learn/LEARN.tn"},
}};

// One phase run as a child of this same program. args holds the words after the program name and
// must not be empty, because child_step and the progress text both read args.front().
struct ChildRow {
    std::string_view label;
    std::vector<std::string> args;
};

// Built on the first call and kept for the life of the process, so the reference stays valid. The
// labels carry the full printed form, from which step_name cuts the log's name.
const std::vector<ChildRow>& child_rows() {
    static const std::vector<ChildRow> rows = {
        {"prove · tile doctor · ", {"tile", "doctor"}},
        {"prove · learn · ", {"learn"}},
        {"prove · brain · ", {"brain", "pulse"}},
        {"prove · discern · ", {"discern", "pulse"}},
        {"prove · feed · ", {"feed", "pulse"}},
        {"prove · context · ", {"context", "pulse"}},
        {"prove · compress · ", {"compress", "pulse"}},
        {"prove · tick · ", {"tick", "pulse"}},
        {"prove · say · ", {"say", "phase"}},
    };
    return rows;
}

// Compiles hello.tn to a native program, runs it and looks for its greeting. Each stage returns
// false on its own failure, so a later one can rely on the value before it: the program is
// dereferenced only after a good parse, the executable run only after a good build.
bool buddy_hello() {
    out("prove · buddy hello · ");
    const Context ctx = process_context();
    auto program =
        parse_discarding(text_or_empty(example_under(ctx.project_root, "hello.tn").string()));
    if (!program) {
        outf("FAIL parse {}\n", program.error());
        return false;
    }
    // The build result stays in scope until the function returns, which keeps its folder locked
    // while the executable runs.
    auto built = compile_program(ctx, *program, "hello", ctx.compile_out_dir());
    if (!built) {
        outf("FAIL {}\n", built.error());
        return false;
    }
    auto ran = run_built_hello(built->exe.string());
    if (!ran) {
        outf("FAIL {}\n", ran.error());
        return false;
    }
    if (greets(*ran)) {
        out("OK\n");
        return true;
    }
    outf("FAIL exit {}\n", ran->status_or_one());
    return false;
}

// Three outcomes are told apart in order: the child could not be run, it ran out of time, or it
// ended by itself. Only the last is judged by its exit status.
bool child_step(const ChildRow& row) {
    out(row.label);
    auto ran = run_self(row.args);
    if (!ran) {
        outf("FAIL {}\n", ran.error());
        return false;
    }
    if (ran->timed_out) {
        // run_self is called without a limit and so uses its default, while the message names
        // phase_child_limit. The two have to agree for the printed seconds to be true.
        outf("FAIL {}\n", timed_out_text(phase_child_limit));
        return false;
    }
    if (ran->success()) {
        out("OK\n");
        return true;
    }
    out("FAIL\n");
    // learn prints its verdict on stdout, which was captured, so a failed learn shows that text as
    // well as its stderr.
    if (row.args.front() == "learn") err(ran->out);
    err(ran->err);
    return false;
}

// An in-process step passes when its pulse was ok; `detail` is the text after "OK".
bool in_process_step(std::string_view label, bool ok, std::string_view detail = "") {
    out(label);
    if (!ok) {
        out("FAIL\n");
        return false;
    }
    outf("OK{}\n", detail);
    return true;
}

// The phases called directly rather than as children, all on the same world. Each result is folded
// in with &=, which evaluates its right side even when passed is already false, so a failed watch
// still lets chore, curious and answer run.
bool in_process_steps(const World& world, StepLog& log) {
    bool passed = true;
    passed &= log.step("watch", [&] {
        return in_process_step("prove · watch · ", watch::leave_house_doors(world).ok);
    });
    passed &= log.step("chore", [&] {
        const chore::Result r = chore::next(world);
        // The joined text is a temporary that lives until the call ends, long enough for the
        // string_view parameter. in_process_step must not keep the view.
        return in_process_step("prove · chore · ", r.ok, " · " + r.chore);
    });
    passed &= log.step("curious", [&] {
        const curious::Result r = curious::pulse(world);
        return in_process_step("prove · curious · ", r.ok, fmt::format(" · n={}", r.n));
    });
    passed &= log.step("answer", [&] {
        const answer::Result r = answer::pulse(world);
        return in_process_step("prove · answer · ", r.ok, " · " + r.technique);
    });
    return passed;
}

// The step lines of the sibling checks, kept apart from printing so that each case can be
// checked on its own.
}  // namespace

// Both files have to be there before the release is read, and the FAIL text tells which one is
// missing, as in "FAIL · tn=true json=false".
StepLine mara_form_line(const fs::path& project) {
    const fs::path tn = project / "examples" / "mara" / "MARA.tn";
    const fs::path release = project / "releases" / "mara.json";
    const bool tn_there = tarn::is_regular_file(tn);
    const bool json_there = tarn::is_regular_file(release);
    if (!tn_there || !json_there) {
        return {false, fmt::format("FAIL · tn={} json={}", tn_there, json_there)};
    }
    const std::string text = read_bus_text(release).value_or("");
    // A plain text search, not a JSON parse: the agent member must be written with exactly one
    // space after its colon, so a release reformatted without that space fails. A release that
    // cannot be read counts as empty text and fails here too.
    if (text.find("\"agent\": \"mara\"") == std::string::npos ||
        text.find("mind_form") == std::string::npos) {
        return {false, "FAIL · mara.json missing mind_form"};
    }
    std::error_code ec;
    // FORM.txt is optional: it adds to the OK text and does not change the verdict. With the error
    // code passed in, a lookup that fails counts as absent instead of throwing.
    const bool form = fs::exists(project / "examples" / "mara" / "FORM.txt", ec);
    return {true, fmt::format("OK · MARA.tn · mara.json{}", form ? " · FORM.txt" : "")};
}

// The verdict rests on the three files being there. What the digest says only fills the text after
// OK, so a digest without an act still passes.
StepLine digest_act_line(const fs::path& bus) {
    std::error_code ec;
    const bool digest = fs::exists(bus / "TARN_MAIL_DIGEST_NOW.txt", ec);
    const bool carry = fs::exists(bus / "TARN_MAIL_CARRY.txt", ec);
    const bool act = fs::exists(bus / "TARN_MAIL_ACT_NOW.txt", ec);
    if (!digest || !carry || !act) {
        return {false, fmt::format("FAIL · digest={} carry={} act={}", digest, carry, act)};
    }
    std::string found = "act?";
    if (const std::optional<std::string> text = read_bus_text(bus / "TARN_MAIL_DIGEST_NOW.txt")) {
        // The first line that begins with "act=" wins, and the four characters of that prefix are
        // cut off: "act= reply" gives "OK · reply". Without such a line the text stays "act?". The
        // value is copied into found because the lines are views into text, which ends with this
        // block.
        for (std::string_view line : split_lines(*text)) {
            if (!line.starts_with("act=")) continue;
            found = std::string(trim_space(line.substr(4)));
            break;
        }
    }
    return {true, fmt::format("OK · {}", found)};
}

// Builds the text from its arguments alone, so the same values give the same receipt. verdict and
// exit both come from green and match the status that prove_command reports: GREEN with 0, RED
// with 1.
std::string receipt_text(std::string_view stamp, bool green, std::string_view phase,
                         std::string_view box) {
    return NowReport("PROVE", stamp)
        .line("verdict", green ? "GREEN" : "RED")
        .line("exit", green ? "0" : "1")
        .line("phase", phase)
        .line("cmd", "gototarn prove")
        .line("box", box)
        .line("law", "email is disk · prove GREEN/RED only · cite or lose")
        .text();
}

namespace {

bool print_step(std::string_view label, const StepLine& line) {
    outf("{}{}\n", label, line.text);
    return line.passed;
}

bool tile_cache_step() {
    out("prove · tile cache · ");
    const Context ctx = process_context();
    (void)cache_clear(ctx.tile_cache_dir());
    const std::string fixture =
        example_under(ctx.project_root, "fixtures/hello_tile.html").string();
    // The same input is packed to two outputs after the clear, so only the first pack should have
    // to do the work. Both run before either is checked.
    auto first = pack_file(ctx, fixture, "out/tile_s2/cache_prove.tiles");
    auto second = pack_file(ctx, fixture, "out/tile_s2/cache_prove2.tiles");
    if (!first || !second) {
        // The first error wins when both failed. second.error() is read only when the first pack
        // succeeded, since asking a result that holds a value for its error is undefined.
        outf("FAIL {}\n", !first ? first.error() : second.error());
        return false;
    }
    if (first->hit || !second->hit) {
        outf("FAIL · hit1={} hit2={} hash={}\n", first->hit, second->hit, first->key);
        return false;
    }
    outf("OK · MISS→HIT · hash={}\n", first->key);
    return true;
}

// Runs after the last step, so green is final. A folder or file that cannot be written is ignored:
// the receipt has no say in the verdict.
void write_receipt(const World& world, bool green) {
    const fs::path bus = world.bus_dir();
    (void)make_dirs(bus);
    (void)replace_file(bus / "TARN_PROVE_NOW.txt",
                       receipt_text(date_iseconds(), green,
                                    version_phase(world, chore_version_phase), box_label()));
}

// "prove · tile doctor · " names the step "tile doctor".
std::string step_name(std::string_view label) {
    // The lengths are in bytes, and the middle dot takes two in UTF-8: head is 9 bytes and tail 4,
    // which is what size() returns and what the view removes. A label without one of them keeps
    // that end as it is.
    constexpr std::string_view head = "prove · ", tail = " · ";
    if (label.starts_with(head)) label.remove_prefix(head.size());
    if (label.ends_with(tail)) label.remove_suffix(tail.size());
    return std::string(label);
}

}  // namespace

int prove_command(std::span<const std::string>) {
    StepLog log("prove");
    out("prove · Phase 37 · Mara form · magnum opus\n");
    out(version_text());
    bool green = true;
    Progress progress("prove · examples…");
    // done is shown before it is raised, so the text counts finished examples: it starts at 0/51
    // and reads 50/51 while the last one runs.
    for (std::size_t done = 0; const SuiteRow& row : suite) {
        progress.update(fmt::format("prove · {}/{} examples…", done++, suite.size()));
        // &= has no short circuit, unlike &&, so an example still runs after an earlier one
        // failed, and green stays false once it is false. The steps below rely on the same thing.
        green &=
            log.step(std::string(row.label), [&] { return run_tn_named(row.label, row.file); });
    }

    progress.update("prove · gate pack…");
    green &= log.step("gates", [] {
        // run_gate_pack ends its own first line and prints nothing more when it passes, so the OK
        // lands on a line by itself.
        out("prove · gates · ");
        if (!run_gate_pack()) return false;
        out("OK\n");
        return true;
    });
    progress.update("prove · native build…");
    green &= log.step("buddy hello", buddy_hello);
    for (const ChildRow& row : child_rows()) {
        progress.update(fmt::format("prove · {}…", row.args.front()));
        green &= log.step(step_name(row.label), [&] { return child_step(row); });
    }
    progress.update("prove · watch, chore, curious, answer, sibling files, tile cache…");

    const World world = process_world();
    green &= in_process_steps(world, log);
    green &= log.step("mara_form", [&] {
        return print_step("prove · mara_form · ", mara_form_line(world.project_root));
    });
    green &= log.step("digest_act", [&] {
        return print_step("prove · digest_act · ", digest_act_line(world.bus_dir()));
    });
    green &= log.step("tile cache", tile_cache_step);
    write_receipt(world, green);
    if (!green) {
        out("prove · RED\n");
        return reported(log, 1);
    }
    out("prove · GREEN · Phase 37 · Mara form · magnum opus\n");
    return reported(log, 0);
}

}  // namespace tarn::cli
