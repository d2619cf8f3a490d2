// The phase commands through the built program: mode words, status lines and statuses.
#include <gtest/gtest.h>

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

// A report that cannot be written (a folder in its place) costs one warning line on standard
// error each and nothing else: the same status line and status as a run that writes them all,
// and on standard output the JSON that the copy still written holds.
TEST_F(PhaseCommandsTest, UnwritableReportsWarnOnceEach) {
    fs::create_directories(bus());
    auto clean = run({"context"});
    ASSERT_EQ(clean.status, 0);
    ASSERT_TRUE(clean.err.starts_with("context · GREEN")) << clean.err;

    std::string warnings;
    for (const char* name : {"TARN_CONTEXT_LAST.json", "TARN_CONTEXT_NOW.txt"}) {
        fs::remove(bus() / name);
        fs::create_directories(bus() / name);
        warnings += "gototarn: warning: context report not written: write " +
                    (bus() / name).string() + ": Is a directory\n";
    }
    auto r = run({"context"});
    EXPECT_EQ(r.status, clean.status);
    EXPECT_EQ(r.err, warnings + clean.err);
    EXPECT_EQ(r.out, test::read(test::test_root() / "releases/context.json"));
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
