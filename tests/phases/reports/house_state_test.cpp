// The headline and uptime from the history: since when, the last pass of the other colour,
// the windows, and the quick reader that takes a month of lines on every tick.
#include "phases/reports/house_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/unique_fd.hpp"
#include "phases/reports/reports.hpp"
#include "report_times.hpp"
#include "test_support.hpp"

namespace tarn::reports {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

using test::noon;

RunRecord tick_at(SysTime ended, bool green) {
    RunRecord run{
        .command = "tick", .green = green, .ended = ended, .total_ms = 10, .chore = "say"};
    run.steps = {{.name = "feed", .ok = green, .ms = 5, .fail_text = green ? "" : "feed · RED"}};
    return run;
}

// The quick reader takes what the chart's reader takes, and refuses what it refuses.
TEST(HouseState, MarksReadBackOnTheChartsTerms) {
    const std::string good = history_line(tick_at(noon, false));
    const std::string line = good.substr(0, good.size() - 1);
    const std::string cases[] = {
        line,
        R"({"chore":"a\"b","ms":1.5e2,"steps":[],"ts":"2026-12-14T12:00:00Z","verdict":"GREEN"})",
        R"({"chore":"x","ms":-,"steps":[],"ts":"2026-12-14T12:00:00Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[{"name":"feed","ok":true,"ms":1}],"ts":"2026-12-14T12:00:00Z","verdict":"GREEN"})",
        line.substr(0, 40),
        line + "x",
        line + " ",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T12:00:00Z","verdict":"AMBER"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T12:00:0Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-13-14T12:00:00Z","verdict":"RED"})",
        R"({"chore":"x","steps":[],"ts":"2026-12-14T12:00:00Z","verdict":"RED"})",
        R"({"ts":"2026-12-14T12:00:00Z","verdict":"RED"})",
        R"({"verdict":"GREEN","ts":"2026-12-14T12:00:00Z","ms":5,"steps":[]})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T12:00:00Z","verdict":"RED"})",
        // times at the edges of their fields, read by the quick reader or left to the other
        R"({"chore":"x","ms":1,"steps":[],"ts":"2024-02-29T23:59:59Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-02-29T00:00:00Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T24:00:00Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T12:00:60Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"1969-12-31T23:59:59Z","verdict":"RED"})",
        R"({"chore":"x","ms":1,"steps":[],"ts":"2026-12-14T12:00:0xZ","verdict":"RED"})",
        "",
        "[]",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const auto mark = mark_from_line(text);
        const auto pass = pass_from_line(text);
        ASSERT_EQ(mark.has_value(), pass.has_value());
        if (!mark) continue;
        EXPECT_EQ(mark->ended, pass->ended);
        EXPECT_EQ(mark->green, pass->green);
    }
}

TEST(HouseState, SinceWhenAndTheOtherColour) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> passes;  // hours before noon, GREEN; oldest first
        bool green;
        int since_h;
        std::optional<int> other_h;
    };
    const Case cases[] = {
        {"one pass", {{1, false}}, false, 1, std::nullopt},
        {"always GREEN", {{5, true}, {3, true}, {1, true}}, true, 5, std::nullopt},
        {"RED since the second of three", {{5, true}, {3, false}, {1, false}}, false, 3, 5},
        {"back to GREEN after one RED", {{5, true}, {3, false}, {1, true}}, true, 1, 3},
        {"an older run of the same colour does not count",
         {{9, false}, {7, true}, {5, false}, {3, false}},
         false,
         5,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PassMark> marks;
        for (auto it = c.passes.rbegin(); it != c.passes.rend(); ++it)
            marks.push_back({.ended = noon - hours(it->first), .green = it->second});
        const auto state = house_state(marks, noon);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->green, c.green);
        EXPECT_EQ(state->since, noon - hours(c.since_h));
        EXPECT_EQ(state->last_pass, noon - hours(c.passes.back().first));
        ASSERT_EQ(state->last_other.has_value(), c.other_h.has_value());
        if (c.other_h) {
            EXPECT_EQ(*state->last_other, noon - hours(*c.other_h));
        }
    }
    EXPECT_FALSE(house_state({}, noon));
}

TEST(HouseState, UptimeCountsEachWindowToTheMomentOfThePage) {
    // newest first: 1 h RED, 23 h GREEN, 24 h GREEN (on the edge, in), 25 h RED, 6 d GREEN,
    // 8 d RED, 29 d GREEN, 31 d GREEN (out of every window)
    const std::vector<std::pair<int, bool>> ago = {{1, false},      {23, true},     {24, true},
                                                   {25, false},     {24 * 6, true}, {24 * 8, false},
                                                   {24 * 29, true}, {24 * 31, true}};
    std::vector<PassMark> marks;
    for (auto [h, green] : ago) marks.push_back({.ended = noon - hours(h), .green = green});
    const auto state = house_state(marks, noon);
    ASSERT_TRUE(state);
    const std::pair<std::size_t, std::size_t> want[] = {{3, 2}, {5, 3}, {7, 4}};  // passes, green
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(state->uptime[i].label);
        EXPECT_EQ(state->uptime[i].passes, want[i].first);
        EXPECT_EQ(state->uptime[i].green, want[i].second);
    }
    EXPECT_EQ(percent_text(state->uptime[0]), "66.7 %");
    EXPECT_EQ(percent_text(Uptime{}), "no passes");
    EXPECT_EQ(*state->last_green, noon - hours(23));
}

// The file is read newest first, past lines that do not read back, and no further back than
// the state needs: the start of the run and the longest window.
TEST(HouseState, ReadsTheHistoryNewestFirstAndStopsWhenDecided) {
    test::TempDir dir;
    const fs::path file = dir / "ticks.jsonl";
    std::string text;
    for (int day = 40; day >= 35; --day)
        text += history_line(tick_at(noon - hours(24 * day), true));
    text += history_line(tick_at(noon - hours(24 * 34), false));
    text += "{\"chore\":\"torn\n\n";
    for (int h = 48; h >= 1; --h) text += history_line(tick_at(noon - hours(h), true));
    test::write(file, text.substr(0, text.size() - 1));  // the last line without its line feed
    const auto marks = read_marks(file, noon);
    ASSERT_EQ(marks.size(), 48u + 1u);
    EXPECT_EQ(marks.front().ended, noon - hours(1));
    EXPECT_FALSE(marks.back().green);  // the RED pass 34 days back ends the run; nothing older
    const auto state = house_state(marks, noon);
    EXPECT_EQ(state->since, noon - hours(48));
    EXPECT_EQ(*state->last_other, noon - hours(24 * 34));
    EXPECT_TRUE(read_marks(dir / "missing.jsonl", noon).empty());
}

// The state and the notifier read the history only when it is a regular file: a FIFO in its
// place with a writer holding its other end open would keep the read waiting for ever.
TEST(HouseState, AHistoryThatIsNotARegularFileReadsAsNone) {
    test::TempDir dir;
    const fs::path fifo = dir / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    fs::create_directories(dir / "folder.jsonl");
    for (const char* name : {"fifo.jsonl", "folder.jsonl", "missing.jsonl"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_history_text(dir / name));
        EXPECT_TRUE(read_marks(dir / name, noon).empty());
    }
}

}  // namespace
}  // namespace tarn::reports
