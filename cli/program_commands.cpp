#include "cli/program_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/build_config.hpp"
#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "cli/process_context.hpp"
#include "lang/parser.hpp"
#include "lang/program_file.hpp"
#include "run/compile.hpp"
#include "run/interp.hpp"
#include "run/native_run.hpp"

namespace tarn::cli {

namespace {

int run_program_file(const std::string& path) {
    auto program = read_program(path);
    if (!program) return program.error();
    auto result = run(*program, process_context());
    if (!result) {
        errf("{}\n", result.error());
        return 1;
    }
    return exit_status(*result);
}

// The name a compiled program is built under: the file name without its extension.
std::string program_name(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    return is_valid_utf8(stem) ? stem : "prog";
}

}  // namespace

int exit_status(std::int64_t code) { return code >= 0 && code <= 255 ? static_cast<int>(code) : 1; }

std::expected<Program, int> read_program(const std::string& path) {
    auto text = read_text_file(path, max_program_file_len);
    if (!text) {
        errf("read {}: {}\n", path, text.error());
        return std::unexpected(2);
    }
    auto program = parse_discarding(std::move(*text));
    if (!program) {
        errf("{}\n", program.error());
        return std::unexpected(1);
    }
    return std::move(*program);
}

std::string version_text() {
    const std::string path = std::string(project_root_text()) + "/VERSION";
    if (auto version = read_file_at(path.c_str())) return std::move(*version);
    return "tt-2.0\nlanguage=Tarn\ncli=gototarn\n";
}

namespace {

// `version` is what scripts run to see that the tool is there, so it should cost little more
// than starting a process. The usual VERSION file is a few lines: it is read into the stack,
// and the command starts and ends without touching the heap.
constexpr std::size_t small_version_len = 1024;
// A project folder with a longer path takes the general way too.
constexpr std::size_t small_version_path_len = 1024;

// The VERSION file when its path and text are short; nullopt sends the caller the general way.
std::optional<std::string_view> read_small_version(std::span<char> buf) {
    constexpr std::string_view name = "/VERSION";
    const std::string_view root = project_root_text();
    std::array<char, small_version_path_len> path{};
    if (root.size() + name.size() >= path.size()) return std::nullopt;
    std::ranges::copy(name, std::ranges::copy(root, path.begin()).out);
    return read_small_file_at(path.data(), buf);
}

}  // namespace

int version_command(std::span<const std::string>) {
    std::array<char, small_version_len> buf;
    if (auto text = read_small_version(buf)) {
        out(*text);
    } else {
        out(version_text());
    }
    return 0;
}

int parse_command(std::span<const std::string> rest) {
    const std::string& path = rest[0];
    auto program = read_program(path);
    if (!program) return program.error();
    outf("PARSE OK · tt-2.0 · {}\n", path);
    print_program(*program, [](std::string_view piece) { out(piece); });
    return 0;
}

}  // namespace tarn::cli

namespace tarn::cli {

int run_command(std::span<const std::string> rest) { return run_program_file(rest[0]); }

int check_command(std::span<const std::string> rest) {
    return run_program_file(
        rest.empty() ? example_under(project_root(), "door_cb1_tapme.tn").string() : rest[0]);
}

int compile_command(std::span<const std::string> rest) {
    const std::string& path = rest[0];
    auto program = read_program(path);
    if (!program) return program.error();
    const Context ctx = process_context();
    auto built = compile_program(ctx, *program, program_name(path), ctx.compile_out_dir());
    if (!built) {
        errf("{}\n", built.error());
        return 1;
    }
    const fs::path& exe = built->exe;
    outf("BUDDY OK · native · {}\nrun: {}\n", exe.string(), exe.string());
    auto child = run_native_keeping_failure(ctx, exe, NativeEcho::bytes,
                                            [](std::string_view bytes) { out(bytes); });
    if (!child) {
        errf("run native: {}\n", child.error());
        return 1;
    }
    if (child->success()) return 0;
    // Scripts see the status alone, as they always have; a person at a terminal learns where
    // the hidden output went.
    const fs::path kept = failed_output_path(exe);
    if (stderr_is_terminal() && tarn::is_regular_file(kept))
        errf("compile: the program ended with status {}; what it printed is in {}\n",
             child->status_or_one(), kept.string());
    return child->status_or_one();
}

}  // namespace tarn::cli
