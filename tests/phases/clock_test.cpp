#include "phases/clock.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "scoped_env.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

TEST(Clock, TimestampsFromTheRealDate) {
    const ProcessRunner run = process_runner();
    // The message after `<<` is evaluated only on failure and runs `date` again, so the time it
    // prints can be later than the one that failed.
    EXPECT_TRUE(std::regex_match(iso_ts(run), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << iso_ts(run);
    EXPECT_TRUE(std::regex_match(chrono_like_ts(run),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << chrono_like_ts(run);
}

// A `date` stand-in: records the arguments it was given and answers as the case says. Every
// `date` child is started under the same bounds.
struct FakeDate {
    std::expected<ProcessResult, std::string> answer;
    std::vector<std::vector<std::string>> calls;

    ProcessRunner runner() {
        return [this](const std::vector<std::string>& argv, const SpawnOptions& options) {
            EXPECT_EQ(options.time_limit, date_time_limit);
            EXPECT_EQ(options.capture_limit, date_output_limit);
            calls.push_back(argv);
            return answer;
        };
    }
};

ProcessResult date_printed(std::string out, int code = 0) {
    ProcessResult result;
    result.exited = true;
    result.exit_code = code;
    result.out = std::move(out);
    return result;
}

ProcessResult stopped_at_the_limit() {
    ProcessResult result;
    result.signal = SIGTERM;
    result.timed_out = true;
    return result;
}

ProcessResult flooding() {
    ProcessResult result = date_printed(std::string(date_output_limit, '2'));
    result.out_cut = true;
    return result;
}

TEST(Clock, WhatDateSays) {
    struct Case {
        const char* name;
        std::expected<ProcessResult, std::string> answer;
        std::string expected;
    };
    const Case cases[] = {
        {"trimmed", date_printed(" 2026-12-14T13:05:00Z\n"), "2026-12-14T13:05:00Z"},
        {"status ignored", date_printed("2026-12-14T13:05:00Z\n", 1), "2026-12-14T13:05:00Z"},
        {"failing and silent", date_printed("", 3), ""},
        {"not utf-8", date_printed("\xff\n"), "unknown"},
        {"cannot start", std::unexpected(std::string("No such file or directory")), "unknown"},
        {"stopped at its time limit", stopped_at_the_limit(), "unknown"},
        {"printing past its output bound", flooding(), "unknown"},
        {"printing up to its output bound", date_printed(std::string(date_output_limit, '2')),
         std::string(date_output_limit, '2')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDate date{c.answer, {}};
        EXPECT_EQ(iso_ts(date.runner()), c.expected);
        EXPECT_EQ(chrono_like_ts(date.runner()), c.expected);
        EXPECT_EQ(date.calls, (std::vector<std::vector<std::string>>{
                                  {"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"}, {"date", "-Iseconds"}}));
    }
}

// The real runner, with the time limit the clock asks for (the stand-in above checks which)
// cut short, so that a `date` that never ends is stopped without waiting it out.
ProcessRunner real_runner_with_short_limit() {
    return [run = process_runner()](const std::vector<std::string>& argv, SpawnOptions options) {
        if (options.time_limit) options.time_limit = std::chrono::milliseconds(200);
        return run(argv, options);
    };
}

// A `date` on PATH that never ends, or that floods its output, is stopped at its bounds and
// counts as one that cannot be run.
TEST(Clock, RealDateBeyondItsBounds) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"hangs", "#!/bin/sh\nexec sleep 60\n"},
        {"prints 1 MB and ends", "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir bin;
        test::write(bin / "date", c.script);
        fs::permissions(bin / "date", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        test::ScopedEnv on_path("PATH",
                                bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        EXPECT_EQ(iso_ts(real_runner_with_short_limit()), "unknown");
    }
}

TEST(Clock, DateClockAsksOnEveryCall) {
    FakeDate date{date_printed("t\n"), {}};
    Clock clock = date_clock(date.runner());
    EXPECT_EQ(clock.iso_ts(), "t");
    EXPECT_EQ(clock.iso_ts(), "t");
    EXPECT_EQ(clock.chrono_like_ts(), "t");
    EXPECT_EQ(date.calls.size(), 3u);
}

}  // namespace
}  // namespace tarn
