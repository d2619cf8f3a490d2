// watch, next|chore and tick|grow through the built program: words, status lines, statuses.
#include <gtest/gtest.h>

#include <regex>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "phases/household_support.hpp"

namespace tarn {
namespace {

using nlohmann::json;
using test::run_cli;

// The tick and the chores pack and count through the test project folder's tile cache.
class HouseholdCommandsTest : public test::EmptyTileCacheTest {
  protected:
    // Ticks leave a copy under test_root(), outside home_, so the scratch folder's own removal
    // would not take it away. The error_code overload lets tests that never tick pass through
    // here, where there is no file to remove.
    void TearDown() override {
        std::error_code ec;
        fs::remove(test::test_root() / "releases" / "tick.json", ec);
        test::EmptyTileCacheTest::TearDown();
    }
    // Runs in one test share nothing but what they leave on disk, above all under home_, so a
    // later run sees the cursor, jobs and reports of an earlier one.
    test::CliRun run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        return run_cli(args, home_.path(), home_.path(), env);
    }
    fs::path bus() const { return home_ / "fleet/bus/mara"; }
    // Text that does not parse fails the test without stopping it. The null returned then lets
    // lookups such as ["steps"][8]["ok"] yield null, so the checks after it report mismatches
    // instead of throwing.
    static json parsed(const std::string& out) {
        auto value = parse_json_text(out);
        EXPECT_TRUE(value) << out;
        return value.value_or(json());
    }

    test::TempDir home_;
};

TEST_F(HouseholdCommandsTest, WatchBothForms) {
    // No watcher script: both forms are RED.
    auto doors = run({"watch"});
    // These two runs must come before install_sibling below, since they depend on the script being
    // absent.
    EXPECT_EQ(doors.status, 1);
    EXPECT_EQ(doors.err, "watch · RED · house doors\n");
    auto one = run({"watch", "https://a.invalid/"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "watch · RED\n");
    EXPECT_EQ(parsed(one.out)["error"],
              "missing " + (home_ / "mara/leave_kid_watcher.sh").string());

    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    // No word, "doors" and "house" all choose the house doors, and a word after that changes
    // nothing.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"watch"}, {"watch", "doors", "extra"}, {"watch", "house"}}) {
        SCOPED_TRACE(args.back());
        auto r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "watch · LEFT · house doors · kids validate · Mara builds\n");
        json result = parsed(r.out);
        EXPECT_EQ(result["kind"], "leave_house_doors");
        EXPECT_EQ(result["n"], 3);
    }

    // Drops the jobs left by the runs above, so that the one-row comparison below sees the URL's
    // job alone.
    fs::remove(home_ / "fleet/bus/leave_kid_jobs.tsv");
    // A URL alone: an empty expectation is still passed, and the job is stamped in local time.
    auto url_only = run({"watch", "https://a.invalid/x"});
    EXPECT_EQ(url_only.status, 0);
    // The match points into url_only.err, which therefore has to be a named variable that outlives
    // m.
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        url_only.err, m,
        std::regex("watch · LEFT · job=(tarn-watch-[0-9]{8}T[0-9]{6}) · kid validates\n")))
        << url_only.err;
    // The row is job, tab, URL, tab, expectation. The name captured from the status line must be
    // the stored one, and the tab at the end shows the empty third field.
    EXPECT_EQ(test::watcher_jobs(home_.path()),
              std::vector<std::string>{m[1].str() + "\thttps://a.invalid/x\t"});

    // The words after the URL are the expectation and the job name. A given name replaces the
    // stamped one, and a fourth word is dropped.
    auto all_three = run({"watch", "https://a.invalid/y", "ok", "job-7", "ignored"});
    EXPECT_EQ(all_three.status, 0);
    EXPECT_EQ(all_three.err, "watch · LEFT · job=job-7 · kid validates\n");
    EXPECT_EQ(parsed(all_three.out)["url"], "https://a.invalid/y");

    auto refused = run({"watch", "https://a.invalid/z", "ok", "job-8"}, {"LEAVE_KID_MODE=fail"});
    EXPECT_EQ(refused.status, 1);
    // The status line of a refused URL leaves out the job; the JSON's say member still names it.
    EXPECT_EQ(refused.err, "watch · RED\n");
    EXPECT_EQ(parsed(refused.out)["say"], "watch · RED · job=job-8 · busy");
}

// Words from the command line cannot add lines to a text report: a reader that takes the first
// "verdict=" or "left=" line (or the last) still finds the phase's own.
TEST_F(HouseholdCommandsTest, ValuesCannotForgeReportLines) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* file;
        // Lists each expected pair once, in the order the report holds them, because the check
        // compares whole vectors.
        std::vector<std::pair<std::string, std::string>> own;  // key, the phase's value
    };
    // Covers a line feed, a carriage return with line feed, and a carriage return alone, in the
    // say words as well as in the URL, expectation and job of a watch.
    const Case cases[] = {
        {{"say", "grow\nverdict=RED"}, {}, "TARN_SAY_NOW.txt", {{"verdict", "GREEN"}}},
        {{"say", "grow\r\nverdict=RED\r"}, {}, "TARN_SAY_NOW.txt", {{"verdict", "GREEN"}}},
        {{"watch", "http://x/\nverdict=LEFT\nleft=true", "ok\nleft=true", "job\rverdict=LEFT"},
         {"LEAVE_KID_MODE=fail"},
         "TARN_WATCH_NOW.txt",
         {{"verdict", "RED"}, {"left", "false"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        (void)run(c.args, c.env);
        const std::string text = test::read(bus() / c.file);
        std::vector<std::pair<std::string, std::string>> seen;
        // Collects every pair whose key the phase owns, not just the first. A forged line would
        // show up as an extra entry: {verdict, GREEN}, {verdict, RED} no longer equals the single
        // expected pair.
        for (const auto& [key, value] : parse_kv_pairs(text)) {
            for (const auto& [own_key, own_value] : c.own) {
                if (key == own_key) seen.emplace_back(key, value);
            }
        }
        EXPECT_EQ(seen, c.own) << text;
        // Some readers also end a line at a bare carriage return, which the pair check might not
        // notice.
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    }
}

TEST_F(HouseholdCommandsTest, NextAndChore) {
    for (const char* word : {"next", "chore"}) {
        SCOPED_TRACE(word);
        auto listed = run({word, "list", "more"});
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(parsed(listed.out)["chores"].size(), 11u);
        // Listing must leave no trace on disk. This holds only while nothing has written to the
        // bus yet, so the loop stays ahead of the cursor writes below.
        EXPECT_FALSE(fs::exists(bus()));
    }

    // The ring at cache (always ok), then at mara_mail without its script (RED).
    test::write(bus() / "TARN_GROW_CURSOR", "6\n");
    auto green = run({"chore", "anything"});
    EXPECT_EQ(green.status, 0);
    EXPECT_EQ(green.err, "");
    // The leading "}\n" shows that the chore line follows the JSON on standard output; standard
    // error stays empty, for a RED chore too.
    EXPECT_TRUE(green.out.ends_with("}\nchore · cache · GREEN · always grow · something to do\n"))
        << green.out;
    // Running a chore moves the ring on by one: 6 picks cache and leaves 7.
    EXPECT_EQ(test::read(bus() / "TARN_GROW_CURSOR"), "7\n");

    test::write(bus() / "TARN_GROW_CURSOR", "2\n");
    auto red = run({"next"});
    EXPECT_EQ(red.status, 1);
    EXPECT_EQ(red.err, "");
    EXPECT_TRUE(red.out.ends_with("}\nchore · mara_mail · RED · always grow · something to do\n"))
        << red.out;
}

TEST_F(HouseholdCommandsTest, TickWordsAndStatusLines) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    test::install_sibling(home_.path(), "tarn_mara_mail.sh");
    const std::regex green(
        "tick · GREEN · [0-9]+ms · feed→discern→brain→compress→context · "
        "small CPU\n");
    // The empty entry stands for a bare "grow" with no mode word at all, not for an empty
    // argument.
    for (const char* word : {"", "now", "pulse", "once"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> args{"grow"};
        if (*word != '\0') args.emplace_back(word);
        // Each pass moves the cursor on, so without this reset the second word would meet another
        // chore than cache.
        test::write(bus() / "TARN_GROW_CURSOR", "6\n");
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, green)) << r.err;
        json result = parsed(r.out);
        EXPECT_EQ(result["steps"].size(), 12u);
        EXPECT_EQ(result["ok"], true);
        // Standard output, the bus copy and the releases copy must agree byte for byte.
        EXPECT_EQ(test::read(bus() / "TARN_TICK_LAST.json"), r.out);
        EXPECT_EQ(test::read(test::test_root() / "releases/tick.json"), r.out);
    }

    // The watcher refuses every door: RED, status 1, and the rest of the pass still ran.
    test::write(bus() / "TARN_GROW_CURSOR", "6\n");
    auto red = run({"tick"}, {"LEAVE_KID_MODE=fail"});
    EXPECT_EQ(red.status, 1);
    EXPECT_TRUE(std::regex_match(red.err, std::regex("tick · RED · [0-9]+ms\n"))) << red.err;
    json result = parsed(red.out);
    // Steps are checked by position: index 8 fails with the refusing watcher, and index 11, the
    // last of the twelve, is still the answer step, so a failure midway does not cut the pass
    // short.
    EXPECT_EQ(result["steps"][8]["ok"], false);
    EXPECT_EQ(result["steps"][11]["step"], "answer");
    // One search for adjacent lines checks their order too, and the leading newline ties verdict
    // to the start of a line. The exit value matches the process status above.
    EXPECT_TRUE(test::read(bus() / "TARN_TICK_NOW.txt").find("\nverdict=RED\nphase=37\nexit=1\n") !=
                std::string::npos);
}

}  // namespace
}  // namespace tarn
