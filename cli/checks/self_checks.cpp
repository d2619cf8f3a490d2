/*
 * Runs example programs in this process and starts child processes for the self-check commands,
 * turning each outcome into a step line or a result they can judge. An example is read under a
 * length limit, parsed and then run in the process context, and the first stage that fails prints
 * its reason and ends the step. Children are started with a time limit and a capture limit, and
 * their callers decide what counts as a pass. Nothing is shared between calls, so the steps can
 * run in any order.
 */
#include "cli/checks/self_checks.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>

#include "base/console.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "cli/process_context.hpp"
#include "lang/parser.hpp"
#include "lang/program_file.hpp"
#include "phases/clock.hpp"
#include "run/interp.hpp"

namespace tarn::cli {

namespace {

// A phase prints its result as JSON; a few megabytes hold any honest one, and a runaway child
// cannot fill memory.
constexpr std::size_t child_capture_limit = std::size_t{4} << 20;

// The end of a parsed program's run, in the words of a step line: "OK" or the FAIL text.
struct RunLine {
    // The text is kept apart from the verdict because the callers print it differently:
    // run_tn_named prints it either way, run_gate_pack only on failure.
    bool passed;
    std::string text;
};

RunLine run_parsed(const Program& program) {
    auto result = run(program, process_context());
    if (!result) return {false, fmt::format("FAIL {}", result.error())};
    if (*result != 0) return {false, fmt::format("FAIL exit {}", *result)};
    return {true, "OK"};
}

}  // namespace

// Drops the read error, including that of a file over the length limit. Steps that have to report
// a failed read call read_text_file themselves.
std::string text_or_empty(const std::string& path) {
    auto text = read_text_file(path, max_program_file_len);
    return text ? std::move(*text) : std::string();
}

bool run_tn_named(std::string_view label, std::string_view file) {
    outf("prove · {} · ", label);
    const std::string path = example_under(project_root(), file).string();
    auto text = read_text_file(path, max_program_file_len);
    if (!text) {
        outf("FAIL read {}: {}\n", path, text.error());
        return false;
    }
    auto program = parse_discarding(std::move(*text));
    if (!program) {
        outf("FAIL parse {}\n", program.error());
        return false;
    }
    RunLine line = run_parsed(*program);
    outf("{}\n", line.text);
    return line.passed;
}

bool run_gate_pack() {
    const std::string path = example_under(project_root(), "gates/RIVER.tn").string();
    outf("gates · river emit · {}\n", path);
    auto text = read_text_file(path, max_program_file_len);
    if (!text) {
        outf("gates · FAIL read: {}\n", text.error());
        return false;
    }
    auto program = parse_discarding(std::move(*text));
    if (!program) {
        outf("gates · FAIL parse {}\n", program.error());
        return false;
    }
    RunLine line = run_parsed(*program);
    if (!line.passed) outf("gates · {}\n", line.text);
    return line.passed;
}

std::string self_executable() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminating zero, so the string is built from the returned length. A result
    // that fills the buffer may have been cut short, so it is treated like an error and the bare
    // program name is used instead.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "gototarn";
    return std::string(buf, static_cast<std::size_t>(n));
}

std::expected<ProcessResult, std::string> run_self(const std::vector<std::string>& args,
                                                   std::chrono::seconds limit) {
    // The program's own path goes first as argv[0] and the words follow in order: {"tick",
    // "pulse"} starts this executable with those two arguments.
    std::vector<std::string> argv{self_executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.time_limit = limit;
    options.capture_limit = child_capture_limit;
    return run_process(argv, options);
}

std::string date_iseconds() { return chrono_like_ts(process_runner()); }

std::expected<ProcessResult, std::string> run_built_hello(const std::string& exe) {
    SpawnOptions options;
    options.capture_limit = child_capture_limit;
    options.time_limit = phase_child_limit;
    return run_process({exe}, options);
}

bool greets(const ProcessResult& ran) {
    // Both are needed: a program that prints the greeting and then exits with an error does not
    // pass. The search is for a substring, so other output around it does no harm.
    return ran.success() && utf8_lossy(ran.out).find("hello tarn") != std::string::npos;
}

std::string timed_out_text(std::chrono::seconds limit) {
    return fmt::format("timed out after {} s", limit.count());
}

}  // namespace tarn::cli
