// A stop signal (SIGINT, SIGTERM) while a child runs ends the child, then the program.
#include "cli/stop_signals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "base/spawn.hpp"
#include "phases/household_support.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The child sends the signal to its parent itself, so that it arrives while the child is
// waited for. The handler ends the child (its whole group when it has one of its own, a child
// deaf to SIGTERM after the grace), then the process with status 128 + the signal number.
TEST(StopSignals, EndTheChildrenThenTheProcess) {
    test::ScopedStopGrace short_grace(300ms);
    struct Row {
        const char* name;
        int signal;
        bool own_group;
        std::string before;  // before it sends the signal
        std::string after;
    };
    const std::string kid = "sleep 100 & echo $! > kid; ";
    const Row rows[] = {
        // A kid in the watcher's group is ended with it.
        {"a watcher and its group", SIGTERM, true, kid, "wait"},
        // A pull in our own group is ended alone (its children are its business).
        {"a pull in our group", SIGINT, false, "", "exec sleep 100"},
        {"a child deaf to SIGTERM", SIGTERM, true, kid + "trap '' TERM; ",
         "while :; do sleep 0.05; done"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::string script = row.before + "echo $$ > child; kill -" +
                                   std::string(row.signal == SIGINT ? "INT" : "TERM") + " $PPID; " +
                                   row.after;
        EXPECT_EXIT(
            {
                std::signal(row.signal, SIG_DFL);
                cli::install_stop_handlers();
                SpawnOptions options;
                options.out = Stream::discard;
                options.err = Stream::discard;
                options.cwd = dir.path().string();
                options.own_group = row.own_group;
                options.time_limit = 60s;  // a watchdog: the signal comes long before
                (void)run_process({"sh", "-c", script}, options);
                ::_exit(1);
            },
            testing::ExitedWithCode(128 + row.signal), "");
        const pid_t child = test::pid_from_file(dir / "child");
        ASSERT_GT(child, 0);
        EXPECT_TRUE(test::process_gone(child));
        if (row.own_group) {
            const pid_t kid = test::pid_from_file(dir / "kid");
            ASSERT_GT(kid, 0);
            EXPECT_TRUE(test::process_gone(kid));
            ::kill(kid, SIGKILL);
        }
    }
}

// Through the built program: `watch` with the stand-in watcher hanging, stopped by either
// signal, ends the watcher's whole group and exits 128 + the signal number.
TEST(StopSignals, WatchEndsTheWatchersGroup) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        test::TempDir home;
        test::install_sibling(home.path(), "leave_kid_watcher.sh");
        test::CliRun ran;
        std::thread watch([&] {
            ran = test::run_cli({"watch", "http://127.0.0.1:9/", "", "stop-job"}, home.path(),
                                home.path(), {"LEAVE_KID_MODE=hang"});
        });
        const pid_t watcher = test::pid_from_file(home / "fleet/bus/leave_kid_hang.pid");
        const pid_t program = test::parent_of(watcher);
        if (program > 0) ::kill(program, signal);
        watch.join();
        ASSERT_GT(watcher, 0);
        EXPECT_EQ(ran.status, 128 + signal) << ran.err;
        EXPECT_TRUE(test::group_gone(watcher));
    }
}

}  // namespace
}  // namespace tarn
