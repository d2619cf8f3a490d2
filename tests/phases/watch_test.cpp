#include "phases/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "base/pretty_json.hpp"
#include "household_support.hpp"
#include "phases/clock.hpp"
#include "scoped_env.hpp"

namespace tarn::watch {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class WatchTest : public ::testing::Test {
  protected:
    fs::path bus() const { return world_.bus_dir(); }
    void script(std::string_view text) { test::write(home_ / "mara/leave_kid_watcher.sh", text); }

    test::TempDir project_;
    test::TempDir home_;
    // Must stay below the two folders: members are initialised in declaration order, and this one
    // is built from both paths.
    World world_ = test::test_world(project_.path(), home_.path());
};

TEST_F(WatchTest, MissingScriptStartsNothing) {
    json r = leave(world_, "https://a.invalid/", "x", "j").doc;
    // The whole document is compared, so an added or dropped key fails here too.
    EXPECT_EQ(r, (json{{"ok", false},
                       {"version", "tarn-watch-0.1"},
                       {"ts", "2026-12-14T13:05:00Z"},
                       {"law",
                        "Mara builds · kids watch doors · leave watcher · kid response "
                        "stamped"},
                       {"error", "missing " + (home_ / "mara/leave_kid_watcher.sh").string()},
                       {"hint", "bash ~/mara/leave_kid_watcher.sh URL [expect] [job]"}}));
    EXPECT_EQ(test::read(bus() / "TARN_WATCH_NOW.txt"),
              "# TARN WATCH · 2026-12-14T13:05:00Z\nverdict=RED\n"
              "error=missing leave_kid_watcher.sh\n"
              "law=Mara builds · kids watch doors · leave watcher · kid response stamped\n");
    // Without a script only the text report is written; the JSON report is left out.
    EXPECT_FALSE(fs::exists(bus() / "TARN_WATCH_LAST.json"));

    // A folder in the script's place is no script either.
    fs::create_directories(home_ / "mara/leave_kid_watcher.sh");
    EXPECT_EQ(leave(world_, "u", "", "j").doc["ok"], false);
}

TEST_F(WatchTest, TheStandInGetsItsThreeArgumentsVerbatim) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    // Shell syntax in a URL stays data: nothing here passes through a shell.
    const std::string url = "https://a.invalid/$(touch pwned);echo `id` > x";
    json r = leave(world_, url, "", "job 1").doc;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["left"], true);
    EXPECT_EQ(r["detail"], "left job 1 · watching " + url);
    // The record puts the job first, then URL and expect, separated by tabs. The empty expect
    // leaves a tab at the end, and the space in "job 1" shows the name was not split.
    EXPECT_EQ(test::watcher_jobs(home_.path()), std::vector<std::string>{"job 1\t" + url + "\t"});
    EXPECT_FALSE(fs::exists(home_ / "mara/pwned"));
    EXPECT_FALSE(fs::exists(home_ / "pwned"));

    EXPECT_EQ(test::read(bus() / "TARN_WATCH_LAST.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(bus() / "TARN_WATCH_NOW.txt"),
              "# TARN WATCH · 2026-12-14T13:05:00Z\nverdict=LEFT\njob=job 1\nurl=" + url +
                  "\nexpect=\nleft=true\ncmd=gototarn watch\n"
                  "law=Mara builds · kids watch doors · leave watcher · kid response stamped\n");
    EXPECT_EQ(r["kind"], "leave_kid_watcher");
    EXPECT_EQ(r["phase"], 0);
}

TEST_F(WatchTest, WhatTheScriptDoes) {
    struct Row {
        const char* name;
        std::string script;
        bool left;
        // The script's standard output after trimming; it stays empty when nothing was printed.
        std::string detail;
    };
    // Only exit status 0 counts as left; a script killed by a signal is RED like one that exits 3.
    // In the last row \377 is the byte FF, which UTF-8 does not allow, so it becomes U+FFFD (EF BF
    // BD), while the text on standard error stays out of the detail.
    const Row rows[] = {
        {"silent success", "exit 0", true, ""},
        {"busy", "echo busy; exit 3", false, "busy"},
        {"killed", "kill -9 $$", false, ""},
        {"output trimmed and repaired", "printf '  \\377 ok \\n\\n'; echo err >&2", true,
         "\xEF\xBF\xBD ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script(row.script);
        json r = leave(world_, "u", "e", "j").doc;
        EXPECT_EQ(r["left"], row.left);
        EXPECT_EQ(r["ok"], row.left);
        EXPECT_EQ(r["detail"], row.detail);
        // With an empty detail, as in the killed row, the RED line still ends in its separator.
        EXPECT_EQ(r["say"], row.left ? "watch · LEFT · job=j · kid validates · Mara builds"
                                     : "watch · RED · job=j · " + row.detail);
        EXPECT_TRUE(test::read(bus() / "TARN_WATCH_NOW.txt")
                        .find(row.left ? "\nverdict=LEFT\n" : "\nverdict=RED\n") !=
                    std::string::npos);
    }
}

// A watcher that never ends, or never stops printing, is stopped at its limit (with the
// grandchild that holds its output open), and the phase goes on with a RED result.
TEST_F(WatchTest, AWatcherThatDoesNotEndIsStoppedAtItsLimit) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    world_.limits.watcher = 300ms;
    for (const char* mode : {"hang", "flood"}) {
        SCOPED_TRACE(mode);
        test::ScopedEnv env("LEAVE_KID_MODE", mode);
        const auto start = std::chrono::steady_clock::now();
        json r = leave(world_, "u", "e", "j").doc;
        // A loose bound: far above the 300 ms limit for slow machines, yet low enough to catch a
        // call that waits for the watcher to end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(r["left"], false);
        EXPECT_EQ(r["detail"], "timed out after 300 ms");
        EXPECT_EQ(r["say"], "watch · RED · job=j · timed out after 300 ms");
    }
    // Raised again so that a slow start cannot turn the expected "busy" into a timeout.
    world_.limits.watcher = 60s;
    test::ScopedEnv env("LEAVE_KID_MODE", "fail");
    EXPECT_EQ(leave(world_, "u", "e", "j").doc["detail"], "busy");
}

// The watcher's exit decides, not its output: a kid it leaves behind (in a session of its own,
// or in the watcher's group) holds that output open and keeps running, and the watcher's word
// is taken as soon as it has ended. The limit is a watchdog: waiting for the kid would meet it.
TEST_F(WatchTest, AKidLeftBehindKeepsRunning) {
    world_.limits.watcher = 20s;
    const fs::path kid_file = home_ / "kid";
    for (const char* start : {"setsid sleep 100", "sleep 100"}) {
        SCOPED_TRACE(start);
        // The pid is on disk before the script exits, so it can be read once leave returns. A
        // background child here is no group leader, so setsid does not fork and $! is the pid of
        // the sleep itself.
        script(std::string(start) + " & echo $! > '" + kid_file.string() + "'; echo left; exit 0");
        json r = leave(world_, "u", "e", "j").doc;
        const pid_t kid = test::pid_from_file(kid_file);
        // Has to stop the test: kill with pid 0 would signal the test's own process group.
        ASSERT_GT(kid, 0);
        EXPECT_EQ(r["left"], true);
        EXPECT_EQ(r["detail"], "left");
        EXPECT_FALSE(test::process_gone(kid, 0s)) << "the kid was stopped";
        ::kill(kid, SIGKILL);
        // Keeps the second round from reading the first kid's pid.
        fs::remove(kid_file);
    }
}

TEST_F(WatchTest, OnlyTheFirstOutputIsKept) {
    // Prints a million bytes, far more than a pipe holds. Output past the limit is dropped without
    // blocking the script, which must still reach its exit 0.
    script("head -c 1000000 /dev/zero | tr '\\0' k; exit 0");
    json r = leave(world_, "u", "e", "j").doc;
    EXPECT_EQ(r["left"], true);
    EXPECT_EQ(r["detail"], std::string(watcher_output_limit, 'k'));
}

TEST_F(WatchTest, HouseDoors) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    // Every phase= line empty and no second VERSION: door 2 expects phase=0.
    test::write(project_ / "VERSION", "name=tarn\nphase=\nphase=  \n");
    world_.hosts.set(HostRole::lang, "lang.example:8443");
    world_.hosts.set(HostRole::fenn, "fenn.example");
    json r = leave_house_doors(world_).doc;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["n"], 3);
    EXPECT_EQ(r["kind"], "leave_house_doors");
    EXPECT_EQ(r["say"], "watch · house doors · left=3 · kids validate · Mara builds");
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    // The job suffix is the world's time without its dashes and colons: 2026-12-14T13:05:00Z gives
    // 20261214T130500Z. The first two doors use the lang host, port included, and the third the
    // fenn host.
    EXPECT_EQ(test::watcher_jobs(home_.path()),
              (std::vector<std::string>{
                  "tarn-need-20261214T130500Z\thttps://lang.example:8443/api/gototarn/need\t"
                  "\"ok\": true",
                  "tarn-lang-20261214T130500Z\thttps://lang.example:8443/lang/VERSION\tphase=0",
                  "fenn-alive-20261214T130500Z\thttps://fenn.example/api/alive\t\"ok\": true",
              }));
    // Here left is an array with one result per door, not the bool a single leave returns.
    ASSERT_EQ(r["left"].size(), 3u);
    for (const json& door : r["left"]) EXPECT_EQ(door["phase"], 0);
    // The reports left behind describe the last door.
    EXPECT_EQ(test::read(bus() / "TARN_WATCH_LAST.json"), pretty_json_line(r["left"][2]));

    // Door 2 refused: not ok, yet every door is tried and the count stays 3.
    test::write(project_ / "VERSION", "phase=+29\n");
    // $3 is the job name, so only the second door matches and exits 1; the other two end with
    // status 0.
    script("case $3 in tarn-lang-*) echo no; exit 1;; esac; echo fine");
    json second = leave_house_doors(world_).doc;
    EXPECT_EQ(second["ok"], false);
    EXPECT_EQ(second["n"], 3);
    EXPECT_EQ(second["say"], "watch · house doors · left=3 · kids validate · Mara builds");
    EXPECT_EQ(second["left"][0]["left"], true);
    EXPECT_EQ(second["left"][1]["left"], false);
    EXPECT_EQ(second["left"][2]["left"], true);
    // The expected text keeps the value as written, sign included, while phase holds the number
    // 29.
    EXPECT_EQ(second["left"][1]["expect"], "phase=+29");
    EXPECT_EQ(second["left"][1]["phase"], 29);
}

TEST_F(WatchTest, LocalJobName) {
    struct Row {
        const char* name;
        ProcessRunner run;
        std::string job;
    };
    // Builds a fake runner that also checks the command and time limit it is given. It captures by
    // value because the returned lambda outlives these parameters.
    auto printing = [](std::string out, bool timed_out = false,
                       bool out_cut = false) -> ProcessRunner {
        return [=](const std::vector<std::string>& argv,
                   const SpawnOptions& options) -> std::expected<ProcessResult, std::string> {
            EXPECT_EQ(argv, (std::vector<std::string>{"date", "+%Y%m%dT%H%M%S"}));
            EXPECT_EQ(options.time_limit, date_time_limit);
            ProcessResult r;
            r.exited = !timed_out;
            r.timed_out = timed_out;
            r.out = out;
            r.out_cut = out_cut;
            return r;
        };
    };
    // Only a complete, readable date becomes part of the name. The cut row prints a full date and
    // is still refused because out_cut is set, and the timed-out row's "2026" is not used either.
    const Row rows[] = {
        {"date", printing("20261214T140500\n"), "tarn-watch-20261214T140500"},
        {"not utf-8", printing("\xff\n"), "tarn-watch-job"},
        {"stopped at its time limit", printing("2026", true), "tarn-watch-job"},
        {"printing past its output bound", printing("20261214T140500", false, true),
         "tarn-watch-job"},
        {"no date",
         [](const std::vector<std::string>&,
            const SpawnOptions&) -> std::expected<ProcessResult, std::string> {
             return std::unexpected("No such file or directory");
         },
         "tarn-watch-job"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world_.run = row.run;
        EXPECT_EQ(local_job_name(world_), row.job);
    }
}

}  // namespace
}  // namespace tarn::watch
