/*
 * Runs the answer phase on scratch project and home folders and compares what it returns with what
 * it leaves on disk. A pulse reads the wedge from the steal file, asks curious for questions and
 * takes the first, then picks a bank row for the wedge or a fallback answer. The result goes to
 * the bus, the release copy and a text report, and three stamp lines go into the steal file. If
 * the stored answer is ok and names the same wedge, those files stay untouched and the old answer
 * comes back marked as refreshed. The tests share a fixture whose fake clock shows the order of
 * steps.
 */
#include "phases/answer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/json_member.hpp"
#include "base/pretty_json.hpp"
#include "test_support.hpp"

namespace tarn::answer {
namespace {

using nlohmann::json;

// Expected both in the result's law member and on the law= line of the text report, so a change of
// wording in the phase has to be repeated here.
const std::string law = "answer · one steal · disk cite · not crawl · not LLM";
const std::string loop_answer =
    "Every loop turn writes GREEN/RED + cite on disk before the next turn · silent forever loops "
    "= silt";

class AnswerTest : public ::testing::Test {
  protected:
    fs::path bus() const { return home_ / "fleet/bus/mara"; }
    fs::path steal() const { return bus() / "TARN_DEV_COMMUNITY_STEAL.txt"; }
    fs::path last() const { return bus() / "TARN_ANSWER_LAST.json"; }
    fs::path now() const { return bus() / "TARN_ANSWER_NOW.txt"; }
    fs::path release() const { return project_ / "releases/answer.json"; }

    // A world whose clock counts its calls: "t1", "t2", ...
    World counting_world() {
        // The copy's clock still counts in the fixture through the captured this, so a second
        // pulse in the same test goes on from the last number instead of starting at t1 again.
        World world = world_;
        world.clock.iso_ts = [this] { return "t" + std::to_string(++clock_calls_); };
        return world;
    }

    // Both folders must stay declared above world_: members are initialized in declaration order,
    // and world_ is built from their paths.
    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
    int clock_calls_ = 0;
};

// Fixes the whole output for an empty disk, so a member added to the result or a line added to the
// report fails here first.
TEST_F(AnswerTest, NoStealFileAndNoPreviousAnswer) {
    json r = pulse(world_).doc;
    const std::string curious_now = (bus() / "TARN_CURIOUS_NOW.txt").string();
    const std::string no_row =
        "No steal bank row for wedge=unknown · keep curious · do not crawl · invent from disk "
        "cites only";
    // The unknown phase shows up in two ways: the result holds the number 35, while the question
    // and the report's phase= line show a question mark.
    EXPECT_EQ(r, (json{
                     {"agent", "tarn"},
                     {"answer", no_row},
                     {"cites", {curious_now, "VERSION"}},
                     {"kind", "answer"},
                     {"law", law},
                     {"llm", false},
                     {"ok", true},
                     {"phase", 35},
                     {"q", "Phase ? · what door is still closed that a small tick could open?"},
                     {"say", "answer · ask_then_stamp · wedge=unknown · one steal · not crawl"},
                     {"technique", "ask_then_stamp"},
                     {"ts", "2026-12-14T13:05:00Z"},
                     {"version", "tarn-answer-0.1"},
                     {"wedge", "unknown"},
                 }));
    // The bus copy and the release copy must match the returned document byte for byte, so the
    // result may not change after it is written.
    EXPECT_EQ(test::read(last()), pretty_json_line(r));
    EXPECT_EQ(test::read(release()), pretty_json_line(r));
    EXPECT_EQ(test::read(now()),
              "# TARN ANSWER · 2026-12-14T13:05:00Z\n"
              "verdict=GREEN\n"
              "phase=?\n"
              "wedge=unknown\n"
              "technique=ask_then_stamp\n"
              "cmd=gototarn answer\n"
              "law=" +
                  law +
                  "\n"
                  "----\n"
                  "Q · Phase ? · what door is still closed that a small tick could open?\n"
                  "A · " +
                  no_row + "\ncites · " + curious_now + " · VERSION\n");
    EXPECT_FALSE(fs::exists(steal())) << "a missing steal file is not created";
    // The curious run inside wrote its own files.
    EXPECT_TRUE(fs::exists(bus() / "TARN_CURIOUS_LAST.json"));
    EXPECT_TRUE(fs::exists(bus() / "TARN_ALWAYS_GROW.txt"));
}

// Curious is asked through the pulse table: its first question is the one answered, and the
// real phase never runs, even when the answer is locked already.
TEST_F(AnswerTest, CuriousComesFromThePulseTable) {
    Pulses pulses;
    int curious_calls = 0;
    // The replacement captures the counter by reference, so each call made through the table is
    // seen by the test. Its document holds just the questions array, which is enough for the phase
    // to go on.
    pulses[PhaseId::curious] = [&](const World&, Words) {
        ++curious_calls;
        return PhaseRun{.ok = true,
                        .doc = {{"questions", json::array({json{{"q", "Why stripes?"}}})}}};
    };
    json r = pulse(world_, pulses).doc;
    EXPECT_EQ(r["q"], "Why stripes?");
    EXPECT_EQ(curious_calls, 1);
    // The real curious phase writes this file, as the first test shows, so its absence proves that
    // the table's entry ran instead.
    EXPECT_FALSE(fs::exists(bus() / "TARN_CURIOUS_LAST.json"));

    // The pulse above stored wedge=unknown, so this new wedge does not match and the next pulse
    // answers afresh. The one after it finds agent_loops stored and is locked. One curious call
    // for each of the three pulses gives the count of 3.
    test::write(steal(), "wedge=agent_loops\n");
    pulse(world_, pulses).doc;
    EXPECT_TRUE(read_ok(pulse(world_, pulses).doc));
    EXPECT_EQ(curious_calls, 3);
    EXPECT_FALSE(fs::exists(bus() / "TARN_CURIOUS_LAST.json"));
}

TEST_F(AnswerTest, BankRowCitesAndStamp) {
    test::write(project_ / "VERSION", "phase=41\n");
    // The url line ends in a carriage return and a line feed. The return must reach neither the
    // cite nor the rewritten file, where the line ends in a plain line feed.
    test::write(steal(), "# from mara\nwedge=agent_loops\nurl=https://v.example/9\r\nnote=keep\n");
    fs::create_directories(world_.mirror_dir());
    World world = counting_world();
    json r = pulse(world).doc;
    EXPECT_EQ(r["technique"], "receipt_gated_loop");
    EXPECT_EQ(r["answer"], loop_answer);
    EXPECT_EQ(r["phase"], 41);
    // Order matters: the steal file comes first, then the row's own cites, and the url from the
    // steal file last.
    EXPECT_EQ(r["cites"],
              json({steal().string(), (bus() / "MARA_KIDS_WATCH_LAW.txt").string(),
                    "gototarn tick · chore · leave_kid_watcher", "https://v.example/9"}));
    EXPECT_EQ(r["say"], "answer · receipt_gated_loop · wedge=agent_loops · one steal · not crawl");
    // The question is curious's first: this run's curious saw the open wedge.
    EXPECT_EQ(r["q"],
              "What ONE technique in agent_loops can Tarn learn without becoming that "
              "channel?");
    EXPECT_EQ(test::read(world.mirror_dir() / "answer.json"), test::read(last()));

    // The clock is asked three times here after curious's three (result, its report, the new
    // always-grow file): the result, the text report's heading, the steal file's stamp.
    EXPECT_EQ(r["ts"], "t4");
    EXPECT_TRUE(test::read(now()).starts_with("# TARN ANSWER · t5\n"));
    // The lines from before keep their order, the comment line included, and the three stamp lines
    // follow at the end.
    EXPECT_EQ(test::read(steal()),
              "# from mara\nwedge=agent_loops\nurl=https://v.example/9\nnote=keep\n"
              "technique=receipt_gated_loop\nanswer=" +
                  loop_answer + "\nanswered=t6\n");
    EXPECT_NE(test::read(now()).find("\ncites · " + steal().string() + " · " +
                                     (bus() / "MARA_KIDS_WATCH_LAW.txt").string() +
                                     " · gototarn tick · chore · leave_kid_watcher · "
                                     "https://v.example/9\n"),
              std::string::npos);
}

TEST_F(AnswerTest, SameWedgeStaysLocked) {
    test::write(steal(), "wedge=agent_loops\n");
    World world = counting_world();
    json first = pulse(world).doc;
    // An ASSERT, because the clock values expected of the second run build on this one: the first
    // run uses t1 to t6, so the second run's curious starts at t7.
    ASSERT_EQ(first["ts"], "t4");
    const std::string stamped = test::read(steal());
    // Marks on the answer files show whether the second run writes any of them.
    test::write(now(), "mark\n");
    // The marks differ from anything the phase would write, so a rewrite shows even if it would
    // have produced the same answer again.
    test::write(release(), "mark\n");
    const std::string last_before = test::read(last());

    json second = pulse(world).doc;
    json expected = first;
    expected["refreshed"] = "t9";  // after curious's two (its always-grow file exists now)
    expected["say"] = "answer · already locked · wedge=agent_loops · cite disk";
    // Apart from refreshed and say, the locked result is the stored one, so ts is still t4. The
    // two changed members are for the caller: the stored file is compared below and does not get
    // them.
    EXPECT_EQ(second, expected);
    EXPECT_EQ(test::read(last()), last_before);
    EXPECT_EQ(test::read(now()), "mark\n");
    EXPECT_EQ(test::read(release()), "mark\n");
    EXPECT_EQ(test::read(steal()), stamped);
    // ...while the curious run inside still writes its own, and no longer asks for the wedge.
    EXPECT_TRUE(test::read(bus() / "TARN_CURIOUS_NOW.txt").starts_with("# TARN CURIOUS · t8\n"));
    EXPECT_EQ(test::read(bus() / "TARN_CURIOUS_LAST.json").find("What ONE technique"),
              std::string::npos);
}

// Each stored text is a near miss of {"ok": true, "wedge": "w"}. A looser check, such as taking
// the text "true" for ok or ignoring case, would lock one of them and fail here.
TEST_F(AnswerTest, WhatDoesNotLock) {
    struct Case {
        const char* name;
        std::string previous;  // TARN_ANSWER_LAST.json; "<fifo>" for a FIFO
    };
    const Case cases[] = {
        {"ok false", R"({"ok": false, "wedge": "w"})"},
        {"ok as text", R"({"ok": "true", "wedge": "w"})"},
        {"no ok", R"({"wedge": "w"})"},
        {"other wedge", R"({"ok": true, "wedge": "agent_loops"})"},
        {"wedge differs in case", R"({"ok": true, "wedge": "W"})"},
        {"wedge not text", R"({"ok": true, "wedge": ["w"]})"},
        {"not an object", R"([{"ok": true, "wedge": "w"}])"},
        {"text after the value", R"({"ok": true, "wedge": "w"} x)"},
        {"not JSON", "ok=true\nwedge=w\n"},
        {"a FIFO", "<fifo>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the answer and the stamps of the case before, which would otherwise decide
        // whether this one locks.
        fs::remove_all(bus());
        test::write(steal(), "wedge=w\n");
        if (c.previous == "<fifo>") {
            ASSERT_EQ(::mkfifo(last().c_str(), 0600), 0);
        } else {
            test::write(last(), c.previous);
        }
        json r = pulse(world_).doc;
        // The locked result carries a refreshed member, so its absence shows that the question was
        // answered anew.
        EXPECT_EQ(r.contains("refreshed"), false);
        EXPECT_EQ(r["technique"], "ask_then_stamp");
        EXPECT_EQ(r["wedge"], "w");
        EXPECT_TRUE(test::read(steal()).ends_with("answered=2026-12-14T13:05:00Z\n"));
        // The FIFO case skips the comparison, since a plain read of a FIFO without a writer can
        // block. What becomes of the FIFO is not checked.
        if (c.previous != "<fifo>") {
            EXPECT_EQ(test::read(last()), pretty_json_line(r));
        }
    }
}

TEST_F(AnswerTest, NewWedgeUnlocks) {
    test::write(steal(), "wedge=one\n");
    pulse(world_).doc;
    // The sibling names a new wedge; the stamps of the old answer are still in the file.
    std::string text = test::read(steal());
    // The 9 is the length of "wedge=one". The stamp lines below it stay, as they would after a
    // hand edit of the first line.
    text.replace(text.find("wedge=one"), 9, "wedge=agent_loops");
    test::write(steal(), text);
    json r = pulse(world_).doc;
    EXPECT_EQ(r["wedge"], "agent_loops");
    EXPECT_EQ(r["technique"], "receipt_gated_loop");
    EXPECT_EQ(test::read(last()), pretty_json_line(r));
    // The old stamps are replaced and not added to: one technique, one answer and one answered
    // line remain, now for the new wedge.
    EXPECT_EQ(test::read(steal()), "wedge=agent_loops\ntechnique=receipt_gated_loop\nanswer=" +
                                       loop_answer + "\nanswered=2026-12-14T13:05:00Z\n");
}

// Keys must match whole and at the start of the line. So answer= goes but answers= stays, and the
// indented wedge line is neither read as the wedge nor removed. The blank line and the closing
// comment survive, with the stamps after them.
TEST_F(AnswerTest, StampReplacesOnlyItsOwnKeys) {
    test::write(steal(),
                "answer=old\nanswers=keep\ntechnique=old\n wedge=indented\nanswered=old\n"
                "wedge=w\nurl=\n\n# end\n");
    json r = pulse(world_).doc;
    // The fallback answer has two cites of its own, as in the first test, which leaves no place
    // for the empty url.
    EXPECT_EQ(r["cites"].size(), 2u) << "an empty url is not cited";
    EXPECT_EQ(test::read(steal()),
              "answers=keep\n wedge=indented\nwedge=w\nurl=\n\n# end\n"
              "technique=ask_then_stamp\n"
              "answer=No steal bank row for wedge=w · keep curious · do not crawl · invent from "
              "disk cites only\n"
              "answered=2026-12-14T13:05:00Z\n");
}

TEST_F(AnswerTest, StealFileThatCannotBeReadIsLeftAlone) {
    struct Case {
        const char* name;
        std::string bytes;  // "<fifo>" or "<folder>" for those
    };
    const Case cases[] = {
        {"not UTF-8", "wedge=agent_loops\xff\n"},
        {"a FIFO", "<fifo>"},
        {"a folder", "<folder>"},
    };
    // Marker texts in angle brackets choose the kind of file to make, and any other text is
    // written as it stands. The checks at the end of the loop tell them apart by the first
    // character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bus());
        fs::create_directories(bus());
        if (c.bytes == "<fifo>") {
            ASSERT_EQ(::mkfifo(steal().c_str(), 0600), 0);
        } else if (c.bytes == "<folder>") {
            fs::create_directories(steal());
        } else {
            test::write(steal(), c.bytes);
        }
        json r = pulse(world_).doc;
        // The first case names agent_loops ahead of its bad byte and still counts as unknown: one
        // invalid byte rejects the file as a whole, not just its line.
        EXPECT_EQ(r["wedge"], "unknown");
        EXPECT_EQ(r["technique"], "ask_then_stamp");
        if (c.bytes == "<fifo>") {
            // Stamping must not put a regular file in the FIFO's place, which would cut off
            // whoever has it open.
            EXPECT_TRUE(fs::is_fifo(steal()));
        }
        if (c.bytes == "<folder>") {
            EXPECT_TRUE(fs::is_directory(steal()));
        }
        if (!c.bytes.starts_with('<')) {
            EXPECT_EQ(test::read(steal()), c.bytes);
        }
    }
}

TEST_F(AnswerTest, VersionWithoutPhaseLine) {
    test::write(project_ / "VERSION", "release=3\n");
    json r = pulse(world_).doc;
    // A VERSION file without a phase= line gives the same pair as no file at all: 35 in the
    // result, a question mark in the report.
    EXPECT_EQ(r["phase"], 35);
    EXPECT_NE(test::read(now()).find("\nphase=?\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn::answer
