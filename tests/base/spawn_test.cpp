#include "base/spawn.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ProcessResult run_sh(const std::string& script, SpawnOptions options = {}) {
    auto ran = run_process({"sh", "-c", script}, std::move(options));
    EXPECT_TRUE(ran) << ran.error();
    return ran.value_or(ProcessResult{});
}

TEST(Spawn, CaptureKeepsTheFirstBytesAndDrainsTheRest) {
    SpawnOptions options;
    options.capture_limit = 1000;
    // Ten megabytes on each stream: far more than a pipe holds, so a child whose output were
    // no longer read would block for ever.
    auto ran = run_sh(
        "head -c 10000000 /dev/zero | tr '\\0' o; head -c 10000000 /dev/zero | tr '\\0' e >&2; "
        "exit 4",
        options);
    EXPECT_EQ(ran.exit_code, 4);
    EXPECT_EQ(ran.out, std::string(1000, 'o'));
    EXPECT_EQ(ran.err, std::string(1000, 'e'));
    EXPECT_TRUE(ran.out_cut);
    EXPECT_TRUE(ran.err_cut);

    auto whole = run_sh("printf abc; printf de >&2");
    EXPECT_EQ(whole.out, "abc");
    EXPECT_EQ(whole.err, "de");
    EXPECT_FALSE(whole.out_cut || whole.err_cut);
}

TEST(Spawn, OutputHandedOverAsItComes) {
    SpawnOptions options;
    std::string seen;
    options.on_out = [&](std::string_view piece) { seen += piece; };
    options.err = Stream::discard;
    auto ran = run_sh("seq 1 200000; echo dropped >&2", options);
    EXPECT_TRUE(ran.success());
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
    std::string want;
    for (int i = 1; i <= 200000; ++i) want += std::to_string(i) + "\n";
    EXPECT_EQ(seen, want);
}

// This program ignores SIGPIPE and SIGXFSZ; its children must not inherit that (`yes | head` in
// a child's script would otherwise never end by the signal, and a child's write past a
// file-size limit would fail where it is meant to stop it).
TEST(Spawn, ChildrenGetTheDefaultsOfTheSignalsWeIgnore) {
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signal);
        auto old = std::signal(signal, SIG_IGN);
        auto ran = run_process({"grep", "^SigIgn", "/proc/self/status"});
        std::signal(signal, old);
        ASSERT_TRUE(ran) << ran.error();
        std::string mask = ran->out.substr(ran->out.find_first_of("0123456789abcdef"));
        unsigned long long ignored = std::stoull(mask, nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << ran->out;
    }
}

int failing_poll(::pollfd*, unsigned long, int) {
    errno = ENOMEM;
    return -1;
}

// When waiting for output fails, the pipes are closed before the child is waited for: a child
// blocked on a full pipe would otherwise never end. Run in a child process with an alarm, so a
// hang fails the test instead of stopping the suite.
TEST(Spawn, AFailedPollDoesNotHang) {
    EXPECT_EXIT(
        {
            ::alarm(20);
            spawn_testing::set_poll(failing_poll);
            auto ran = run_process({"sh", "-c", "head -c 1000000 /dev/zero; exit 3"});
            ::_exit(!ran && ran.error() == "Cannot allocate memory" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// How the wrapper learns of a child's exit: from a process descriptor, or by asking the child
// now and then, as where the kernel has no pidfd_open. The time tests run in both.
struct ExitMode {
    const char* name;
    bool descriptors;
};
constexpr ExitMode exit_modes[] = {{"process descriptor", true}, {"asking with waitid", false}};

class ScopedExitMode {
  public:
    explicit ScopedExitMode(const ExitMode& mode)
        : trace_(__FILE__, __LINE__, mode.name),
          before_(spawn_testing::set_process_descriptors(mode.descriptors)) {}
    ~ScopedExitMode() { spawn_testing::set_process_descriptors(before_); }

  private:
    testing::ScopedTrace trace_;
    bool before_;
};

TEST(Spawn, TimeLimitStopsTheChildAndItsGroup) {
    constexpr std::chrono::milliseconds grace = 300ms;
    test::ScopedStopGrace short_grace(grace);
    for (const ExitMode& mode : exit_modes) {
        ScopedExitMode scoped(mode);
        using Clock = std::chrono::steady_clock;
        struct Row {
            const char* name;
            std::string script;
            int signal;
            std::chrono::milliseconds at_least;
        };
        const Row rows[] = {
            {"stops on TERM", "sleep 30", SIGTERM, 0ms},
            // The grandchild holds the pipe: it must be stopped too, or the wait would last 30 s.
            {"a grandchild holding the pipe", "sleep 30 & wait", SIGTERM, 0ms},
            {"ignores TERM", "trap '' TERM; while :; do sleep 0.05; done", SIGKILL, grace},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            SpawnOptions options;
            options.time_limit = 200ms;
            auto start = Clock::now();
            auto ran = run_sh(row.script, options);
            auto took = Clock::now() - start;
            EXPECT_TRUE(ran.timed_out);
            EXPECT_FALSE(ran.exited);
            EXPECT_EQ(ran.signal, row.signal);
            EXPECT_GE(took, row.at_least);
            EXPECT_LT(took, 20s);
        }
        SpawnOptions options;
        options.time_limit = 10s;
        auto quick = run_sh("echo fine; exit 2", options);
        EXPECT_FALSE(quick.timed_out);
        EXPECT_EQ(quick.exit_code, 2);
        EXPECT_EQ(quick.out, "fine\n");
    }
}

// The mail pull stays in our process group (a Ctrl-C at the terminal reaches it) and only the
// child itself is stopped at its limit, even with no pipe to watch.
TEST(Spawn, TimeLimitInOurOwnGroupStopsOnlyTheChild) {
    for (const ExitMode& mode : exit_modes) {
        ScopedExitMode scoped(mode);
        test::TempDir dir;
        const fs::path pid_file = dir / "grandchild";
        SpawnOptions options;
        options.out = Stream::discard;
        options.err = Stream::discard;
        options.own_group = false;
        // The grandchild's pid is written first, with builtins only: on a busy machine `ps`
        // alone can take longer than a short limit.
        options.time_limit = 1s;
        auto ran = run_sh("sleep 30 & echo $! > '" + pid_file.string() +
                              "'; test \"$(ps -o pgid= $$ | tr -d ' ')\" = " +
                              std::to_string(::getpgrp()) + " || exit 9; wait",
                          options);
        EXPECT_TRUE(ran.timed_out);
        EXPECT_EQ(ran.signal, SIGTERM);
        const pid_t grandchild = std::stoi(test::read(pid_file));
        EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild was stopped with the child";
        ::kill(grandchild, SIGKILL);
    }
}

// The child's exit ends the wait, not its pipes: a process it leaves behind holding them open
// (in a session of its own, in the child's group, writing without end) keeps running, and what
// the child wrote before it ended is all there. The time limit is only a watchdog here: a wait
// for the pipes would run into it.
TEST(Spawn, TheExitEndsTheWaitNotThePipes) {
    struct Row {
        const char* name;
        std::string start;  // how the kid is started
        std::string work;   // what it does
        bool limit;
        bool stays;  // one writing without end dies of SIGPIPE once nobody reads
    };
    const Row rows[] = {
        {"a kid in a session of its own", "setsid ", "exec sleep 100", true, true},
        {"a kid in the child's group", "", "exec sleep 100", true, true},
        {"a kid that writes without end", "", "sleep 0.2; while :; do echo more; done", true,
         false},
        {"a kid in a session of its own, no time limit", "setsid ", "exec sleep 100", false, true},
    };
    for (const ExitMode& mode : exit_modes) {
        ScopedExitMode scoped(mode);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            test::TempDir dir;
            const fs::path pid_file = dir / "kid";
            SpawnOptions options;
            if (row.limit) options.time_limit = 30s;
            options.capture_limit = 1000;
            auto ran = run_sh(row.start + "sh -c 'echo $$ > \"$0\"; " + row.work + "' '" +
                                  pid_file.string() +
                                  "' & printf 'left\\n'; printf 'quiet\\n' >&2; exit 0",
                              options);
            const pid_t kid = test::pid_from_file(pid_file);
            ASSERT_GT(kid, 0);
            EXPECT_FALSE(ran.timed_out);
            EXPECT_TRUE(ran.success());
            EXPECT_TRUE(ran.out.starts_with("left\n")) << ran.out.substr(0, 40);
            EXPECT_EQ(ran.err, "quiet\n");
            if (row.stays) EXPECT_FALSE(test::process_gone(kid, 0s)) << "the kid was stopped";
            ::kill(kid, SIGKILL);
        }
    }
}

TEST(Spawn, StandardInputIsEmptyUnlessHandedOver) {
    auto fd0 = [] {
        std::error_code ec;
        return fs::read_symlink("/proc/self/fd/0", ec).string();
    };
    auto empty = run_process({"readlink", "/proc/self/fd/0"});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->out, "/dev/null\n");
    SpawnOptions options;
    options.inherit_in = true;
    auto ours = run_process({"readlink", "/proc/self/fd/0"}, options);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(ours->out, fd0() + "\n");
}

TEST(Spawn, FailuresToStart) {
    auto missing = run_process({"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    SpawnOptions options;
    options.cwd = "/nonexistent/folder";
    auto no_folder = run_process({"true"}, options);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory");
    auto nothing = run_process({});
    ASSERT_FALSE(nothing);
}

}  // namespace
}  // namespace tarn
