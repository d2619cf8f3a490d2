// doctor: the toolchain walked step by step on the example programs, and gates: the gate pack.
#include <fmt/format.h>

#include <functional>

#include "base/console.hpp"
#include "base/paths.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "cli/checks/checks.hpp"
#include "cli/checks/self_checks.hpp"
#include "cli/process_context.hpp"
#include "cli/program_commands.hpp"
#include "cli/reports/step_log.hpp"
#include "lang/parser.hpp"
#include "run/compile.hpp"
#include "run/interp.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::cli {

namespace {

// Steps 2 to 6 gather their failures here and decide together after the native build.
struct Doctor {
    // Set by any gathered failure and not cleared by the steps, so one early FAIL still turns the
    // doctor RED after the native build.
    bool failed = false;
    bool step_failed = false;  // the step under way, for its report

    // Finishes the line a step began: the label was printed without a newline, and this adds the
    // FAIL text and the line's end. Both flags are set because they live for different spans,
    // step_failed for one step and failed for the whole gathered part.
    void fail(std::string_view line) {
        outf("{}\n", line);
        failed = true;
        step_failed = true;
    }
};

// One gathered step, reported as failed when it added to the failures.
void gathered(StepLog& log, Doctor& doctor, std::string name, const std::function<void()>& run) {
    // The flag is cleared before the step runs, or a failure in an earlier step would be logged
    // against this one too. failed is left alone, since the decision after the native build
    // depends on it.
    log.begin(std::move(name));
    doctor.step_failed = false;
    run();
    log.end(!doctor.step_failed);
}

// An unreadable file reaches the parser as empty text, so a caller sees only what the parser makes
// of that and no separate read error.
std::expected<Program, std::string> parse_example(std::string_view file) {
    return parse_discarding(text_or_empty(example_under(project_root(), file).string()));
}

void parse_hello(Doctor& doctor) {
    out("doctor · parse hello · ");
    if (auto program = parse_example("hello.tn"); !program) {
        doctor.fail(fmt::format("FAIL {}", program.error()));
    } else {
        out("OK\n");
    }
}

// Runs a parsed program as one doctor step; a failure is gathered.
void run_step(Doctor& doctor, const Program& program) {
    // The error is tested before the result is dereferenced, and a program that ran but returned
    // non-zero also counts as a failure: a result of 3 prints "FAIL exit 3".
    auto result = run(program, process_context());
    if (!result) return doctor.fail(fmt::format("FAIL {}", result.error()));
    if (*result != 0) return doctor.fail(fmt::format("FAIL exit {}", *result));
    out("OK\n");
}

// The native hello: built, run, and its greeting looked for (case matters).
void check_native_hello(Doctor& doctor, const std::filesystem::path& exe) {
    auto ran = run_built_hello(exe.string());
    if (!ran) return doctor.fail(fmt::format("FAIL run {}", ran.error()));
    // The greeting is tested first because it already implies a successful exit. What remains
    // splits in two: a successful exit without the greeting shows the quoted output, and anything
    // else shows the status.
    if (greets(*ran)) return (void)out("OK\n");
    if (ran->success()) {
        return doctor.fail(
            fmt::format("FAIL bad stdout {}", debug_quote_text(utf8_lossy(ran->out))));
    }
    doctor.fail(fmt::format("FAIL exit {}", ran->status_or_one()));
}

// Returns 1 so that a caller can print its last line and end the doctor in one statement. It
// prints a whole line, either the rest of a step's label or a verdict of its own.
int red(std::string_view line) {
    outf("{}\n", line);
    return 1;
}

// Steps 7 to 10 decide at once: each returns a status when the doctor ends there.
std::optional<int> discern_child() {
    out("doctor · phase18 discern · ");
    auto ran = run_self({"discern", "pulse"});
    if (!ran) return red(fmt::format("FAIL {}", ran.error()));
    if (ran->timed_out) return red(fmt::format("FAIL {}", timed_out_text(phase_child_limit)));
    if (ran->success()) {
        out("OK\n");
        return std::nullopt;
    }
    // The child's own stderr is passed on between the FAIL and the verdict, so its reason can be
    // read where the step failed. An empty optional would have meant that the doctor goes on.
    out("FAIL\n");
    err(ran->err);
    return red("doctor · RED · Phase 18 discern");
}

// Packs one fixture twice after clearing the cache. The first pack has to miss and fill the cache,
// the second has to hit; the two output paths differ while the input stays the same. If the clear
// fails its result is ignored, but an entry left behind makes the first pack hit, and the step
// then fails with hit1=true.
std::optional<int> cache_miss_then_hit() {
    out("doctor · phase19 cache · ");
    const Context ctx = process_context();
    (void)cache_clear(ctx.tile_cache_dir());
    const std::string fixture =
        example_under(ctx.project_root, "fixtures/hello_tile.html").string();
    auto first = pack_file(ctx, fixture, "out/tile_s2/cache_doc.tiles");
    if (!first) return red(fmt::format("FAIL {}", first.error()));
    auto second = pack_file(ctx, fixture, "out/tile_s2/cache_doc2.tiles");
    if (!second) return red(fmt::format("FAIL {}", second.error()));
    if (!first->hit && second->hit) {
        out("OK · MISS→HIT\n");
        out("doctor · GREEN · Phase 19 CACHE+ · always grow\n");
        return std::nullopt;
    }
    return red(fmt::format("FAIL · hit1={} hit2={}", first->hit, second->hit));
}

int doctor_steps(StepLog& log) {
    Progress progress("doctor · examples…");
    outf("doctor · version · {}", version_text());
    Doctor doctor;
    gathered(log, doctor, "parse hello", [&] { parse_hello(doctor); });

    log.begin("run hello");
    out("doctor · run hello · ");
    // Parsed again and kept, because the native build below compiles this same program. A parse
    // error therefore ends the doctor here with status 1, even though the parse step before it
    // only gathered the same failure.
    auto hello = parse_example("hello.tn");
    if (!hello) return red(fmt::format("FAIL {}", hello.error()));
    doctor.step_failed = false;
    run_step(doctor, *hello);
    log.end(!doctor.step_failed);

    log.begin("check doors");
    out("doctor · check doors · ");
    auto doors = parse_example("door_cb1_tapme.tn");
    if (!doors) return red(fmt::format("FAIL {}", doors.error()));
    doctor.step_failed = false;
    run_step(doctor, *doors);
    log.end(!doctor.step_failed);

    gathered(log, doctor, "selfhost_s0", [&] {
        out("doctor · selfhost_s0 · ");
        // Nothing later needs this program, so a parse error is only gathered, unlike those of
        // hello and the doors, and the native build still runs.
        if (auto selfhost = parse_example("selfhost_s0.tn"); !selfhost) {
            doctor.fail(fmt::format("FAIL {}", selfhost.error()));
        } else {
            run_step(doctor, *selfhost);
        }
    });

    log.begin("buddy hello");
    out("doctor · buddy hello · ");
    {
        // The build's folder stays locked while it lives: only for the run of hello.
        const Context ctx = process_context();
        auto built = compile_program(ctx, *hello, "hello", ctx.compile_out_dir());
        if (!built) {
            outf("FAIL {}\n", built.error());
            return red("doctor · RED");
        }
        doctor.step_failed = false;
        check_native_hello(doctor, built->exe);
    }
    log.end(!doctor.step_failed);
    // The gathered steps are settled here, before the gate pack and the child process start. From
    // this point on, the first failure returns.
    if (doctor.failed) return red("doctor · RED");

    progress.update("doctor · gate pack, discern, cache, email door…");
    log.begin("phase17 brain");
    out("doctor · phase17 brain · ");
    if (!run_gate_pack()) return red("doctor · RED · Phase 17 gates");
    log.end(true);
    log.begin("phase18 discern");
    if (auto status = discern_child()) return *status;
    log.end(true);
    log.begin("phase19 cache");
    if (auto status = cache_miss_then_hit()) return *status;
    log.end(true);

    log.begin("phase20 email");
    out("doctor · phase20 email · ");
    // run_tn_named prints its own "prove · " label, so a good run reads "doctor · phase20 email ·
    // prove · door_email · OK".
    if (!run_tn_named("door_email", "door_email_disk.tn"))
        return red("doctor · RED · Phase 20 email door");
    log.end(true);
    out("doctor · GREEN · Phase 20 EMAIL+ · Tilda idle\n");
    return 0;
}

}  // namespace

int doctor_command(std::span<const std::string>) {
    StepLog log("doctor");
    // doctor_steps runs as an argument, so all its steps are in the log before reported receives
    // the log and the status.
    return reported(log, doctor_steps(log));
}

int gates_command(std::span<const std::string>) {
    StepLog log("gates");
    if (!log.step("gate pack", run_gate_pack)) return reported(log, red("gates · RED"));
    out("gates · GREEN · Phase 20 · river · email door\n");
    return reported(log, 0);
}

}  // namespace tarn::cli
