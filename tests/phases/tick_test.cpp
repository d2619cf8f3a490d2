#include "phases/tick.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "base/pretty_json.hpp"
#include "household_support.hpp"
#include "scoped_env.hpp"

namespace tarn::tick {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The learn step packs through the pack cache of the test project folder: keep it empty.
class TickTest : public test::EmptyTileCacheTest {
  protected:
    fs::path bus() const { return world_.bus_dir(); }
    // Replaces the world but keeps both folders, so files written by earlier passes, the ring's
    // cursor among them, are still there afterwards. Changes made directly to the old world, such
    // as its limits, are lost.
    void use_env(std::map<std::string, std::string> env) {
        world_ = test::test_world(project_.path(), home_.path(), std::move(env));
    }
    // Points the chore ring at the cache chore, which is always ok (the ring moves on with every
    // pass and would reach the mail chore, which fails without its script).
    void ring_at_cache() { test::write(bus() / "TARN_GROW_CURSOR", "6\n"); }
    // Each record as "step" or "step (skipped)".
    static std::vector<std::string> shape(const json& r) {
        std::vector<std::string> out;
        for (const json& s : r["steps"]) {
            std::string step = s["step"];
            // A record without a skipped member counts as a step that ran.
            if (s.value("skipped", false)) step += " (skipped)";
            out.push_back(step);
        }
        return out;
    }

    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
    test::FakePulses fakes_;
};

TEST_F(TickTest, SwitchesPickTheSteps) {
    using Steps = std::vector<std::string>;
    struct Row {
        std::map<std::string, std::string> env;
        Steps steps;
    };
    // The steps of a pass with no switches set. The carry step is skipped because these folders
    // hold no carry file, and learn because it has to be asked for. Tests below address steps by
    // their position in this list, for example 3 for learn and 9 for chore, so a new step in the
    // middle shifts those numbers.
    const Steps all = {"mara_mail", "mail_carry (skipped)",
                       "feed",      "learn (skipped)",
                       "discern",   "brain",
                       "compress",  "context",
                       "watch",     "chore",
                       "curious",   "answer"};
    // Copies the default list and replaces one entry, so each row states just the step its switch
    // changes.
    auto with = [&](std::size_t at, std::string step) {
        Steps s = all;
        s[at] = std::move(step);
        return s;
    };
    // Switches are compared as exact text. Learn is off unless its value is 1, so true leaves it
    // skipped; the others are on unless the value is 0, so both 00 and a 0 with a leading space
    // leave the step running.
    const Row rows[] = {
        {{}, all},
        {{{"TARN_TICK_LEARN", "true"}}, all},
        {{{"TARN_TICK_LEARN", "1"}}, with(3, "learn_lite")},
        {{{"TARN_TICK_WATCH", "00"}}, all},
        {{{"TARN_TICK_WATCH", "0"}}, with(8, "watch (skipped)")},
        {{{"TARN_TICK_MARA_MAIL", "0"}}, with(0, "mara_mail (skipped)")},
        {{{"TARN_TICK_MARA_MAIL", " 0"}}, all},
        {{{"TARN_TICK_CHORE", "0"}}, with(9, "chore (skipped)")},
        {{{"TARN_TICK_CURIOUS", "0"}}, with(10, "curious (skipped)")},
        {{{"TARN_TICK_ANSWER", "0"}}, with(11, "answer (skipped)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.env.empty() ? "no switches"
                                     : row.env.begin()->first + "=" + row.env.begin()->second);
        use_env(row.env);
        // Needed for every row, because the previous pass has moved the cursor and a failing chore
        // would spoil the ok check below.
        ring_at_cache();
        json r = pulse(world_, fakes_.table()).doc;
        EXPECT_EQ(shape(r), row.steps);
        EXPECT_EQ(r["ok"], true);
        for (const json& s : r["steps"]) {
            SCOPED_TRACE(s.dump());
            EXPECT_EQ(s["ok"], true);
            // The carry record has no time, so it must be left out before ms is read as a number.
            if (s["step"] == "mail_carry") {
                EXPECT_FALSE(s.contains("ms"));
                continue;
            }
            const double ms = s["ms"];
            if (s.value("skipped", false)) {
                EXPECT_EQ(ms, 0);
            }
            EXPECT_EQ(std::round(ms * 10) / 10, ms);  // one decimal
        }
    }
    // The notes of the skipped forms.
    use_env({{"TARN_TICK_WATCH", "0"}, {"TARN_TICK_CHORE", "0"}});
    json r = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(r["steps"][3], (json{{"step", "learn"},
                                   {"ok", true},
                                   {"ms", 0},
                                   {"skipped", true},
                                   {"note", "set TARN_TICK_LEARN=1 for lite pack"}}));
    EXPECT_EQ(r["steps"][8]["note"], "set TARN_TICK_WATCH=0 to skip");
    EXPECT_EQ(r["steps"][9]["note"], "TARN_TICK_CHORE=0");
    EXPECT_EQ(r["chore"], "-");
    EXPECT_TRUE(test::read(bus() / "TARN_TICK_NOW.txt").find("\nchore=-\n") != std::string::npos);
}

// Every phase runs once, in order; the chore step runs the ring's chore through the same table.
TEST_F(TickTest, EveryPhaseRunsInOrder) {
    test::write(bus() / "TARN_GROW_CURSOR", "7\n");  // the ring at feed
    json r = pulse(world_, fakes_.table()).doc;
    // Feed appears twice: once as its own step and once as the chore, between watch and curious.
    // The mail steps and the skipped learn step do not go through the table, so they leave no
    // call.
    EXPECT_EQ(fakes_.calls,
              (std::vector<std::string>{"feed", "discern", "brain", "compress", "context", "watch",
                                        "feed", "curious", "answer"}));
    EXPECT_EQ(r["chore"], "feed");
    EXPECT_EQ(r["steps"][9]["chore"], "feed");
    // The ring moves on by one after its chore has run, here from 7 to 8.
    EXPECT_EQ(test::read(bus() / "TARN_GROW_CURSOR"), "8\n");
}

TEST_F(TickTest, VerdictRule) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> failing;
        bool ok;
    };
    // A phase told to fail turns the pass RED only if its step runs: watch and curious fail in two
    // rows each, and the switch alone decides the verdict.
    const Row rows[] = {
        {"all ok", {}, {}, true},
        {"curious fails", {}, {"curious"}, false},
        {"answer fails", {}, {"answer"}, false},
        {"feed fails", {}, {"feed"}, false},
        {"context fails", {}, {"context"}, false},
        {"watch fails", {}, {"watch"}, false},
        {"watch fails but is skipped", {{"TARN_TICK_WATCH", "0"}}, {"watch"}, true},
        {"curious fails but is skipped", {{"TARN_TICK_CURIOUS", "0"}}, {"curious"}, true},
        // The chore's own run of discern fails too: the chore step is RED as well.
        {"discern fails", {{"TARN_TICK_CHORE", "0"}}, {"discern"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        use_env(row.env);
        // Clears the failures and the recorded calls of the previous row, which would otherwise
        // carry over into this one.
        fakes_ = {};
        ring_at_cache();
        for (const auto& name : row.failing) fakes_.results[name] = {{"ok", false}};
        json r = pulse(world_, fakes_.table()).doc;
        EXPECT_EQ(r["ok"], row.ok);
        // A failure never stops the pass: answer runs whenever it is not switched off.
        EXPECT_EQ(fakes_.calls.back(), "answer");
        const std::string verdict = row.ok ? "GREEN" : "RED";
        EXPECT_TRUE(r["say"].get<std::string>().starts_with("tick · " + verdict + " · "));
        EXPECT_TRUE(
            r["say"].get<std::string>().ends_with("ms · feed→…→curious→answer · always grow"));
        const std::string now = test::read(bus() / "TARN_TICK_NOW.txt");
        EXPECT_TRUE(now.find("\nverdict=" + verdict + "\nphase=37\nexit=" + (row.ok ? "0" : "1") +
                             "\n") != std::string::npos)
            << now;
    }
}

// Only a boolean true is ok; a phase this build lacks turns the pass RED.
TEST_F(TickTest, OnlyTrueIsOk) {
    // The text "true" is not a boolean, so the brain step fails and takes the whole pass with it.
    fakes_.results["brain"] = {{"ok", "true"}};
    EXPECT_EQ(pulse(world_, fakes_.table()).doc["ok"], false);
    fakes_ = {};
    Pulses table = fakes_.table();
    // An empty entry stands for a phase that is not built in. Its step is still recorded as failed
    // with a time, so the positions of the later steps do not change.
    table[PhaseId::compress] = nullptr;
    json r = pulse(world_, table).doc;
    EXPECT_EQ(r["ok"], false);
    // The time is copied from the result itself because it differs from run to run; comparing the
    // whole record still proves that it has no further members.
    EXPECT_EQ(r["steps"][6],
              (json{{"step", "compress"}, {"ok", false}, {"ms", r["steps"][6]["ms"]}}));
}

// A phase that runs out of memory (one input too large for the machine) fails its own step,
// which says so; the pass goes on and writes its reports.
TEST_F(TickTest, RunningOutOfMemoryFailsOneStep) {
    fakes_.on_call = [](const std::string& name) {
        if (name == "discern") throw std::bad_alloc();
    };
    ring_at_cache();
    json r = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["steps"][4], (json{{"step", "discern"},
                                   {"ok", false},
                                   {"ms", r["steps"][4]["ms"]},
                                   {"error", "discern: out of memory"}}));
    // Answer is the last step, so its single call shows that the pass went on after the exception
    // in discern.
    EXPECT_EQ(fakes_.count("answer"), 1);
    EXPECT_TRUE(test::read(bus() / "TARN_TICK_NOW.txt").find("\nverdict=RED\n") !=
                std::string::npos);
}

// A failed step's reason is what its phase's result said; it goes to the reports only, and the
// pass's records stay as they were.
TEST_F(TickTest, FailedStepsKeepTheirReasonBesideThePass) {
    // Feed gives its reason in error and curious, which has no error, in say; both places are
    // searched for the text.
    fakes_.results["feed"] = {{"ok", false}, {"error", "feed: 3 of 14 answered"}};
    fakes_.results["curious"] = {{"ok", false}, {"say", "curious · RED"}};
    fakes_.on_call = [](const std::string& name) {
        if (name == "discern") throw std::bad_alloc();
    };
    // Cache is not one of the phases failing here, so the chore adds no reason of its own to the
    // map below.
    ring_at_cache();
    const Result r = pulse(world_, fakes_.table());
    std::map<std::string, std::string> reasons;
    for (const StepRecord& s : r.steps) {
        if (!s.reason.empty()) reasons[s.step] = s.reason;
    }
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"curious", "curious · RED"},
                                                           {"discern", "discern: out of memory"},
                                                           {"feed", "feed: 3 of 14 answered"}}));
    // The feed record in the document holds three members and no reason. The text travels in the
    // step record instead, from which run_record copies it into fail_text.
    EXPECT_EQ(r.doc["steps"][2],
              (json{{"step", "feed"}, {"ok", false}, {"ms", r.doc["steps"][2]["ms"]}}));
    EXPECT_EQ(run_record(r).steps[2].fail_text, "feed: 3 of 14 answered");
}

TEST_F(TickTest, ResultAndFiles) {
    test::install_sibling(home_.path(), "leave_kid_watcher.sh");
    json r = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(r["agent"], "tarn");
    EXPECT_EQ(r["cpu"], "small");
    EXPECT_EQ(r["kind"], "river_tick");
    EXPECT_EQ(r["law"],
              "tick · one small-CPU river pass · feed learn discern brain compress "
              "context · cite disk");
    EXPECT_EQ(r["llm"], false);
    // The JSON document carries 36, while the text report below carries phase=37. The two also
    // have different law lines, so each is pinned separately.
    EXPECT_EQ(r["phase"], 36);
    EXPECT_EQ(r["version"], "tarn-tick-0.1");
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    // With no cursor file the ring starts at curious.
    EXPECT_EQ(r["chore"], "curious");
    const std::string json_text = pretty_json_line(r);
    EXPECT_EQ(test::read(bus() / "TARN_TICK_LAST.json"), json_text);
    EXPECT_EQ(test::read(project_ / "releases/tick.json"), json_text);
    EXPECT_FALSE(fs::exists(home_ / "mara/gototarn_sell/lang/tick.json"));
    // Elapsed time cannot be known beforehand, so the expected text is made from the document's
    // own value, rounded to whole milliseconds as the report shows it.
    const std::string ms = fmt::format("{:.0f}", r["ms"].get<double>());
    EXPECT_EQ(test::read(bus() / "TARN_TICK_NOW.txt"),
              "# TARN TICK · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=37\nexit=0\nms=" + ms +
                  "\nchore=curious\nmail_act=—\ncmd=gototarn tick\n"
                  "law=Mara form in Tarn · digest → act → carry · curious · keep building\n");

    // The copy in this folder is written only when the folder already exists: the first pass left
    // no file there and did not create the folder, and the second pass writes one.
    fs::create_directories(home_ / "mara/gototarn_sell/lang");
    json again = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(test::read(home_ / "mara/gototarn_sell/lang/tick.json"), pretty_json_line(again));
}

TEST_F(TickTest, MailPull) {
    // No script: nothing to pull counts as pulled.
    json r = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(r["steps"][0]["pull"], true);

    // The stand-in leaves a carry file that the very next step reads.
    test::install_sibling(home_.path(), "tarn_mara_mail.sh");
    // The script runs in step 0 and the carry is read in step 1, so one pass both fetches the mail
    // and reports its act. Swapping the two steps would delay the act by a pass.
    r = pulse(world_, fakes_.table()).doc;
    EXPECT_EQ(r["steps"][0]["pull"], true);
    EXPECT_EQ(r["steps"][1], (json{{"step", "mail_carry"},
                                   {"ok", true},
                                   {"act", "reply to the landlord"},
                                   {"cite", (bus() / "TARN_MAIL_CARRY.txt").string()}}));
    EXPECT_TRUE(
        test::read(bus() / "TARN_TICK_NOW.txt").find("\nmail_act=reply to the landlord\n") !=
        std::string::npos);

    // A failing or hanging pull is recorded and changes nothing else.
    world_.limits.mail_pull = 300ms;
    for (const char* mode : {"fail", "hang"}) {
        SCOPED_TRACE(mode);
        test::ScopedEnv env("MARA_MAIL_MODE", mode);
        ring_at_cache();
        const auto start = std::chrono::steady_clock::now();
        r = pulse(world_, fakes_.table()).doc;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(r["steps"][0]["ok"], true);
        // The step stays ok although the pull failed: pull records the outcome of the script, and
        // the verdict does not depend on it.
        EXPECT_EQ(r["steps"][0]["pull"], false);
        EXPECT_EQ(r["ok"], true);
    }
}

class TickNeedTest : public TickTest {
  protected:
    fs::path need() const { return bus() / "TARN_NEED_NOW.txt"; }
    // The full text of a need after closing. The old content is replaced as a whole, so nothing of
    // the former need remains, and the act is the trimmed value from the carry file.
    std::string closed(const std::string& act) const {
        return "# TARN NEED · 2026-12-14T13:05:00Z\nneed=mail-act-carried\nstatus=closed\n"
               "kind=mail_act\ncite=" +
               (bus() / "TARN_MAIL_CARRY.txt").string() + "\nact=" + act +
               "\nlaw=tick carried digest act · need closed\n";
    }
    // The need file as the feed step (the first phase after the mail steps) sees it.
    std::string need_during_pass() {
        std::string seen;
        fakes_.on_call = [&](const std::string& name) {
            // Only the first feed call is kept, because the chore may run feed again later in the
            // same pass.
            if (name == "feed" && seen.empty()) seen = test::read(need());
        };
        pulse(world_, fakes_.table()).doc;
        return seen;
    }
};

TEST_F(TickNeedTest, ANeedNamingTheCarryIsClosedDuringThePass) {
    // The first act line counts: the spaces around its value and the carriage return are removed,
    // and the later act=2 is ignored.
    test::write(bus() / "TARN_MAIL_CARRY.txt", "why=x\r\nact=  reply to the landlord \r\nact=2\n");
    test::write(need(), "kind=mail_act\nstatus=open\ncite=fleet/bus/mara/TARN_MAIL_CARRY.txt\n");
    // The cite line of the need names the carry file, so the need is already closed when feed
    // runs, and the end of the pass leaves that text as it is.
    EXPECT_EQ(need_during_pass(), closed("reply to the landlord"));
    EXPECT_EQ(test::read(need()), closed("reply to the landlord"));
}

TEST_F(TickNeedTest, AnOpenNeedWithoutTheCarryIsClosedAtTheEnd) {
    test::write(bus() / "TARN_MAIL_CARRY.txt", "act=pay rent\n");
    const std::string open = "kind=mail_act\nstatus=open\n";
    test::write(need(), open);
    // This need does not mention the carry file, so the early close passes over it and feed still
    // sees it open. The end of the pass then closes it with the same text as the early close would
    // give.
    EXPECT_EQ(need_during_pass(), open);
    EXPECT_EQ(test::read(need()), closed("pay rent"));
}

TEST_F(TickNeedTest, NeedsLeftAlone) {
    struct Row {
        const char* name;
        std::optional<std::string> carry;
        std::string need;
    };
    // Each row lacks something that closing needs: a carry file, an act in it, the kind mail_act,
    // or the open status. Three of them name the carry, which shows that the name alone is not
    // enough.
    const Row rows[] = {
        {"no carry file", std::nullopt, "kind=mail_act\nstatus=open\nTARN_MAIL_CARRY\n"},
        {"carry without act, need without carry", "context=x\n", "kind=mail_act\nstatus=open\n"},
        {"need of another kind", "act=a\n", "kind=ask\nstatus=open\nTARN_MAIL_CARRY\n"},
        {"need already closed", "act=a\n", "kind=mail_act\nstatus=closed\nTARN_MAIL_CARRY\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the carry of the previous row, so that the row without one starts clean;
        // removing a file that does not exist is not an error.
        fs::remove(bus() / "TARN_MAIL_CARRY.txt");
        if (row.carry) test::write(bus() / "TARN_MAIL_CARRY.txt", *row.carry);
        test::write(need(), row.need);
        pulse(world_, fakes_.table()).doc;
        // Compared with the exact text written before the pass, so even a rewrite that kept the
        // meaning would fail.
        EXPECT_EQ(test::read(need()), row.need);
    }
}

}  // namespace
}  // namespace tarn::tick
