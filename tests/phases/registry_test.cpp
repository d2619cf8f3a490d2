#include "phases/registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/pretty_json.hpp"
#include "phases/chore.hpp"
#include "phases/tick.hpp"

namespace tarn {
namespace {

using nlohmann::json;

// A row out of its place would hand one phase's pulse to another's name.
TEST(Registry, RowsStandInPhaseOrderWithUniqueNames) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < phases().size(); ++i) {
        const Phase& p = phases()[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(static_cast<std::size_t>(p.id), i);
        EXPECT_TRUE(names.insert(p.name).second);
        EXPECT_TRUE(p.pulse);
        ASSERT_FALSE(p.rows.empty());
        EXPECT_EQ(p.rows.front()->name, p.name);
    }
    // Every phase the ring runs has its note; the ring names each chore once.
    std::set<std::string_view> chores;
    for (const chore::Slot& slot : chore::ring) {
        EXPECT_FALSE(slot.note().empty()) << slot.name();
        EXPECT_TRUE(chores.insert(slot.name()).second) << slot.name();
    }
}

// The step records keep the JSON kinds of their members: a skipped step's time is a whole 0, a
// step that ran shows its tenths even when they are none, and the carry note has no time.
TEST(Registry, TickStepRecordsKeepTheirJsonKinds) {
    struct Case {
        tick::StepRecord record;
        std::string printed;
    };
    const Case cases[] = {
        {{.step = "feed", .ok = true, .ms = 12.5}, R"({"ms":12.5,"ok":true,"step":"feed"})"},
        {{.step = "feed", .ok = false, .ms = 3.0}, R"({"ms":3.0,"ok":false,"step":"feed"})"},
        // the reason is the reports' alone
        {{.step = "feed", .ok = false, .ms = 3.0, .reason = "feed: 3 of 14 answered"},
         R"({"ms":3.0,"ok":false,"step":"feed"})"},
        {{.step = "watch", .skipped = true, .note = "set TARN_TICK_WATCH=0 to skip"},
         R"({"ms":0,"note":"set TARN_TICK_WATCH=0 to skip","ok":true,"skipped":true,"step":"watch"})"},
        {{.step = "mail_carry", .skipped = true, .timed = false},
         R"({"ok":true,"skipped":true,"step":"mail_carry"})"},
        {{.step = "mail_carry", .timed = false, .act = "pay", .cite = "c"},
         R"({"act":"pay","cite":"c","ok":true,"step":"mail_carry"})"},
        {{.step = "chore",
          .ok = false,
          .ms = 1.5,
          .error = "chore: out of memory",
          .chore = "next"},
         R"({"chore":"next","error":"chore: out of memory","ms":1.5,"ok":false,"step":"chore"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(pretty_json_line(json::parse(c.printed)), pretty_json_line(json(c.record)));
    }
}

// The run record takes each step as it ran: a failed one with its reason, else its line, a
// skipped one at 0.
TEST(Registry, TickRunRecordFromTheSteps) {
    tick::Result result;
    result.ok = false;
    result.ms = 14.5;
    result.chore = "cache";
    result.steps = {{.step = "feed", .ok = false, .ms = 14.5},
                    {.step = "learn", .skipped = true},
                    {.step = "mail_carry", .timed = false},
                    {.step = "brain", .ok = false, .ms = 1, .reason = "brain: no facts"}};
    const reports::RunRecord run = tick::run_record(result);
    EXPECT_EQ(run.command, "tick");
    EXPECT_FALSE(run.green);
    EXPECT_EQ(run.total_ms, 14.5);
    EXPECT_EQ(run.chore, "cache");
    ASSERT_EQ(run.steps.size(), 4u);
    EXPECT_EQ(run.steps[0].fail_text, "FAIL · feed reported ok false");
    EXPECT_EQ(run.steps[3].fail_text, "brain: no facts");
    EXPECT_EQ(run.steps[0].ms, 14.5);
    EXPECT_TRUE(run.steps[1].skipped);
    EXPECT_EQ(run.steps[1].ms, 0);
    EXPECT_TRUE(run.steps[2].ok);
    EXPECT_EQ(run.steps[2].fail_text, "");
}

}  // namespace
}  // namespace tarn
