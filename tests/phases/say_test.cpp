/*
 * Checks how the answer to a query is built from the files on a bus folder and from the facts of
 * the brain phase. The fixture makes temporary project and home folders, a test writes input files
 * into them, and pulse returns a JSON document whose text is then compared line by line. The text
 * opens with two fixed lines, followed by the blocks the query picks and, when the answer is still
 * short, by facts that match the query. Expected strings hold one fixed timestamp, so the clock of
 * the test world must not move.
 */
#include "phases/say.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn::say {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

class SayTest : public ::testing::Test {
  protected:
    fs::path bus() const { return world_.bus_dir(); }

    Lines lines_of(const json& r) {
        Lines lines;
        // The text is copied into a named string because the loop works on string_views, and the
        // characters they point at have to stay alive until each line has been copied out.
        const std::string text = r["text"];
        for (std::string_view line : split_lines(text)) {
            lines.emplace_back(line);
        }
        return lines;
    }

    // A bus with every input of the answer.
    void lay_bus() {
        test::write(bus() / "TARN_FEED_LAST.json",
                    R"({"pick": {"id": "rfc", "action": "read", "cite": "tarn_feed/row_03.json"},
                        "challenge_n": 5})");
        test::write(bus() / "TARN_TICK_LAST.json", R"({"ok": true, "ms": 1234.6})");
        test::write(bus() / "TARN_CONTEXT_LAST.json",
                    R"({"huge": true, "vs": {"tarn_bytes": 50000, "carry_bytes": 9000}})");
        test::write(bus() / "TARN_COMPRESS_LAST.json",
                    R"({"plain_B": 1000, "gz_B": 250, "save_pct": 75.04})");
        // The line other=x is there to be dropped: the expected answers show need, kind and status
        // but not this key. The second context line of the carry file below is left out in the
        // same way, since the first value is the one shown.
        test::write(bus() / "TARN_NEED_NOW.txt", "need=mail act\nkind=ask\nother=x\nstatus=open\n");
        test::write(bus() / "TARN_HEALTH_NOW.txt", "disk=ok\nload=low\n");
        test::write(bus() / "TARN_MAIL_CARRY.txt",
                    "context=two threads\ncontext=second\nwhy=late\n");
        test::write(bus() / "TARN_MAIL_ACT_NOW.txt", "act=reply to Oskar\n");
    }

    test::TempDir project_;
    test::TempDir home_;
    // Built from the paths of the two folders above, so it has to stay declared after them:
    // members are initialised in declaration order.
    World world_ = test::test_world(project_.path(), home_.path());
};

const std::string opening = "Tarn · the river · 2026-12-14T13:05:00Z";

TEST_F(SayTest, GreetingShowsEveryBlock) {
    lay_bus();
    // The padded, upper-case greeting still selects the blocks, while the query member keeps the
    // exact text that was passed in.
    json r = pulse(world_, "  HELLO ").doc;
    EXPECT_EQ(r["query"], "  HELLO ");
    Lines lines = lines_of(r);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], opening);
    EXPECT_EQ(lines[1], "llm=false · disk cite only");
    EXPECT_EQ(lines[2], "mail.act · reply to Oskar");
    EXPECT_EQ(lines[3], "mail.carry · two threads");
    EXPECT_EQ(lines[4], "mail.why · late");
    EXPECT_EQ(lines[5], "brain facts_n=13");
    // Counted from the end, because the number of brain lines before the feed line is not pinned
    // here. These nine lines also pin the rounding: 1234.6 ms is shown as 1235, and 75.04 percent
    // as 75.0.
    const Lines tail(lines.end() - 9, lines.end());
    EXPECT_EQ(tail,
              (Lines{"feed · pick=rfc action=read challenge_n=5 cite=tarn_feed/row_03.json",
                     "tick · ok=true ms=1235",
                     "context · huge=true plain=50000B carry=9000B window=UNBOUNDED",
                     "compress · 1000B → 250B · save≈75.0%", "need.need=mail act", "need.kind=ask",
                     "need.status=open", "health.disk=ok", "health.load=low"}));
    // The spoken form is the first three lines of the text, joined by the same dot separator.
    EXPECT_EQ(r["say"], opening + " · llm=false · disk cite only · mail.act · reply to Oskar");
    EXPECT_EQ(r["cite"][0], "fleet/bus/mara/TARN_MAIL_ACT_NOW.txt");
    EXPECT_EQ(r["cite"][1], "fleet/bus/mara/TARN_MAIL_CARRY.txt");
    EXPECT_EQ(r["cite"][2], "VERSION");
}

TEST_F(SayTest, QueriesPickTheirTopics) {
    lay_bus();
    struct Case {
        const char* query;
        Lines after_opening;
        std::vector<std::string> cites;
    };
    // Matching ignores case, as Tick shows, and a related word can pick a topic, as gzip does for
    // compress. Nothing answers zebra, so its text is the two opening lines alone and its cite is
    // an empty array.
    const Case cases[] = {
        {"gzip please",
         {"compress · 1000B → 250B · save≈75.0%"},
         {"fleet/bus/mara/TARN_COMPRESS_LAST.json"}},
        {"zebra", {}, {}},
        {"Tick", {"tick · ok=true ms=1235"}, {"fleet/bus/mara/TARN_TICK_LAST.json"}},
        // Under six lines: facts that mention the query fill in, without cites.
        {"need",
         {"need.need=mail act", "need.kind=ask", "need.status=open",
          "match · law.mara_steers=\"Mara knows need · steers growth · distributes tasks\" · "
          "cite=tarn · TARN_ROLE_LAW.txt · law.mara_steers"},
         {"fleet/bus/mara/TARN_NEED_NOW.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        json r = pulse(world_, c.query).doc;
        Lines lines = lines_of(r);
        ASSERT_GE(lines.size(), 2u);
        // Skips the two opening lines, which the assertion above guarantees. For need, three lines
        // from the file bring the answer to 2 + 3 = 5, still under six, so one match line follows.
        EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), c.after_opening);
        EXPECT_EQ(r["cite"], json(c.cites));
    }
}

TEST_F(SayTest, BrainBlockAndLawFallback) {
    json r = pulse(world_, "brain zebra").doc;
    Lines lines = lines_of(r);
    // Two opening lines, two brain lines and four laws: one of the first five facts is not a law.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "brain facts_n=13");
    EXPECT_TRUE(lines[3].starts_with("brain.say · tarn · gototarn · cli_present=false"));
    // No fact mentions zebra: the laws among the first five facts stand in (without cites).
    EXPECT_EQ(lines[4],
              "fact · law.brain=\"own disk · not brain-of-others\" · "
              "cite=tarn · PHASE17_BRAIN.md · law.brain");
    EXPECT_TRUE(lines[7].starts_with("fact · law.always_grow="));
    EXPECT_EQ(r["cite"], json::array({"fleet/bus/mara/TARN_BRAIN_LAST.json"}));

    // A VERSION file puts its facts first, so no law is among the first five.
    test::write(project_ / "VERSION", "tt-2.0\nlanguage=Tarn\nphase=37\ncli=gototarn\nstory=x\n");
    // Now 2 + 2 lines: the five lines of VERSION supply the first five facts, which leaves no law
    // to show.
    EXPECT_EQ(lines_of(pulse(world_, "brain zebra").doc).size(), 4u);
}

// The brain is asked through the pulse table, so a stand-in's facts are the ones answered from.
TEST_F(SayTest, BrainComesFromThePulseTable) {
    Pulses pulses;
    int brain_calls = 0;
    pulses[PhaseId::brain] = [&](const World&, Words) {
        ++brain_calls;
        return PhaseRun{
            .ok = true,
            .doc = {
                {"facts_n", 1},
                {"say", "stand-in"},
                {"facts", json::array({json{
                              {"key", "law.zebra"}, {"value", "stripes"}, {"cite", "zoo.txt"}}})}}};
    };
    json r = pulse(world_, "brain zebra", pulses).doc;
    EXPECT_EQ(brain_calls, 1);
    Lines lines = lines_of(r);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "brain facts_n=1");
    EXPECT_EQ(lines[3], "brain.say · stand-in");
    // The query as a whole matches no fact, so the stand-in's law is shown without its cite.
    EXPECT_TRUE(lines[4].starts_with("fact · law.zebra=\"stripes\"")) << lines[4];
    EXPECT_EQ(r["cite"], json::array({"fleet/bus/mara/TARN_BRAIN_LAST.json"}));
    EXPECT_FALSE(fs::exists(bus() / "TARN_BRAIN_LAST.json")) << "the real brain never ran";
}

TEST_F(SayTest, FactLinesAreCappedAndMatchesStopAtFifteenLines) {
    std::string version;
    for (int i = 0; i < 20; ++i) version += "phase" + std::to_string(10 + i) + "=brainy\n";
    test::write(project_ / "VERSION", version);
    // Twenty facts hold "brain" in their value: the first eight become fact lines, each citing.
    json r = pulse(world_, "brain").doc;
    Lines lines = lines_of(r);
    const auto facts = std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.starts_with("fact · "); });
    EXPECT_EQ(facts, 8);
    // Index 4, because the two opening lines, the fact count and the brain's say come first.
    EXPECT_EQ(lines[4], "fact · phase10=\"brainy\" · cite=tarn · VERSION · phase10");
    EXPECT_EQ(r["cite"].size(), 9u);  // eight facts and the brain file

    // A query only the fallback answers: it takes facts until the answer passes 14 lines.
    std::string quartz;
    for (int i = 0; i < 20; ++i) quartz += "phase" + std::to_string(10 + i) + "=quartz\n";
    test::write(project_ / "VERSION", quartz);
    Lines matched = lines_of(pulse(world_, "quartz").doc);
    // Two opening lines plus 13 matches make 15, so seven of the twenty facts are left out.
    EXPECT_EQ(matched.size(), 15u);
    EXPECT_EQ(matched[2], "match · phase10=\"quartz\" · cite=tarn · VERSION · phase10");
}

TEST_F(SayTest, PhaseBlockCopiesVersionLines) {
    test::write(project_ / "VERSION", "tt-2.0\r\n\nphase=37\n4\n5\n6\n7\n8\n9\n");
    json r = pulse(world_, "version").doc;
    // The first eight lines of VERSION are shown, the blank one included, which cuts off the 9.
    // The carriage return after tt-2.0 must not show.
    EXPECT_EQ(lines_of(r), (Lines{opening, "llm=false · disk cite only", "tt-2.0", "", "phase=37",
                                  "4", "5", "6", "7", "8"}));
    EXPECT_EQ(r["cite"], json::array({"VERSION"}));
    fs::remove(project_ / "VERSION");
    EXPECT_EQ(pulse(world_, "version").doc["cite"], json::array({"VERSION"}));
}

TEST_F(SayTest, OddMembersTakeTheirDefaults) {
    test::write(bus() / "TARN_TICK_LAST.json", R"({"ok": "true", "ms": "fast"})");
    test::write(bus() / "TARN_FEED_LAST.json", R"({"pick": 3})");
    test::write(bus() / "TARN_CONTEXT_LAST.json", "{broken");
    Lines lines = lines_of(pulse(world_, "tick feed context").doc);
    // Feed comes before tick although the query names tick first: blocks keep their own order. The
    // unparsable context file gives no line at all, while readable files with members of the wrong
    // type give a line of defaults.
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
              (Lines{"feed · pick=? action=? challenge_n=0 cite=", "tick · ok=false ms=0"}));
}

TEST_F(SayTest, ReportSet) {
    // There is no tick file here, so the answer is just the two opening lines, and the expected
    // report stays short.
    json r = pulse(world_, "tick").doc;
    EXPECT_EQ(test::read(bus() / "TARN_SAY_LAST.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(project_ / "releases/say.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(bus() / "TARN_SAY_NOW.txt"),
              "# TARN SAY · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=27\nquery=tick\n"
              "cmd=gototarn say\nlaw=disk cite · not LLM\n----\n" +
                  opening + "\nllm=false · disk cite only\n");
    EXPECT_EQ(r["phase"], 27);
    EXPECT_EQ(r["ok"], true);
}

}  // namespace
}  // namespace tarn::say
