// The metrics file: each command's rows, the others' kept, the last GREEN carried over a RED
// run, foreign lines dropped, and two writers at once.
#include "phases/reports/metrics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <thread>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "phases/reports/summaries.hpp"
#include "report_times.hpp"
#include "test_support.hpp"

namespace tarn::reports {
namespace {

using test::noon;
const double noon_s = 1797249600;

RunRecord run_of(std::string command, SysTime ended, bool green) {
    RunRecord run{.command = std::move(command), .green = green, .ended = ended, .total_ms = 1500};
    run.steps = {{.name = "feed", .ok = green, .ms = 250, .fail_text = green ? "" : "feed · RED"},
                 {.name = "learn", .ok = true, .skipped = true}};
    return run;
}

std::optional<double> value_of(const std::vector<Sample>& samples, std::string_view name,
                               std::string_view labels) {
    for (const Sample& s : samples) {
        if (s.name == name && s.labels == labels) return s.value;
    }
    return std::nullopt;
}

TEST(Metrics, ARunRewritesItsOwnRowsAndKeepsTheOthers) {
    std::vector<Sample> file =
        read_samples(metrics_text(merged_samples({}, run_of("prove", noon, true), std::nullopt)));
    file = read_samples(metrics_text(
        merged_samples(file, run_of("tick", noon + std::chrono::hours(1), false), std::nullopt)));
    file = read_samples(metrics_text(
        merged_samples(file, run_of("prove", noon + std::chrono::hours(2), false), std::nullopt)));
    struct Row {
        const char* name;
        const char* labels;
        std::optional<double> want;
    };
    const Row rows[] = {
        {"gototarn_last_run_timestamp_seconds", R"(command="prove")", noon_s + 7200},
        // RED now: the last GREEN is the first prove's
        {"gototarn_last_green_timestamp_seconds", R"(command="prove")", noon_s},
        {"gototarn_last_run_green", R"(command="prove")", 0},
        {"gototarn_last_run_duration_seconds", R"(command="prove")", 1.5},
        {"gototarn_last_run_steps", R"(command="prove",result="failed")", 1},
        {"gototarn_last_run_steps", R"(command="prove",result="skipped")", 1},
        {"gototarn_last_run_timestamp_seconds", R"(command="tick")", noon_s + 3600},
        {"gototarn_last_green_timestamp_seconds", R"(command="tick")", 0},  // never GREEN
        {"gototarn_tick_step_ok", R"(step="feed")", 0},
        {"gototarn_tick_step_duration_seconds", R"(step="feed")", 0.25},
        {"gototarn_tick_step_skipped", R"(step="learn")", 1},
        {"gototarn_tick_passes", R"(window="7d")", 0},
        {"gototarn_tick_step_ok", R"(command="prove")", std::nullopt},  // steps are the tick's
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + r.labels);
        EXPECT_EQ(value_of(file, r.name, r.labels), r.want);
    }
    EXPECT_EQ(file.size(), 2u * 7u + 3u * 2u + 3u * 2u);  // two commands, two steps, three windows
}

TEST(Metrics, EveryMetricHasHelpAndTypeAndTheHistorysWindows) {
    HouseState house;
    house.uptime[0].passes = 72;
    house.uptime[0].green = 70;
    const std::string text = metrics_text(merged_samples({}, run_of("tick", noon, true), house));
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with("#")) continue;
        const std::string name(line.substr(0, line.find('{')));
        SCOPED_TRACE(name);
        EXPECT_NE(text.find("# HELP " + name + " "), std::string::npos);
        EXPECT_NE(text.find("# TYPE " + name + " gauge\n"), std::string::npos);
        EXPECT_FALSE(name.ends_with("_total"));
    }
    EXPECT_NE(text.find("gototarn_tick_passes{window=\"24h\"} 72\n"), std::string::npos);
    EXPECT_NE(text.find("gototarn_tick_green_passes{window=\"24h\"} 70\n"), std::string::npos);
}

// A line that is not of the shape written here is dropped, not copied on for the collector
// to refuse the whole file over.
TEST(Metrics, OnlyRowsOfOurShapeAreKept) {
    struct Case {
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {R"(gototarn_last_run_green{command="prove"} 1)", true},
        {R"(gototarn_tick_step_ok{step="a\"b\\c\nd"} 0)", true},
        {"gototarn_last_run_green 1", true},
        {R"(gototarn_last_run_green{command="prove"} 1e3)", true},
        {R"(node_load1{command="prove"} 1)", false},
        {R"(gototarn_last_run_green{command="prove"} NaN)", false},
        {R"(gototarn_last_run_green{command="prove"} 1 1700000000)", false},
        {R"(gototarn_last_run_green{command="prove} 1)", false},
        {R"(gototarn_last_run_green{command="a\x"} 1)", false},
        {R"(gototarn_last_run_green{Command="prove"} 1)", false},
        {R"(gototarn_last_run_green{command="prove",} 1)", false},
        {R"(gototarn_last_run_green{command="prove"}1)", false},
        {R"(gototarn_last_run_green{command="prove"} )", false},
        {"# HELP gototarn_last_run_green x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read_samples(c.line + "\n").size(), c.kept ? 1u : 0u);
    }
    // the others' rows in a file of mixed lines survive a rewrite; the foreign lines do not
    const std::string mixed =
        "garbage\n" + std::string(cases[0].line) + "\nnode_load1 3\n" + std::string(cases[1].line);
    const std::string text = metrics_text(
        merged_samples(read_samples(mixed), run_of("gates", noon, true), std::nullopt));
    EXPECT_NE(text.find(cases[0].line), std::string::npos);
    EXPECT_EQ(text.find("node_load1"), std::string::npos);
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    EXPECT_EQ(read_samples(text).size(), 1u + 1u + 7u);
}

// Commands ending at once each keep the others' rows: under the folder's lock no writer
// rewrites from a file another is replacing. Every write here is of a command of its own, so a
// row lost to a race stays lost.
TEST(Metrics, WritersAtOnceKeepEachOthersRows) {
    test::TempDir dir;
    constexpr int writers = 4, runs = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            const PageInput page{.now = noon};
            for (int i = 0; i < runs; ++i)
                (void)write_summaries(dir.path(), run_of(fmt::format("c{}_{}", t, i), noon, true),
                                      page);
        });
    }
    for (auto& t : threads) t.join();
    const std::vector<Sample> file = read_samples(test::read(dir / "gototarn.prom"));
    for (int t = 0; t < writers; ++t) {
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE(fmt::format("c{}_{}", t, i));
            EXPECT_EQ(
                value_of(file, "gototarn_last_run_green", fmt::format("command=\"c{}_{}\"", t, i)),
                1);
        }
    }
}

// A FIFO in the file's place, with a writer holding its other end open, is not read for the
// rows it holds (the read would wait for ever at the run's end); as every file we write, it gets
// the new rows.
TEST(Metrics, AFifoInTheFilesPlaceIsNotReadButWritten) {
    test::TempDir dir;
    const fs::path file = dir / "gototarn.prom";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const UniqueFd end(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(end.valid());
    ASSERT_TRUE(write_metrics(dir.path(), run_of("gates", noon, true), std::nullopt));
    std::string sent(1 << 16, '\0');
    const ssize_t n = ::read(end.get(), sent.data(), sent.size());
    ASSERT_GT(n, 0);
    sent.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(value_of(read_samples(sent), "gototarn_last_run_green", "command=\"gates\""), 1);
}

}  // namespace
}  // namespace tarn::reports
