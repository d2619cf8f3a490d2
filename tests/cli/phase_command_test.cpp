/*
 * Runs phase commands inside the test process, with fake pulses in place of real phases, and
 * checks what reaches each output stream. A command first checks its mode word, if it has a list
 * of them, then calls its pulse with the World and hands the JSON result to its outcome. The
 * outcome supplies the verdict that sets the exit status, an optional status line for standard
 * error, and text that follows the JSON on standard output. The tests first use a full command
 * with a call counter, then ones without mode words, status line or JSON, and end with the helpers
 * that build the trailing text.
 */
#include "cli/phase_command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_member.hpp"
#include "base/paths.hpp"
#include "base/pretty_json.hpp"
#include "phases/report.hpp"
#include "test_support.hpp"

namespace tarn::cli {
namespace {

using nlohmann::json;

// Keeps the two streams apart, so a test can tell which one a text went to.
struct Printed {
    int status;
    std::string out;
    std::string err;
};

// A world over scratch folders; the fake pulses here read nothing from it.
const World& scratch_world() {
    // Both are built once, on first use. The folder comes first because the world takes its path,
    // and statics are destroyed in reverse order, so the folder also goes last.
    static const test::TempDir folder;
    static const World world = test::test_world(folder.path(), folder.path());
    return world;
}

Printed run(const PhaseCommand& command, std::vector<std::string> rest,
            const World& world = scratch_world()) {
    // GoogleTest allows one capture per stream at a time, so both must be collected before the
    // next run starts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_phase_command(command, world, rest);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, std::move(out), std::move(err)};
}

// A compress-like command: a fake pulse that returns a canned result and counts its calls, and
// an outcome written the way a phase's command paragraph reads.
struct FakePhase {
    json result;
    int calls = 0;

    // The pulse holds this, so the FakePhase must outlive the command made from it; the tests keep
    // it in a named local.
    PhaseCommand command() {
        return {
            .mode = ModeWords{{"now", "pulse", "email"}, "usage: gototarn compress [pulse|email]"},
            .pulse =
                [this](const World&) {
                    ++calls;
                    return result;
                },
            .outcome =
                [](const json& r) {
                    std::uint64_t plain = read_count(r, "plain_B");
                    std::uint64_t gz = read_count(r, "gz_B");
                    // Zero stands for a true zero as well as for a count that is missing or not a
                    // non-negative integer, so one comparison sends all of these to RED.
                    if (!read_ok(r) || plain == 0 || gz == 0) {
                        return Outcome{Verdict::red, "compress · RED", ""};
                    }
                    return Outcome{
                        Verdict::green,
                        fmt::format("compress · GREEN · {}B → {}B · save≈{}% · {}ms", plain, gz,
                                    format_fixed(read_measure(r, "save_pct"), 1),
                                    format_fixed(read_measure(r, "ms"), 0)),
                        ""};
                },
        };
    }
};

TEST(PhaseCommand, RejectedModeWordNeverRunsThePulse) {
    FakePhase phase{json{{"ok", true}}};
    // Matching is exact: an empty word is not the same as no word, and case and trailing spaces
    // count. The valid "pulse" in second place does not rescue a bad first word.
    for (const char* word : {"bogus", "", "PULSE", "pulse "}) {
        SCOPED_TRACE(word);
        Printed p = run(phase.command(), {word, "pulse"});
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "usage: gototarn compress [pulse|email]\n");
    }
    // One FakePhase serves all four words, so this count covers every run.
    EXPECT_EQ(phase.calls, 0);
}

TEST(PhaseCommand, AcceptedWordsRunThePulseOnce) {
    // Only the first word is checked: none at all is accepted, and whatever follows a good one is
    // ignored.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"now"}, {"pulse"}, {"email"}, {"pulse", "anything", "else"}};
    for (const auto& rest : cases) {
        SCOPED_TRACE(rest.empty() ? "(none)" : rest[0]);
        // A fresh phase for each case starts the counter at zero, which the check for exactly one
        // call needs.
        FakePhase phase{
            json{{"ok", true}, {"plain_B", 1000}, {"gz_B", 250}, {"save_pct", 75.0}, {"ms", 12.5}}};
        Printed p = run(phase.command(), rest);
        EXPECT_EQ(phase.calls, 1);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, pretty_json_line(phase.result));
        // The 12.5 ms prints as 12 because an exact tie rounds to the even digit, while 75.0 keeps
        // its one decimal.
        EXPECT_EQ(p.err, "compress · GREEN · 1000B → 250B · save≈75.0% · 12ms\n");
    }
}

TEST(PhaseCommand, MistypedMembersEndRed) {
    // In turn: ok as a string, a count as a float, a negative count, missing counts, and two
    // results that are not objects. None may throw or pass as GREEN.
    const json cases[] = {
        json::parse(R"({"ok": "true", "plain_B": 1, "gz_B": 1})"),
        json::parse(R"({"ok": true, "plain_B": 2.0, "gz_B": 1})"),
        json::parse(R"({"ok": true, "plain_B": -1, "gz_B": 1})"),
        json::parse(R"({"ok": true})"),
        json::parse(R"([])"),
        json(nullptr),
    };
    for (const auto& result : cases) {
        SCOPED_TRACE(result.dump());
        FakePhase phase{result};
        Printed p = run(phase.command(), {});
        EXPECT_EQ(p.status, 1);
        // A result the outcome cannot use is still printed unchanged, ahead of the RED status.
        EXPECT_EQ(p.out, pretty_json_line(result));
        EXPECT_EQ(p.err, "compress · RED\n");
    }
}

TEST(PhaseCommand, ExitStatusFollowsTheVerdict) {
    EXPECT_EQ(exit_status(Verdict::green), 0);
    // LEFT counts as success: the work was handed over, not failed. Status 2 belongs to a rejected
    // mode word and never comes from a verdict.
    EXPECT_EQ(exit_status(Verdict::left), 0);
    EXPECT_EQ(exit_status(Verdict::red), 1);
}

// A curious-like command: no mode word, no status line, the say text and a bus file after the
// JSON on standard output.
TEST(PhaseCommand, CommandWithoutModeWordOrStatusLine) {
    test::TempDir home;
    const World world = test::test_world(home.path(), home.path());
    test::write(world.bus_dir() / "TARN_CURIOUS_NOW.txt", "# TARN CURIOUS · t\nverdict=GREEN\n");

    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        json result = {{"ok", ok}, {"say", "two asks"}};
        int calls = 0;
        // Without a mode list the words "whatever words" are not checked, and the pulse runs
        // anyway.
        PhaseCommand curious{
            .mode = std::nullopt,
            .pulse =
                [&](const World&) {
                    ++calls;
                    return result;
                },
            .outcome =
                [&](const json& r) {
                    return Outcome{read_ok(r) ? Verdict::green : Verdict::red, std::nullopt,
                                   say_line(r) + bus_file_text(world, "TARN_CURIOUS_NOW.txt")};
                },
        };
        Printed p = run(curious, {"whatever", "words"}, world);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(p.status, ok ? 0 : 1);
        // The text ends in two newlines: the file's own, then one that is added after it.
        EXPECT_EQ(p.out,
                  pretty_json_line(result) + "two asks\n# TARN CURIOUS · t\nverdict=GREEN\n\n");
        // An outcome with no status line prints nothing here, not even an empty line.
        EXPECT_EQ(p.err, "");
    }
}

TEST(PhaseCommand, CommandThatPrintsNoJson) {
    // With prints_json off, the result still reaches the outcome, which takes its text from it,
    // but standard output holds that text alone.
    PhaseCommand say{
        .mode = std::nullopt,
        .pulse =
            [](const World&) {
                return json{{"ok", true}, {"text", "from disk"}};
            },
        .outcome =
            [](const json& r) {
                return Outcome{Verdict::green, "say · GREEN · disk cite · not LLM",
                               read_text(r, "text", "") + "\n"};
            },
        .prints_json = false,
    };
    Printed p = run(say, {});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "from disk\n");
    EXPECT_EQ(p.err, "say · GREEN · disk cite · not LLM\n");
}

TEST(PhaseCommand, TrailingHelpers) {
    test::TempDir home;
    World world = test::test_world(home.path(), home.path());
    EXPECT_EQ(say_line(json{{"say", "hi"}}), "hi\n");
    // A say member of the wrong type, or a result that is no object, gives an empty string without
    // even the newline.
    EXPECT_EQ(say_line(json{{"say", 5}}), "");
    EXPECT_EQ(say_line(json::array()), "");
    EXPECT_EQ(bus_file_text(world, "TARN_MISSING_NOW.txt"), "");
    // The byte e9 opens a multi-byte UTF-8 sequence that never continues. A file with such text
    // yields nothing at all, just like a missing one, rather than its readable part.
    test::write(world.bus_dir() / "TARN_BAD_NOW.txt", "caf\xe9");
    EXPECT_EQ(bus_file_text(world, "TARN_BAD_NOW.txt"), "");
}

}  // namespace
}  // namespace tarn::cli
