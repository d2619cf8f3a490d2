// Child processes: one small posix_spawn wrapper.
//
// A child is always started from an argument vector (the program is looked up on PATH when
// the first element has no slash), never from a shell string built from data. Standard input
// is empty; standard output and standard error are each captured or inherited. The call
// waits for the child to end.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

enum class Stream { capture, inherit };

struct SpawnOptions {
    Stream out = Stream::capture;
    Stream err = Stream::capture;
    std::string cwd;                              // empty: the current folder
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: inherit
};

struct ProcessResult {
    bool exited = false;  // false when ended by a signal
    int exit_code = 0;    // valid when exited
    int signal = 0;       // valid when !exited
    std::string out;      // captured standard output (empty when inherited)
    std::string err;      // captured standard error (empty when inherited)

    bool success() const { return exited && exit_code == 0; }
    // The exit code, or 1 for a child ended by a signal.
    int status_or_one() const { return exited ? exit_code : 1; }
};

// Runs the command and waits for it; fails with the system's error text when it cannot start.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      SpawnOptions options = {});

// Something that runs child processes as run_process does: the real one, or a test's stand-in.
using ProcessRunner = std::function<std::expected<ProcessResult, std::string>(
    const std::vector<std::string>& argv, const SpawnOptions& options)>;

// run_process as a ProcessRunner.
ProcessRunner process_runner();

}  // namespace tarn
