// Child processes: one small posix_spawn wrapper.
//
// A child is always started from an argument vector (the program is looked up on PATH when
// the first element has no slash), never from a shell string built from data. Standard input
// is empty unless the caller hands over its own; standard output and standard error are each
// captured, inherited or discarded. The
// call waits for the child to end. The child starts with SIGPIPE and SIGXFSZ at their default
// actions even though this program ignores them.
//
// The child's exit decides when the call returns, not its pipes: a child may leave a process of
// its own behind that still holds its output open (a watcher starting the kid it hands the URL
// to). Once the child has ended, what is already in its pipes is read for at most
// `read_after_exit`, then the call stops reading and leaves such processes running.
//
// Every child is known, while it is waited for, to `stop_running_children`, so that a program
// stopped by a signal can end the children it started instead of leaving them behind.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pollfd;

namespace tarn {

enum class Stream { capture, inherit, discard };

constexpr std::size_t no_capture_limit = std::numeric_limits<std::size_t>::max();

// How long a child asked to stop (SIGTERM) has before it is killed (SIGKILL).
constexpr std::chrono::milliseconds stop_grace{2000};

// How long output still arriving after the child's exit is read: what it wrote before it ended
// is in the pipe already, and anything later comes from a process it left behind.
constexpr std::chrono::milliseconds read_after_exit{1000};

// Where the kernel has no process descriptors (pidfd_open), how often a child with output to
// read or a time limit to keep is asked whether it has ended.
constexpr std::chrono::milliseconds exit_poll_interval{50};

struct SpawnOptions {
    Stream out = Stream::capture;
    Stream err = Stream::capture;
    std::string cwd;                              // empty: the current folder
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: inherit
    // The bytes kept of each captured stream: the first ones; the rest is read and dropped, so
    // the child never blocks on a full pipe and its output never fills memory.
    std::size_t capture_limit = no_capture_limit;
    // When set, captured standard output is handed over in pieces as it arrives (in order, on
    // this thread) instead of being kept.
    std::function<void(std::string_view)> on_out;
    // When set, the child is sent SIGTERM once the time is up, and SIGKILL `stop_grace` later
    // if it has not ended by then.
    std::optional<std::chrono::milliseconds> time_limit;
    // With a time limit: the child runs in a process group of its own, and the whole group is
    // stopped, so a grandchild cannot outlive it and hold a pipe open. False keeps it in our
    // group (a Ctrl-C at the terminal still reaches it) and stops only the child itself.
    bool own_group = true;
    // The child reads our standard input instead of an empty one (a script that may ask).
    bool inherit_in = false;
};

struct ProcessResult {
    bool exited = false;     // false when ended by a signal
    int exit_code = 0;       // valid when exited
    int signal = 0;          // valid when !exited
    std::string out;         // captured standard output (empty when inherited or handed over)
    std::string err;         // captured standard error (empty when inherited)
    bool out_cut = false;    // standard output went past the capture limit
    bool err_cut = false;    // standard error went past the capture limit
    bool timed_out = false;  // stopped by the time limit

    bool success() const { return exited && exit_code == 0; }
    // The exit code, or 1 for a child ended by a signal.
    int status_or_one() const { return exited ? exit_code : 1; }
};

// Runs the command and waits for it; fails with the system's error text when it cannot start,
// or when its output could not be read (the child is still waited for).
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      SpawnOptions options = {});

// Something that runs child processes as run_process does: the real one, or a test's stand-in.
using ProcessRunner = std::function<std::expected<ProcessResult, std::string>(
    const std::vector<std::string>& argv, const SpawnOptions& options)>;

// run_process as a ProcessRunner.
ProcessRunner process_runner();

// Ends every child that run_process is waiting for right now, as its time limit would: SIGTERM
// (to its whole group when it runs in a group of its own), up to `stop_grace` for each to end,
// then SIGKILL. Only async-signal-safe calls: it is meant for a signal handler. It neither
// reaps the children nor exits; the caller decides what happens next.
void stop_running_children() noexcept;

// The signals this program ignores (a closed pipe, a file-size limit) and its children do not.
inline constexpr int ignored_here[] = {SIGPIPE, SIGXFSZ};

// The signals run_process holds back while it starts a child and makes it known, so that a
// handler calling stop_running_children never misses a child that has just been started.
inline constexpr int stop_signals[] = {SIGINT, SIGTERM};

namespace spawn_testing {
// Replaces the poll(2) the wrapper waits with (nullptr: the real one); returns the one before.
// Lets a test make waiting fail, which the kernel hardly ever does on request.
using PollFn = int (*)(::pollfd*, unsigned long, int);
PollFn set_poll(PollFn poll);
// False makes the wrapper learn of a child's exit by asking now and then (waitid with WNOHANG),
// as it must where the kernel has no pidfd_open; returns the setting before.
bool set_process_descriptors(bool use);
// Replaces `stop_grace` (the default: it again); returns the one before. Lets a test of a child
// deaf to SIGTERM see it killed without waiting the whole grace.
std::chrono::milliseconds set_stop_grace(std::chrono::milliseconds grace = stop_grace);
}  // namespace spawn_testing

}  // namespace tarn
