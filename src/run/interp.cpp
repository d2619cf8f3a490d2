#include "run/interp.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/overloaded.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "lang/parser.hpp"
#include "lang/program_file.hpp"
#include "run/compile.hpp"
#include "run/gate_paths.hpp"
#include "run/native_run.hpp"
#include "run/nul_paths.hpp"
#include "run/probe.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {

namespace {

// A gate file that names itself, or a loop of gates, must end: nested gate runs beyond this
// depth fail the gate step instead of recursing without bound.
constexpr int max_gate_depth = 64;

// What one step did: nothing that ends the run (no value), an exit code, or a failure.
using StepResult = std::expected<std::optional<std::int64_t>, std::string>;

const StepResult next_step{std::nullopt};

StepResult fail(std::string message) { return std::unexpected(std::move(message)); }

// A program file named by a gate, parse, refuse or compile step, read and resolved.
struct GateFile {
    fs::path path;
    std::string text;
};

class Runner {
  public:
    Runner(const Program& program, const Context& ctx, int gate_depth)
        : ctx_(ctx), out_(ctx.out), gate_depth_(gate_depth) {
        // A later probe of the same name replaces an earlier one.
        for (const auto& probe : program.probes) probes_[probe.name] = &probe;
    }

    RunResult exec_main_steps(MainSteps steps, std::optional<std::string_view> reason);

  private:
    std::expected<void, std::string> run_probe(std::string_view name);
    StepResult exec_step(const MainStep& step, std::optional<std::string_view> reason);

    StepResult gate(const MainStep::Gate& s);
    StepResult parse_step(const MainStep::Parse& s);
    StepResult refuse(const MainStep::Refuse& s);
    StepResult compile(const MainStep::Compile& s);
    StepResult write(const MainStep::Write& s);

    std::expected<GateFile, std::string> open_gate_file(std::string_view verb,
                                                        std::string_view step_path);

    template <typename... Args>
    void show(fmt::format_string<Args...> f, Args&&... args) {
        out_(fmt::format(f, std::forward<Args>(args)...));
    }

    std::unordered_map<std::string_view, const ProbeDef*> probes_;
    const Context& ctx_;
    const OutputSink& out_;
    int gate_depth_;
};

RunResult run_nested(const Program& program, const Context& ctx, int gate_depth) {
    Runner runner(program, ctx, gate_depth);
    return runner.exec_main_steps(program.main.steps, std::nullopt);
}

// Prints "{verb} · {shown name} · " and reads the file the step names.
std::expected<GateFile, std::string> Runner::open_gate_file(std::string_view verb,
                                                            std::string_view step_path) {
    fs::path path = resolve_gate_path(ctx_.project_root, step_path);
    show("{} · {} · ", verb, shown_name(path, step_path));
    auto text = read_text_file(path, max_program_file_len);
    if (!text)
        return std::unexpected(fmt::format("{} read {}: {}", verb, path.string(), text.error()));
    return GateFile{std::move(path), std::move(*text)};
}

// The name under which a compile step builds its program: "p12_" and the file stem.
std::string compile_name(const fs::path& path) {
    std::string stem = path.stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "buddy";
    return "p12_" + stem;
}

// A caught failure hands the rest of the step list to its on fail block, so the block takes
// the list's place in this loop instead of nesting a call: blocks nested 256 deep inside each
// of 64 nested gates would otherwise need a stack frame per block level.
RunResult Runner::exec_main_steps(MainSteps main_steps, std::optional<std::string_view> reason) {
    const MainSteps* steps = &main_steps;
    std::string caught;  // the failure message a reason block prints
    std::size_t i = 0;
    while (i < steps->size()) {
        const MainStep& step = (*steps)[i++];
        if (const auto* run_step = std::get_if<MainStep::Run>(&step.v)) {
            auto ok = run_probe(run_step->name);
            if (ok) continue;
            // Only a failing run is caught, and only by an on fail block right after it.
            const auto* block =
                i < steps->size() ? std::get_if<MainStep::OnFail>(&(*steps)[i].v) : nullptr;
            if (block == nullptr) return std::unexpected(std::move(ok.error()));
            reason.reset();
            if (block->reason) {
                caught = std::move(ok.error());
                reason = caught;
            }
            steps = &block->steps;
            i = 0;
            continue;
        }
        auto result = exec_step(step, reason);
        if (!result) return std::unexpected(std::move(result.error()));
        if (*result) return **result;
    }
    return 0;
}

std::expected<void, std::string> Runner::run_probe(std::string_view name) {
    auto it = probes_.find(name);
    if (it == probes_.end()) return std::unexpected(fmt::format("unknown probe {}", name));
    return eval_probe(*it->second, ctx_.http.get);
}

StepResult Runner::exec_step(const MainStep& step, std::optional<std::string_view> reason) {
    if (auto refused = nul_path_failure(step)) return fail(std::move(*refused));
    return std::visit(
        Overloaded{
            [](const MainStep::Run&) { return next_step; },     // handled by the caller
            [](const MainStep::OnFail&) { return next_step; },  // reached in order: skipped
            [&](const MainStep::Print& s) {
                out_(s.is_reason() ? fmt::format("{}\n", reason.value_or("(no reason)"))
                                   : fmt::format("{}\n", *s.text));
                return next_step;
            },
            [](const MainStep::Exit& s) { return StepResult{s.code}; },
            [&](const MainStep::Pack& s) {
                auto stats = pack_file(ctx_, s.from, s.to);
                return stats ? next_step : fail(stats.error());
            },
            [&](const MainStep::Unpack& s) {
                auto ok = unpack_file(ctx_, s.from, s.to);
                return ok ? next_step : fail(ok.error());
            },
            [&](const MainStep::Same& s) {
                auto ok = same_file(ctx_, s.left, s.right);
                return ok ? next_step : fail(ok.error());
            },
            [&](const MainStep::Gate& s) { return gate(s); },
            [&](const MainStep::Parse& s) { return parse_step(s); },
            [&](const MainStep::Refuse& s) { return refuse(s); },
            [&](const MainStep::Compile& s) { return compile(s); },
            [&](const MainStep::Write& s) { return write(s); },
        },
        step.v);
}

StepResult Runner::gate(const MainStep::Gate& s) {
    auto file = open_gate_file("gate", s.path);
    if (!file) return fail(file.error());
    auto program = parse(file->text);
    if (!program) return fail(fmt::format("gate parse {}: {}", s.path, program.error()));
    if (gate_depth_ >= max_gate_depth) return fail(fmt::format("gate {}: too deep", s.path));
    // A gate runs as a program of its own, in the same context.
    auto result = run_nested(*program, ctx_, gate_depth_ + 1);
    if (!result) return fail(std::move(result.error()));
    if (*result != 0) return fail(fmt::format("gate {} exit {}", s.path, *result));
    out_("OK\n");
    return next_step;
}

StepResult Runner::parse_step(const MainStep::Parse& s) {
    auto file = open_gate_file("parse", s.path);
    if (!file) return fail(file.error());
    auto program = parse(file->text);
    if (!program) return fail(fmt::format("parse {}: {}", s.path, program.error()));
    out_("OK\n");
    return next_step;
}

StepResult Runner::refuse(const MainStep::Refuse& s) {
    auto file = open_gate_file("refuse", s.path);
    if (!file) return fail(file.error());
    if (parse(file->text))
        return fail(fmt::format("refuse {}: expected parse fail · got OK", s.path));
    out_("OK · lex refused\n");
    return next_step;
}

StepResult Runner::compile(const MainStep::Compile& s) {
    auto file = open_gate_file("compile", s.path);
    if (!file) return fail(file.error());
    auto program = parse(file->text);
    if (!program) return fail(fmt::format("compile parse {}: {}", s.path, program.error()));
    auto built = compile_program(ctx_, *program, compile_name(file->path), ctx_.compile_out_dir());
    if (!built) return fail(fmt::format("compile buddy {}: {}", s.path, built.error()));

    auto child = run_native(ctx_, built->exe, NativeEcho::text_line, out_);
    if (!child) return fail(fmt::format("compile run {}: {}", built->exe.string(), child.error()));
    if (!child->success()) {
        return fail(fmt::format("compile {}: native exit {}", s.path, child->status_or_one()));
    }
    out_("OK · buddy\n");
    return next_step;
}

StepResult Runner::write(const MainStep::Write& s) {
    fs::path target = resolve_path(ctx_.project_root, s.path);
    show("write · {} · ", shown_name(target, s.path));
    if (auto named = check_file_name(target); !named) {
        return fail(fmt::format("write {}: {}", target.string(), named.error()));
    }
    if (fs::path parent = target.parent_path(); !parent.empty()) {
        if (auto ok = make_dirs(parent); !ok) {
            return fail(fmt::format("write mkdir {}: {}", parent.string(), ok.error()));
        }
    }
    std::string content(s.text);
    if (!content.ends_with('\n')) content += '\n';
    if (auto ok = write_file(target, content); !ok) {
        return fail(fmt::format("write {}: {}", target.string(), ok.error()));
    }
    show("OK · {}B\n", content.size());
    return next_step;
}

}  // namespace

RunResult run(const Program& program, const Context& ctx) { return run_nested(program, ctx, 0); }

}  // namespace tarn
