// The phase commands through the built program: mode words, status lines and statuses.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;

// The test build's project folder holds the tile cache that context measures: keep it empty.
class PhaseCommandsTest : public test::EmptyTileCacheTest {
  protected:
    test::CliRun run(std::vector<std::string> args) {
        return run_cli(args, home_.path(), home_.path());
    }
    fs::path bus() const { return home_ / "fleet/bus/mara"; }

    test::TempDir home_;
};

// A mode word a command does not know: its usage on standard error, status 2, and nothing run,
// so not even the bus folder is made.
TEST_F(PhaseCommandsTest, RejectedModeWordsRunNothing) {
    struct Case {
        const char* command;
        const char* word;
        const char* usage;
    };
    const Case cases[] = {
        {"feed", "bogus", "usage: gototarn feed [pulse]\n"},
        {"feed", "PULSE", "usage: gototarn feed [pulse]\n"},
        {"feed", "last", "usage: gototarn feed [pulse]\n"},
        {"feed", "", "usage: gototarn feed [pulse]\n"},
        {"discern", "bogus", "usage: gototarn discern [pulse]\n"},
        {"discern", "PULSE", "usage: gototarn discern [pulse]\n"},
        {"discern", "now!", "usage: gototarn discern [pulse]\n"},
        {"discern", "last", "usage: gototarn discern [pulse]\n"},
        {"context", "bogus", "usage: gototarn context [pulse|huge]\n"},
        {"context", "HUGE", "usage: gototarn context [pulse|huge]\n"},
        {"context", "pulse!", "usage: gototarn context [pulse|huge]\n"},
        {"brain", "stale", "usage: gototarn brain [pulse|last]\n"},
        {"tick", "twice", "usage: gototarn tick|grow [pulse]\n"},
        {"grow", "twice", "usage: gototarn tick|grow [pulse]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.word);
        auto r = run({c.command, c.word});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.usage);
        EXPECT_FALSE(fs::exists(bus()));
    }
}

TEST_F(PhaseCommandsTest, ContextWordsAndStatusLines) {
    fs::create_directories(bus());
    for (const char* word : {"", "now", "pulse", "huge"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> args{"context"};
        if (*word != '\0') args.emplace_back(word);
        auto r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("{\n  \"agent\": \"tarn\",\n")) << r.out;
        EXPECT_EQ(r.err,
                  "context · GREEN · bytes=0 · ×Alexa=0.0 · ×Gemini=0.00 · window=UNBOUNDED · "
                  "disk cite\n");
    }
    EXPECT_TRUE(fs::exists(bus() / "TARN_CONTEXT_LAST.json"));

    test::write(bus() / "FLEET_EMAIL_INBOX.jsonl", std::string(48001, 'x'));
    auto r = run({"context"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "context · HUGE · bytes=48001 · ×Alexa=1.0 · ×Gemini=0.01 · window=UNBOUNDED · "
              "disk cite\n");
}

// Context never makes the bus folder, so without one its bus reports are not written by design:
// standard error is its verdict line alone. A report that cannot be written into a bus folder
// that is there (a folder in its place) costs one warning line on standard error each and
// nothing else. Either way the status and status line are those of a run that writes them all,
// and standard output is the JSON that the releases copy still holds.
TEST_F(PhaseCommandsTest, ReportsNotWrittenWarnOnlyForARealFailure) {
    fs::create_directories(bus());
    auto clean = run({"context"});
    ASSERT_EQ(clean.status, 0);
    ASSERT_TRUE(clean.err.starts_with("context · GREEN")) << clean.err;

    const char* reports[] = {"TARN_CONTEXT_LAST.json", "TARN_CONTEXT_NOW.txt"};
    struct Case {
        const char* name;
        std::function<void()> lay;
        std::string warnings;
    };
    std::string in_the_way;
    for (const char* name : reports) {
        in_the_way += "gototarn: warning: context report not written: write " +
                      (bus() / name).string() + ": Is a directory\n";
    }
    const Case cases[] = {
        {"no bus folder: not written, as designed", [&] { fs::remove_all(home_ / "fleet"); }, ""},
        {"a folder in each report's place",
         [&] {
             for (const char* name : reports) {
                 fs::remove_all(bus() / name);
                 fs::create_directories(bus() / name);
             }
         },
         in_the_way},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_ / "fleet");
        fs::create_directories(bus());
        c.lay();
        auto r = run({"context"});
        EXPECT_EQ(r.status, clean.status);
        EXPECT_EQ(r.err, c.warnings + clean.err);
        EXPECT_EQ(r.out, test::read(test::test_root() / "releases/context.json"));
        EXPECT_EQ(fs::exists(bus()), !c.warnings.empty()) << "context never makes the bus folder";
    }
}

TEST_F(PhaseCommandsTest, BrainWordsAndStatusLines) {
    for (const char* word : {"pulse", "now", "last"}) {
        SCOPED_TRACE(word);
        auto r = run({"brain", word});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.err.starts_with("brain · GREEN · facts_n=")) << r.err;
        EXPECT_TRUE(r.err.ends_with(" · own disk · not brain-of-others\n")) << r.err;
        EXPECT_TRUE(fs::exists(bus() / "TARN_BRAIN_LAST.json"));
    }
    // `last` prints the stored copy as it is, and reads its count from it.
    test::write(test::test_root() / "releases/brain.json", R"({"ok": true, "facts_n": 0})");
    auto stored = run({"brain", "last"});
    EXPECT_EQ(stored.status, 1);
    EXPECT_EQ(stored.out, "{\n  \"facts_n\": 0,\n  \"ok\": true\n}\n");
    EXPECT_EQ(stored.err, "brain · RED\n");
    fs::remove(test::test_root() / "releases/brain.json");
}

TEST_F(PhaseCommandsTest, SayPrintsItsTextAndJoinsItsWords) {
    auto r = run({"say", "gzip", "", "please"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "say · GREEN · disk cite · not LLM\n");
    EXPECT_TRUE(r.out.starts_with("Tarn · the river · ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nllm=false · disk cite only\n")) << r.out;
    EXPECT_NE(test::read(bus() / "TARN_SAY_NOW.txt").find("\nquery=gzip  please\n"),
              std::string::npos);

    auto bare = run({"say"});
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(test::read(bus() / "TARN_SAY_NOW.txt").find("\nquery=\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn
