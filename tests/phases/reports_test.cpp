// The reports people look at: escaping, the history file, the page and writing them all, and the
// self-checks writing them without a change to what they print.
#include "phases/reports/reports.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/reports/house_state.hpp"
#include "reports/report_times.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using namespace reports;
using std::chrono::hours;
using std::chrono::minutes;
using test::TempDir;
namespace fs = std::filesystem;

using test::noon;

// Splits the time evenly between feed and brain and leaves learn skipped at zero. Feed is the one
// step that follows the colour, so a RED tick has a single failed step, and it is the first.
RunRecord tick_at(SysTime ended, bool green, double ms) {
    RunRecord run{.command = "tick",
                  .green = green,
                  .verdict_line = green ? "tick · GREEN" : "tick · RED",
                  .ended = ended,
                  .total_ms = ms,
                  .chore = "say"};
    run.steps = {{.name = "feed", .ok = green, .ms = ms / 2},
                 {.name = "learn", .ok = true, .ms = 0, .skipped = true},
                 {.name = "brain", .ok = true, .ms = ms / 2}};
    return run;
}

// The split pieces are views into the local text, so they are copied into strings before that text
// goes away.
std::vector<std::string> lines_of(const fs::path& file) {
    const std::string text = test::read(file);
    std::vector<std::string> lines;
    for (std::string_view l : split_lines(text)) lines.emplace_back(l);
    return lines;
}

// Moves on by one character after each match, so overlapping matches would count too; the markers
// searched for here cannot overlap themselves.
std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(Reports, XmlEscapingKeepsTextAndDropsWhatXmlForbids) {
    struct Case {
        std::string in;
        bool attribute;
        std::string want;
    };
    // Line feeds and tabs stay as they are in text but become references in attributes, where an
    // XML reader would turn them into spaces. A carriage return is escaped in both. The
    // control-character case gives its length, 15, because the text holds a NUL, and its literal
    // is split so that the letter after a hex escape is not read as part of it.
    const Case cases[] = {
        {"a<b>&\"c\"", false, "a&lt;b&gt;&amp;\"c\""},
        {"a<b>&\"c\"", true, "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"line\nnext\ttab", false, "line\nnext\ttab"},
        {"line\nnext\ttab", true, "line&#10;next&#9;tab"},
        {"cr\rhere", false, "cr&#13;here"},
        {std::string("nul\0bel\x07"
                     "esc\x1b"
                     "end",
                     15),
         false, "nulbelescend"},
        {"bad \xff byte", false, "bad \xEF\xBF\xBD byte"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF kept \xC2\xB7 \xE2\x86\x92", false,
         " kept \xC2\xB7 \xE2\x86\x92"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(xml_escape(c.in, c.attribute), c.want);
    }
    // HTML escaping also covers the single quote, so the result can stand in an attribute quoted
    // either way.
    EXPECT_EQ(html_escape("<a href='x'>&\"</a>"),
              "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

TEST(Reports, JunitCountsStepsFailuresAndSkips) {
    // The three steps are one passed, one failed and one skipped, and the skipped one still counts
    // among the tests. Times are written in seconds, so 2500 ms reads 2.5, and the time stamp goes
    // without its final Z.
    RunRecord run{.command = "prove",
                  .green = false,
                  .verdict_line = "prove · RED",
                  .ended = noon,
                  .total_ms = 2500};
    run.steps = {
        {.name = "hello", .ok = true, .ms = 12},
        {.name = "door <1>", .ok = false, .ms = 1500, .fail_text = "FAIL exit 3\nmore & more"},
        {.name = "learn", .ok = true, .ms = 0, .skipped = true}};
    const std::string xml = junit_xml(run, "box");
    EXPECT_NE(
        xml.find(
            R"(<testsuite name="prove" tests="3" failures="1" errors="0" skipped="1" time="2.5" timestamp="2026-12-14T12:00:00" hostname="box">)"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<testcase name="door &lt;1&gt;" classname="gototarn.prove" time="1.5">)"),
              std::string::npos)
        << xml;
    // The message attribute takes the first line of the failure text alone, while the element's
    // body keeps all of it, escaped.
    EXPECT_NE(xml.find(R"(<failure message="FAIL exit 3" type="FAIL">FAIL exit 3)"
                       "\nmore &amp; more</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<system-out>prove · RED</system-out>"), std::string::npos);
    // Steps in the order they ran.
    EXPECT_LT(xml.find("\"hello\""), xml.find("\"door &lt;1&gt;\""));
    EXPECT_LT(xml.find("\"door &lt;1&gt;\""), xml.find("\"learn\""));
}

TEST(Reports, TimeTextsReadBack) {
    EXPECT_EQ(utc_text(noon), "2026-12-14T12:00:00Z");
    // The last two are the outermost whole seconds that a signed 64-bit count of nanoseconds
    // around 1970 can hold; one second further out is among the refused texts below. The leap day
    // shows that the calendar check allows 29 February in a leap year.
    for (std::string_view good : {"1970-01-01T00:00:00Z", "2028-02-29T23:59:59Z",
                                  "2262-04-11T23:47:16Z", "1677-09-21T00:12:44Z"}) {
        SCOPED_TRACE(good);
        const auto t = parse_utc_text(good);
        ASSERT_TRUE(t);
        EXPECT_EQ(utc_text(*t), good);
    }
    // Range errors are refused instead of being carried over into the next day, hour or minute.
    // The signs and blanks near the end stand where a digit belongs; a lenient number reader would
    // take them and give a time that does not print back as the same text.
    for (std::string_view bad :
         {"2026-12-14T12:00:00", "2026-12-14 12:00:00Z", "x", "",
          "2999-01-01T00:00:00Z",  // past what the clock holds: it would read as 1829
          "2262-04-11T23:47:17Z", "1677-09-21T00:12:43Z", "0000-01-01T00:00:00Z",
          "2026-02-30T12:00:00Z",  // folded into March by timegm
          "2026-13-01T12:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T12:60:00Z",
          "2026-12-14T12:00:60Z", "2026-12-+4T12:00:00Z", "2026-12- 4T12:00:00Z",
          "+026-12-14T12:00:00Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_utc_text(bad));
    }
}

TEST(Reports, RunJsonReadsBackAndHistoryLinesAreOneLine) {
    // The total of 1234.56 ms comes back as 1234.6 because times are written with one decimal, so
    // a record read back may differ slightly from the one written.
    const RunRecord run = tick_at(noon, false, 1234.56);
    auto back = run_from_json(run_json(run));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->steps.size(), 3u);
    EXPECT_FALSE(back->steps[0].ok);
    EXPECT_TRUE(back->steps[1].skipped);
    EXPECT_DOUBLE_EQ(back->total_ms, 1234.6);
    const std::string line = history_line(run);
    // The line feed at the end must be the only one, since the history is split into records at
    // line feeds.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_NE(line.find(R"("verdict":"RED")"), std::string::npos) << line;
}

TEST(Reports, HistoryKeepsTheNewestPassesUpToItsCap) {
    TempDir dir;
    const fs::path file = dir / "ticks.jsonl";
    // Of 25 passes, one a minute from 12:00, a cap of 10 leaves those of minutes 15 to 24. The
    // four newest are then minutes 21 to 24, handed back oldest first.
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(append_history(file, history_line(tick_at(noon + minutes(i), true, i)), 10));
    }
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines.front().find("12:15:00Z"), std::string::npos);
    EXPECT_NE(lines.back().find("12:24:00Z"), std::string::npos);
    const auto passes = read_history(file, 4);
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(utc_text(passes.front().ended), "2026-12-14T12:21:00Z");
}

TEST(Reports, HistorySkipsTornOrForeignLines) {
    TempDir dir;
    const fs::path file = dir / "ticks.jsonl";
    // Between two good lines stand a torn one, an array, a year the clock cannot hold and a
    // duration far out of range. Each is dropped by itself, so the good line after them is still
    // read.
    test::write(file, history_line(tick_at(noon, true, 1)) + "{\"ts\":\"2026-12-14T1\n" + "[]\n" +
                          R"({"ts":"2999-01-01T00:00:00Z","verdict":"RED","ms":5,"steps":[]})"
                          "\n"
                          R"({"ts":"2026-12-14T12:00:00Z","verdict":"RED","ms":1e308,"steps":[]})"
                          "\n" +
                          history_line(tick_at(noon + minutes(20), false, 2)));
    const auto passes = read_history(file, 500);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].ended, noon);
    EXPECT_FALSE(passes[1].green);
}

// The result of append_history run in a child under a file-size limit, with SIGXFSZ ignored as
// the program ignores it: none when it succeeded, else its error text.
std::optional<std::string> append_under_limit(const fs::path& file, std::string_view line,
                                              std::optional<std::uint64_t> limit) {
    // The limit and the signal setting apply to a whole process, and a lowered hard limit cannot
    // be raised again without privilege. A child takes both, and the pipe brings its error text
    // back to the test.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // By default a write past the limit ends the process with this signal. Ignored, the write
        // fails with an error that append_history can report.
        std::signal(SIGXFSZ, SIG_IGN);
        if (limit) {
            // The limit is in bytes of file size, counted from the start of the file and not from
            // the append. It does not apply to pipes, so the error text still gets through.
            const struct rlimit lim { *limit, *limit };
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        // The child leaves through _exit below, which skips the exit handlers and buffered output
        // it inherited from the test program.
        auto appended = append_history(file, line);
        const std::string error = appended ? "" : appended.error();
        (void)!::write(pipe_fds[1], error.data(), error.size());
        ::_exit(appended ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string error;
    char buf[512];
    // Reads until the end of the pipe, which comes once the child has gone, because the parent has
    // closed its own writing end. With that end left open this loop would wait for ever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) error.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives a text that no case expects, so it fails the test instead of
    // passing for a refused append.
    if (!WIFEXITED(status)) return "ended by a signal";
    return WEXITSTATUS(status) == 0 ? std::nullopt : std::optional(error);
}

// A line that lost its end (a full disk, a file-size limit) is ended before the next record, so
// only the torn line is lost; a short append of ours is undone, so it tears nothing.
TEST(Reports, HistoryAppendsNeitherTearNorGlueLines) {
    const std::string old = history_line(tick_at(noon, true, 1));
    const std::string torn = R"({"chore":"say","ms":55.5,)";
    const std::string line = history_line(tick_at(noon + minutes(20), false, 2));
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::uint64_t> limit;
        std::string after;
        std::size_t passes;  // read back from it
        std::string error;   // a part of it; empty when the append succeeds
    };
    // The limits are set from the sizes on disk: ten bytes of room cut the new line short, one
    // byte lets in no more than the first byte of the append, and none makes the write itself
    // fail. In all three the file must end as it began, even when it began with a torn line. Torn
    // lines are not counted in the passes read back.
    const Case cases[] = {
        {"ended line", old, std::nullopt, old + line, 2, ""},
        {"torn last line ended first", old + torn, std::nullopt, old + torn + "\n" + line, 2, ""},
        {"empty", "", std::nullopt, line, 1, ""},
        {"short append undone", old, old.size() + 10, old, 1, "short write"},
        {"short append after a torn line undone", old + torn, old.size() + torn.size() + 1,
         old + torn, 1, "short write"},
        {"no room at all", old, old.size(), old, 1, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "ticks.jsonl";
        test::write(file, c.before);
        const auto error = append_under_limit(file, line, c.limit);
        // Asserted first, so that the search for the error text below runs only when there is an
        // error and one is expected.
        ASSERT_EQ(error.has_value(), !c.error.empty()) << error.value_or("");
        if (error) {
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
        EXPECT_EQ(test::read(file), c.after);
        EXPECT_EQ(read_history(file, 500).size(), c.passes);
    }
}

// The history is opened as every report is: a FIFO, a folder or a device in its place is refused
// at once (the FIFO with nobody at its other end would wait for ever), one failure for the run,
// which still leaves the page and the summaries written.
TEST(Reports, HistoryThatIsNotARegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
    };
    // The device is reached through a link to /dev/null, so the check has to look at what the path
    // leads to and not at the link itself.
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir report, bus;
        const fs::path history = report / "ticks.jsonl";
        c.lay(history);
        const auto written = write_reports({.report_dir = report.path(), .bus_dir = bus.path()},
                                           tick_at(noon, true, 1), "box");
        ASSERT_FALSE(written);
        // The whole error is compared, not a part of it, so a second failure joined to the first
        // would show here.
        EXPECT_EQ(written.error(), "open " + history.string() + ": not a regular file");
        EXPECT_TRUE(read_history(history, 10).empty());
        // the page and the summaries are still written, from no history
        for (const char* name : {"index.html", "gototarn.prom", "status.json", "badge.svg"})
            EXPECT_TRUE(fs::is_regular_file(report / name)) << name;
        EXPECT_NE(test::read(report / "index.html").find("No tick pass on record yet"),
                  std::string::npos);
    }
}

// The page reads history lines with a reader of its own that skips what it does not chart; it
// must take and refuse the same lines as the run record's reader.
TEST(Reports, HistoryLinesReadBackOnTheSameTermsAsRunRecords) {
    // The line feed is taken off for the first case because both readers are given single lines,
    // as they come from splitting the file.
    const std::string good = history_line(tick_at(noon, true, 1234.5));
    const std::string step = R"({"name":"feed","ok":true,"ms":3})";
    const auto line = [&](std::string_view members) {
        return fmt::format(R"({{"ts":"2026-12-14T12:00:00Z","verdict":"RED",{}}})", members);
    };
    // The list does not say which lines are good, as the test asks for agreement and not for a
    // verdict. Several lines hide members called ts, steps, name or ok inside parts that are not
    // charted; a reader that skips those parts badly would take them for the pass's own. When a
    // rule is added to either reader, a line that probes it belongs here.
    const std::string cases[] = {
        good.substr(0, good.size() - 1),
        good.substr(0, 40),
        good + "x",
        "[]",
        "17",
        line(R"("ms":5,"steps":[])"),
        line(R"("ms":5,"steps":[)" + step + "]"),
        line(R"("ms":5,"steps":[)" + step + R"(],"extra":{"ts":1,"steps":[[]]},"more":[{"ok":1}])"),
        line(R"("ms":5,"steps":[{"name":"feed","ok":true,"ms":3,"fail":{"name":1}}])"),
        line(R"("ms":5.5e2,"chore":null,"steps":[])"),
        line(R"("ms":"5","steps":[])"),
        line(R"("ms":5,"steps":{})"),
        line(R"("ms":5,"steps":7)"),
        line(R"("ms":5)"),
        line(R"("steps":[])"),
        line(R"("ms":5,"steps":[7])"),
        line(R"("ms":5,"steps":[[]])"),
        line(R"("ms":5,"steps":[{"name":"feed","ms":3}])"),
        line(R"("ms":5,"steps":[{"name":"feed","ok":"yes","ms":3}])"),
        line(R"("ms":5,"steps":[{"name":2,"ok":true,"ms":3}])"),
        line(R"("ms":5,"steps":[{"name":"feed","ok":true,"ms":{}}])"),
        line(R"("ms":1e308,"steps":[])"),
        line(R"("ms":-1,"steps":[])"),
        line(R"("ms":604800000,"steps":[])"),
        line(R"("ms":604800001,"steps":[])"),
        line(R"("ms":5,"steps":[{"name":"feed","ok":true,"ms":1e308}])"),
        line(R"("ms":5,"steps":[{"name":"feed","ok":true,"ms":-0.5}])"),
        R"({"ts":"2999-01-01T00:00:00Z","verdict":"RED","ms":5,"steps":[]})",
        R"({"ts":"2026-02-30T12:00:00Z","verdict":"RED","ms":5,"steps":[]})",
        R"({"ts":"2026-12-14T12:00:00Z","verdict":"AMBER","ms":5,"steps":[]})",
        R"({"ts":"2026-12-14 12:00:00","verdict":"RED","ms":5,"steps":[]})",
        R"({"ts":[],"verdict":"RED","ms":5,"steps":[]})",
        R"({"verdict":"GREEN","ms":5,"steps":[]})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto value = parse_json_text(text);
        // A text that is not JSON at all counts as refused by the run record's reader, just as
        // pass_from_line gives nothing for it.
        const auto run = value ? run_from_json(*value) : std::nullopt;
        const auto pass = pass_from_line(text);
        ASSERT_EQ(pass.has_value(), run.has_value());
        if (!pass) continue;
        EXPECT_EQ(pass->ended, run->ended);
        EXPECT_EQ(pass->green, run->green);
        EXPECT_DOUBLE_EQ(pass->total_ms, run->total_ms);
    }
}

// Ticks running at once each append their line whole; lines five times a pipe's atomic
// size make a torn line likely if the writing were split. With the cap reached under way, the
// file still ends at its cap and every line left reads back.
TEST(Reports, ConcurrentAppendsStayWholeAndTheCapHolds) {
    struct Case {
        std::size_t cap;
        int per_thread;
    };
    // Four threads append 200 lines in the first case, well under the cap of 1000, so none may be
    // missing. In the second they append 240 against a cap of 40, so trims run while other threads
    // are appending.
    for (const Case c : {Case{1000, 50}, Case{40, 60}}) {
        SCOPED_TRACE(c.cap);
        TempDir dir;
        const fs::path file = dir / "ticks.jsonl";
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop changes it while the threads
            // run. The rest is captured by reference, which holds because all threads are joined
            // before those objects go out of scope.
            threads.emplace_back([&, t] {
                RunRecord run = tick_at(noon + minutes(t), t % 2 == 0, t);
                run.steps.push_back(
                    {.name = std::string(20'000, static_cast<char>('a' + t)), .ok = true});
                const std::string line = history_line(run);
                // The result is dropped here, but a failed append does not go unnoticed: without
                // trimming it leaves the count below 200.
                for (int i = 0; i < c.per_thread; ++i) (void)append_history(file, line, c.cap);
            });
        }
        for (auto& th : threads) th.join();
        // No line is lost to a trim running beside an append: the file holds all 200 or,
        // past its cap, exactly its cap.
        const auto lines = lines_of(file);
        EXPECT_EQ(lines.size(), std::min<std::size_t>(c.cap, 200));
        for (const std::string& line : lines) {
            // A line made of two glued pieces, or cut short, would fail to parse or lack members
            // of a run.
            auto value = parse_json_text(line);
            ASSERT_TRUE(value && run_from_json(*value)) << line.substr(0, 80);
        }
    }
}

HistoryPass pass_of(const RunRecord& run) {
    return {.ended = run.ended, .green = run.green, .total_ms = run.total_ms};
}

// Lays passes 20 minutes apart, the last one 20 minutes before noon. A red_every of 0 makes all of
// them GREEN; otherwise every pass whose index divides by it is RED, starting with the first, so
// 500 passes at 10 give 50 REDs.
PageInput page_with(std::size_t passes, std::size_t red_every) {
    PageInput page{.now = noon};
    std::optional<RunRecord> last;
    for (std::size_t i = 0; i < passes; ++i) {
        RunRecord pass = tick_at(noon - minutes(20 * (passes - i)),
                                 red_every == 0 || i % red_every != 0, 4000 + i);
        // Nine more steps bring a tick to twelve, so that the tick table has a realistic length
        // when the page's size is measured.
        for (const char* name : {"mara_mail", "mail_carry", "discern", "compress", "context",
                                 "watch", "chore", "curious", "answer"})
            pass.steps.push_back({.name = name, .ok = true, .ms = 100});
        page.history.push_back(pass_of(pass));
        // The pass is moved from only after its mark has been taken above. With no passes this is
        // never reached, and the page has no tick.
        last = std::move(pass);
    }
    page.tick = std::move(last);
    RunRecord prove{.command = "prove",
                    .green = false,
                    .verdict_line = "prove · RED",
                    .ended = noon - hours(1),
                    .total_ms = 90000};
    // Steps 7, 32 and 57 fail, each with a reason of 305 characters, so the long texts count
    // towards the page's size too.
    for (int i = 0; i < 75; ++i) {
        prove.steps.push_back({.name = fmt::format("step_{}", i),
                               .ok = i % 25 != 7,
                               .ms = 1000,
                               .fail_text = i % 25 == 7 ? "FAIL " + std::string(300, 'x') : ""});
    }
    page.prove = prove;
    // The folder does not exist, so the page is built with its phase reports missing.
    page.ages = phase_ages("/nonexistent", noon);
    return page;
}

TEST(Reports, PageHasOneMarkPerPassAndStaysSmall) {
    struct Case {
        std::size_t passes;
        std::size_t red_every;
        std::size_t reds;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{500, 10, 50}}) {
        SCOPED_TRACE(c.passes);
        const std::string html = status_page(page_with(c.passes, c.red_every));
        // The space after the class name matches marks of both colours, so this counts all passes,
        // while the next check counts the RED ones.
        EXPECT_EQ(count_of(html, "class=\"mark "), c.passes);
        EXPECT_EQ(count_of(html, "class=\"mark red\""), c.reds);
        EXPECT_LE(html.size(), 200u * 1024u);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("http"), std::string::npos);  // nothing fetched from anywhere
    }
}

TEST(Reports, PageListsFailedStepsFirstAndSharesPerWindow) {
    PageInput page = page_with(0, 0);
    const auto hour = [](int h) { return noon - hours(h); };
    // The passes are 200, 30, 2 and 1 hours old. The last day holds the two newest, one of them
    // GREEN: 50 %. The last week, 168 hours, adds the one of 30 hours: 2 of 3, rounded to 67 %.
    // The oldest falls outside both.
    page.history = {pass_of(tick_at(hour(200), false, 1)), pass_of(tick_at(hour(30), true, 1)),
                    pass_of(tick_at(hour(2), true, 1)), pass_of(tick_at(hour(1), false, 1))};
    const std::string html = status_page(page);
    EXPECT_NE(html.find("last day 50 % (1 of 2) · last week 67 % (2 of 3)"), std::string::npos);
    // The later searches start at this section, so that a match further up the page cannot satisfy
    // them. Step 7 failed and must come before step 0, although it ran after it.
    const std::size_t prove = html.find("id=\"prove\"");
    EXPECT_LT(html.find("class=\"failed\"", prove), html.find("class=\"passed\"", prove));
    EXPECT_LT(html.find("step_7", prove), html.find("step_0", prove));
}

TEST(Reports, PhaseAgesFlagStaleAndMissingReports) {
    TempDir bus;
    // The real clock is needed here instead of the fixed noon, because the ages come from the
    // files' modification times.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* file;
        std::optional<minutes> age;
    };
    const Case cases[] = {{"TARN_FEED_LAST.json", minutes(5)}, {"TARN_SAY_LAST.json", minutes(41)}};
    for (const Case& c : cases) {
        test::write(bus / c.file, "{}\n");
        fs::last_write_time(bus / c.file, fs::file_time_type::clock::now() - *c.age);
    }
    const auto ages = phase_ages(bus.path(), now);
    // A phase without a report still gets its entry. Of the eleven, one report is fresh; the
    // flagged ten are the one of 41 minutes and the nine that are missing.
    ASSERT_EQ(ages.size(), 11u);
    PageInput page{.now = now, .ages = ages};
    const std::string html = status_page(page);
    EXPECT_EQ(count_of(html, "<tr class=\"fresh\">"), 1u);
    EXPECT_EQ(count_of(html, "<tr class=\"flagged\">"), 10u);
    EXPECT_NE(html.find("41 min ago · stale"), std::string::npos);
}

// The page opens with the state, since when and the other colour's last pass; a RED tick's
// failed step shows its reason there and in the tick's table.
TEST(Reports, PageHeadlineSaysWhatSinceWhenAndWhy) {
    PageInput page = page_with(3, 0);
    // The page was built with GREEN passes, so its newest tick is turned RED by hand. The reason
    // holds angle brackets, which lets the same check cover escaping in both places.
    page.tick->green = false;
    page.tick->steps[0] = {.name = "feed", .ok = false, .ms = 5, .fail_text = "feed <3 of 14>"};
    // The marks run from newest to oldest. The state dates from the oldest RED of the unbroken run
    // at the front, 10:00, and not from the newest at 11:00; the GREEN before it is from 07:00.
    const std::vector<PassMark> marks = {
        {noon - hours(1), false}, {noon - hours(2), false}, {noon - hours(5), true}};
    page.house = house_state(marks, noon);
    const std::string html = status_page(page);
    EXPECT_LT(html.find("id=\"headline\""), html.find("id=\"tick\""));
    EXPECT_NE(
        html.find(
            R"(<span class="RED">RED</span> since <span class="since">2026-12-14T10:00:00Z (2 h 0 min ago)</span> · last GREEN 2026-12-14T07:00:00Z (5 h 0 min ago))"),
        std::string::npos)
        << html.substr(0, 1500);
    EXPECT_EQ(count_of(html, "feed &lt;3 of 14&gt;"), 2u);  // what fails now, and the tick table
    EXPECT_NE(html.find("24 h 33.3 % (1 of 3)"), std::string::npos);
    // The headline rests on the house state alone: with that gone the page reports no pass on
    // record, although its tick and history are still filled.
    page.house.reset();
    EXPECT_NE(status_page(page).find("No tick pass on record yet"), std::string::npos);
}

// The answer keeps a locked result and writes no report while the lock holds: its old report
// is no fault while its tick step passes.
TEST(Reports, ALockedAnswerIsNotStaleWhileItsTickStepPasses) {
    TempDir bus;
    test::write(bus / "TARN_ANSWER_LAST.json", "{}\n");
    // Five hours is far past the 41 minutes that count as stale elsewhere in these tests, so any
    // fresh row here comes from the exception and not from the age.
    fs::last_write_time(bus / "TARN_ANSWER_LAST.json", fs::file_time_type::clock::now() - hours(5));
    const auto now = std::chrono::system_clock::now();
    for (const bool passing : {true, false}) {
        SCOPED_TRACE(passing);
        PageInput page{.now = now, .ages = phase_ages(bus.path(), now)};
        page.tick = tick_at(now, passing, 10);
        // The added answer step decides. When it passes, the old report is shown as a kept result
        // and its row is the single fresh one, the other phases having no report; when it fails,
        // no row is fresh.
        page.tick->steps.push_back({.name = "answer", .ok = passing, .ms = 1});
        const std::string html = status_page(page);
        EXPECT_EQ(html.find("locked result kept") != std::string::npos, passing);
        EXPECT_EQ(count_of(html, "<tr class=\"fresh\">"), passing ? 1u : 0u);
    }
}

// The page's stale flag counts timer periods; the period is the house timer's.
TEST(Reports, TimerPeriodIsTheHouseTimers) {
    // In a systemd calendar rule, *:0/N means every N minutes counted from the full hour. Reading
    // the unit from the source tree makes this test fail when the timer and the constant are not
    // changed together.
    const std::string unit = test::read(test::source_dir() / "house/systemd/gototarn-tick.timer");
    EXPECT_NE(unit.find(fmt::format("OnCalendar=*:0/{}\n", timer_period.count())),
              std::string::npos);
}

// A report that cannot be written (here out/report is a file, which stops root as well as
// anyone) costs one warning line on standard error and changes nothing else.
TEST(Reports, AnUnwritableReportIsOneWarningLineAndNothingElse) {
    TempDir home, cwd;
    // The program is written among the example gates of the test tree, so the gates command runs
    // it along with whatever else is there.
    const fs::path river = test::test_root() / "examples/gates/RIVER.tn";
    const fs::path report = test::test_root() / "out/report";
    struct Case {
        std::string program;
        int status;
    };
    // Both outcomes are tried, since a lost report must neither turn a passing run into a failure
    // nor hide a failing one. The program's own exit of 3 shows as status 1 from the command.
    for (const Case& c : {Case{"main:\n  print \"river\"\n", 0}, Case{"main:\n  exit 3\n", 1}}) {
        SCOPED_TRACE(c.program);
        test::write(river, c.program);
        fs::remove_all(report);
        // This first run can write its report and serves as the measure: the blocked run must
        // print the same on standard output.
        const auto written = test::run_cli({"gates"}, home.path(), cwd.path());
        EXPECT_TRUE(fs::exists(report / "gates.junit.xml"));
        fs::remove_all(report);
        test::write(report, "not a folder");
        const auto blocked = test::run_cli({"gates"}, home.path(), cwd.path());
        // The blocking file is taken away before the checks, so it cannot stand in the way of a
        // later run even when one of them fails.
        fs::remove_all(report);
        EXPECT_EQ(blocked.status, c.status);
        EXPECT_EQ(blocked.out, written.out);
        EXPECT_EQ(written.err, "");
        // The pattern has to match all of standard error and allows no line feed before the last,
        // so a second warning or any other output fails it.
        EXPECT_TRUE(std::regex_match(
            blocked.err, std::regex("gototarn: warning: gates report not written: [^\n]+\n")))
            << blocked.err;
    }
    // The test tree is not a temporary folder of this test, so the program has to be removed by
    // hand, or later runs of the gates would find it.
    fs::remove(river);
}

}  // namespace
}  // namespace tarn
