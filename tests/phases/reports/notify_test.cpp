// Word of a change: the two newest passes decide, the hook runs once per change with its
// arguments and the failed steps on its input, and a hook that hangs is stopped.
#include "phases/reports/notify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "phases/reports/reports.hpp"
#include "report_times.hpp"
#include "test_support.hpp"

namespace tarn::reports {
namespace {

using test::noon;

// The reason reaches the feed step of a RED line alone, and brain passes either way, so a change
// to RED built from these lines has exactly one failed step to report.
std::string line_at(int minute, bool green, std::string reason = "feed · RED · 3 of 14") {
    RunRecord run{.command = "tick",
                  .green = green,
                  .ended = noon + std::chrono::minutes(minute),
                  .total_ms = 10,
                  .chore = "say"};
    run.steps = {{.name = "feed", .ok = green, .ms = 5, .fail_text = green ? "" : reason},
                 {.name = "brain", .ok = true, .ms = 5}};
    return history_line(run);
}

TEST(Notify, OnlyTwoWholeNewestPassesTellOfAChange) {
    // The RED line is stamped 12:20 and the GREEN one 12:00. The case that puts RED first in the
    // text still expects GREEN as the newest, so it is the place in the file that decides, not the
    // time stamps.
    const std::string green = line_at(0, true), red = line_at(20, false);
    struct Case {
        const char* what;
        std::string history;
        std::optional<std::pair<bool, bool>> want;  // newest, before
    };
    // Blank lines and a missing final line feed are tolerated, but a line that is not a pass is
    // not skipped to reach an older one. With the newest cut to 50 bytes there is no answer, since
    // an older pair could report a change that is not the latest.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"one pass", green, std::nullopt},
        {"GREEN then RED", green + red, std::pair{false, true}},
        {"RED then GREEN, blank lines between", red + "\n\n" + green, std::pair{true, false}},
        {"no line feed at the end", green + red.substr(0, red.size() - 1), std::pair{false, true}},
        {"the newest torn", green + red.substr(0, 50), std::nullopt},
        {"the one before is not a pass", green + "[1,2]\n" + red, std::nullopt},
        {"hostile", "{\"ts\":\"\xff\"}\n" + std::string(100, '{') + "\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto change = last_two_passes(c.history);
        ASSERT_EQ(change.has_value(), c.want.has_value());
        if (!change) continue;
        EXPECT_EQ(change->green, c.want->first);
        EXPECT_EQ(change->was_green, c.want->second);
    }
    // A reason of two lines must be joined into one, because the hook's input carries one line per
    // failed step. The stamp is the newest pass's time and colour, here noon plus 20 minutes.
    const auto change = last_two_passes(green + line_at(20, false, "two\nlines"));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->failed_steps, "feed: two lines\n");
    EXPECT_EQ(change->stamp, "2026-12-14T12:20:00Z RED\n");
}

// A stand-in hook that notes its arguments and input; the history grows pass by pass.
class NotifyHook : public ::testing::Test {
  protected:
    // All paths lie in the test's own folder, and the real process runner is used, so hooks run as
    // true child processes. The limit of 300 ms keeps the hanging hook from holding up the suite.
    // Log lines are joined without separators, so tests search for parts of them.
    void SetUp() override {
        setup_ = {.history = dir_ / "ticks.jsonl",
                  .noted = dir_ / "on-change.noted",
                  .page = dir_ / "index.html",
                  .hook = dir_ / "on-change",
                  .time_limit = std::chrono::milliseconds(300),
                  .run = process_runner(),
                  .log = [this](std::string_view line) { log_ += line; }};
    }
    void hook(std::string_view body, mode_t mode = 0755) {
        test::write(setup_.hook, "#!/bin/sh\n" + std::string(body));
        ::chmod(setup_.hook.c_str(), mode);
    }
    // Rewrites the whole history file with one more line and then asks for word of a change, as at
    // the end of a tick. Moving on 20 minutes gives every pass a stamp of its own.
    NotifyOutcome pass(bool green) {
        history_ += line_at(minute_, green);
        minute_ += 20;
        test::write(setup_.history, history_);
        return notify_on_change(setup_);
    }
    // A hook that has not run leaves no file, which reads as an empty text instead of an error.
    std::string calls() const {
        return fs::exists(dir_ / "calls") ? test::read(dir_ / "calls") : "";
    }

    test::TempDir dir_;
    NotifySetup setup_;
    std::string history_, log_;
    int minute_ = 0;
};

TEST_F(NotifyHook, RunsOnceForEachChangeAndNeverWithoutOne) {
    // The script finds its folder from $0 and strips the folder from the third argument, so the
    // noted text does not depend on the temporary path. Appending makes a second run for the same
    // change show up as extra text.
    hook(R"(printf '%s %s %s|' "$1" "$2" "${3##*/}" >>"${0%/*}/calls"; cat >>"${0%/*}/calls")");
    const std::pair<bool, NotifyOutcome> passes[] = {
        {true, NotifyOutcome::no_history}, {true, NotifyOutcome::no_change},
        {false, NotifyOutcome::ran},       {false, NotifyOutcome::no_change},
        {true, NotifyOutcome::ran},
    };
    for (const auto& [green, outcome] : passes) {
        SCOPED_TRACE(minute_);
        EXPECT_EQ(pass(green), outcome);
    }
    // The change to RED brings the failed step on the input; the change back to GREEN brings an
    // empty input, so nothing follows its bar.
    EXPECT_EQ(calls(), "RED GREEN index.html|feed: feed · RED · 3 of 14\nGREEN RED index.html|");
    // the same pass told of again (a tick whose line never reached the history) runs nothing
    EXPECT_EQ(notify_on_change(setup_), NotifyOutcome::no_change);
    EXPECT_EQ(log_, "");
}

TEST_F(NotifyHook, AHookThatFailsHangsOrIsMissingIsLoggedAndLeftAlone) {
    struct Case {
        const char* what;
        std::string body;
        mode_t mode;
        NotifyOutcome outcome;
        const char* logged;
    };
    // The hanging script leaves one sleep in the background and waits on another, so both the
    // shell and a child of its own outlive the limit. The last case expects an empty text, which
    // is found in whatever was logged, so it rests on the outcome alone.
    const Case cases[] = {
        {"fails", "exit 3\n", 0755, NotifyOutcome::hook_failed, "exited with status 3"},
        {"hangs, and so does its child", "sleep 60 & sleep 60\n", 0755, NotifyOutcome::hook_failed,
         "stopped after"},
        {"not executable", "exit 0\n", 0644, NotifyOutcome::no_hook, ""},
    };
    bool green = true;
    // This first pass has nothing before it and runs no hook. From here the colour flips before
    // each case, so every case is a true change and its outcome comes from the hook.
    pass(green);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hook(c.body, c.mode);
        log_.clear();
        green = !green;
        EXPECT_EQ(pass(green), c.outcome);
        EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
    }
    fs::remove(setup_.hook);
    EXPECT_EQ(pass(!green), NotifyOutcome::no_hook);
}

// The first argument counts only when it is an absolute path; an absent or relative one falls back
// to .config under the home folder.
TEST(Notify, TheHookLivesInTheUsersConfigFolder) {
    EXPECT_EQ(hook_path(std::nullopt, "/home/u"), "/home/u/.config/gototarn/on-change");
    EXPECT_EQ(hook_path("/etc/xdg-u", "/home/u"), "/etc/xdg-u/gototarn/on-change");
    EXPECT_EQ(hook_path("relative", "/home/u"), "/home/u/.config/gototarn/on-change");
}

}  // namespace
}  // namespace tarn::reports
