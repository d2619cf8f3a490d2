/*
 * Checks the two timestamp forms, which are obtained by running the `date` command through a
 * `ProcessRunner`. The first test runs the real command and looks only at the shape of the text.
 * The others pass in `FakeDate`, which makes the output and the failures predictable and shows
 * which commands were asked for.
 */
#include "phases/clock.hpp"

#include <gtest/gtest.h>

#include <regex>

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

// A `date` stand-in: records the arguments it was given and answers as the case says.
struct FakeDate {
    std::expected<ProcessResult, std::string> answer;
    std::vector<std::vector<std::string>> calls;

    // The returned function keeps a pointer to this object, so the `FakeDate` must outlive every
    // runner or clock made from it.
    ProcessRunner runner() {
        return [this](const std::vector<std::string>& argv, const SpawnOptions&) {
            calls.push_back(argv);
            return answer;
        };
    }
};

// Builds the result of a process that ran to its end; a failure to start is given as
// `std::unexpected` instead.
ProcessResult printed(std::string out, int code = 0) {
    ProcessResult result;
    result.exited = true;
    result.exit_code = code;
    result.out = std::move(out);
    return result;
}

TEST(Clock, WhatDateSays) {
    struct Case {
        const char* name;
        std::expected<ProcessResult, std::string> answer;
        const char* expected;
    };
    // The output decides, not the exit status: a failing `date` that printed a time is believed,
    // and one that printed nothing gives an empty string. The word "unknown" is kept for output
    // that is not UTF-8 and for a command that could not start.
    const Case cases[] = {
        {"trimmed", printed(" 2026-12-14T13:05:00Z\n"), "2026-12-14T13:05:00Z"},
        {"status ignored", printed("2026-12-14T13:05:00Z\n", 1), "2026-12-14T13:05:00Z"},
        {"failing and silent", printed("", 3), ""},
        {"not utf-8", printed("\xff\n"), "unknown"},
        {"cannot start", std::unexpected(std::string("No such file or directory")), "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDate date{c.answer, {}};
        EXPECT_EQ(iso_ts(date.runner()), c.expected);
        EXPECT_EQ(chrono_like_ts(date.runner()), c.expected);
        // Each function starts exactly one process, even after a failure: there is no second try
        // and no fallback command.
        EXPECT_EQ(date.calls, (std::vector<std::vector<std::string>>{
                                  {"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"}, {"date", "-Iseconds"}}));
    }
}

TEST(Clock, DateClockAsksOnEveryCall) {
    FakeDate date{printed("t\n"), {}};
    Clock clock = date_clock(date.runner());
    EXPECT_EQ(clock.iso_ts(), "t");
    EXPECT_EQ(clock.iso_ts(), "t");
    EXPECT_EQ(clock.chrono_like_ts(), "t");
    // Three questions cost three runs, so a clock kept for a long time does not hand out an old
    // time.
    EXPECT_EQ(date.calls.size(), 3u);
}

}  // namespace
}  // namespace tarn
