/*
 * Runs run_phase_command on hand-built phases whose pulses return canned results, and checks exit
 * status, standard output and standard error. A refused mode word ends with status 2 and the usage
 * line before the pulse is called; otherwise the status is 0 or 1 after the run's ok. Standard
 * output takes the JSON, then the pulse's extra text, then the phase's report text from the bus,
 * while the status line goes to standard error.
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

struct Printed {
    int status;
    std::string out;
    std::string err;
};

// A world over scratch folders; the fake pulses here read nothing from it.
const World& scratch_world() {
    // Built on the first call and shared by the tests that pass no world. The folder is declared
    // first so that it is destroyed after the world that points into it.
    static const test::TempDir folder;
    static const World world = test::test_world(folder.path(), folder.path());
    return world;
}

Printed run(const Phase& phase, std::vector<std::string> rest,
            const World& world = scratch_world()) {
    // Googletest allows one capture per stream at a time, so run must not be called from inside a
    // pulse.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_phase_command(phase, world, rest);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, std::move(out), std::move(err)};
}

// "now" is accepted although the usage line names only the other two.
constexpr std::string_view compress_words[] = {"now", "pulse", "email"};
constexpr const ReportRow* curious_rows[] = {&report_rows::curious};

// A compress-like phase: a fake pulse that returns a canned result and counts its calls, its
// status line made the way a phase's own is, from what it found.
struct FakePhase {
    json result;
    int calls = 0;

    // The pulse keeps a pointer to this object, so the FakePhase must outlive the returned Phase
    // and stay where it is.
    Phase phase() {
        return {
            .id = PhaseId::compress,
            .name = "compress",
            .rows = {},
            .mode = ModeWords{compress_words, "usage: gototarn compress [pulse|email]"},
            .pulse =
                [this](const World&, Words) {
                    ++calls;
                    const std::uint64_t plain = read_count(result, "plain_B");
                    const std::uint64_t gz = read_count(result, "gz_B");
                    // A zero count means no usable size: a plain_B of 2.0 or -1, or none at all,
                    // has to end here as RED even when ok is true.
                    const bool ok = read_ok(result) && plain != 0 && gz != 0;
                    std::string line = "compress · RED";
                    if (ok) {
                        line = fmt::format("compress · GREEN · {}B → {}B · save≈{}% · {}ms", plain,
                                           gz, format_fixed(read_measure(result, "save_pct"), 1),
                                           format_fixed(read_measure(result, "ms"), 0));
                    }
                    // The result is copied, so a test can still compare the output with its own
                    // after the run.
                    return PhaseRun{
                        .ok = ok, .green = ok, .doc = result, .status_line = std::move(line)};
                },
        };
    }
};

TEST(PhaseCommand, RejectedModeWordNeverRunsThePulse) {
    FakePhase phase{json{{"ok", true}}};
    // Matching is exact in case and spacing, and the valid second word does not rescue a bad first
    // one.
    for (const char* word : {"bogus", "", "PULSE", "pulse "}) {
        SCOPED_TRACE(word);
        Printed p = run(phase.phase(), {word, "pulse"});
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "usage: gototarn compress [pulse|email]\n");
    }
    EXPECT_EQ(phase.calls, 0);
}

TEST(PhaseCommand, AcceptedWordsRunThePulseOnce) {
    // No word at all is accepted, and words after a valid first one are not checked.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"now"}, {"pulse"}, {"email"}, {"pulse", "anything", "else"}};
    for (const auto& rest : cases) {
        SCOPED_TRACE(rest.empty() ? "(none)" : rest[0]);
        // Made anew for each row so that the count starts at zero.
        FakePhase phase{
            json{{"ok", true}, {"plain_B", 1000}, {"gz_B", 250}, {"save_pct", 75.0}, {"ms", 12.5}}};
        Printed p = run(phase.phase(), rest);
        EXPECT_EQ(phase.calls, 1);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, pretty_json_line(phase.result));
        // The 12.5 ms comes out as 12, not 13, with no decimals.
        EXPECT_EQ(p.err, "compress · GREEN · 1000B → 250B · save≈75.0% · 12ms\n");
    }
}

// Whatever the pulse made is printed as it is, an array or null included; a run that was not
// ok ends with status 1.
TEST(PhaseCommand, MistypedMembersEndRed) {
    // In order: ok as a string, a floating-point size, a negative size, no sizes, then two
    // documents that are not objects and have no members to read.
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
        Printed p = run(phase.phase(), {});
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.out, pretty_json_line(result));
        EXPECT_EQ(p.err, "compress · RED\n");
    }
}

// A curious-like command: no mode word, no status line, the summary line and the phase's text
// report after the JSON on standard output.
TEST(PhaseCommand, CommandWithoutModeWordOrStatusLine) {
    // This test writes a report into the bus, so it takes its own folder rather than the shared
    // one.
    test::TempDir home;
    const World world = test::test_world(home.path(), home.path());
    test::write(world.bus_dir() / "TARN_CURIOUS_NOW.txt", "# TARN CURIOUS · t\nverdict=GREEN\n");

    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        json result = {{"ok", ok}, {"say", "two asks"}};
        int calls = 0;
        const Phase curious{
            .id = PhaseId::curious,
            .name = "curious",
            .rows = curious_rows,
            .prints_now_text = true,
            .pulse =
                [&](const World&, Words) {
                    ++calls;
                    return PhaseRun{.ok = ok, .green = ok, .doc = result, .more_out = "two asks\n"};
                },
        };
        Printed p = run(curious, {"whatever", "words"}, world);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(p.status, ok ? 0 : 1);
        // The report file ends with one newline and the output with two: one more is added after
        // its text. A failed run prints the same parts.
        EXPECT_EQ(p.out,
                  pretty_json_line(result) + "two asks\n# TARN CURIOUS · t\nverdict=GREEN\n\n");
        EXPECT_EQ(p.err, "");
    }
}

TEST(PhaseCommand, CommandThatPrintsNoJson) {
    const Phase say{
        .id = PhaseId::say,
        .name = "say",
        .rows = {},
        .prints_json = false,
        .pulse =
            [](const World&, Words words) {
                // Both words are read without a size check, so the run below must pass two. The
                // doc is filled in to show that it stays out of the output.
                return PhaseRun{.ok = true,
                                .green = true,
                                .doc = {{"ok", true}, {"text", "from disk"}},
                                .status_line = "say · GREEN · disk cite · not LLM",
                                .more_out = words[0] + " " + words[1] + "\n"};
            },
    };
    Printed p = run(say, {"from", "disk"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "from disk\n");
    EXPECT_EQ(p.err, "say · GREEN · disk cite · not LLM\n");
}

TEST(PhaseCommand, BusFileText) {
    test::TempDir home;
    World world = test::test_world(home.path(), home.path());
    EXPECT_EQ(bus_file_text(world, "TARN_MISSING_NOW.txt"), "");
    // A lone 0xE9 byte opens a longer UTF-8 sequence that never follows, so the text is invalid
    // and reads as empty, just like the absent file above.
    test::write(world.bus_dir() / "TARN_BAD_NOW.txt", "caf\xe9");
    EXPECT_EQ(bus_file_text(world, "TARN_BAD_NOW.txt"), "");
}

}  // namespace
}  // namespace tarn::cli
