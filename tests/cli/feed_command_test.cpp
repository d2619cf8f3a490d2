// The feed command: its verdict rule in-process, and its words, lines and statuses through the
// built program (whose hosts do not resolve, so every fetch fails at once).
#include "cli/feed_command.hpp"

#include <gtest/gtest.h>

#include "phases/feed.hpp"
#include "test_support.hpp"

namespace tarn::cli {
namespace {

using nlohmann::json;

TEST(FeedCommand, VerdictFromTheResult) {
    const json pick = {{"id", "gototarn_status"}, {"action", "KEEP"}};
    struct Case {
        json result;
        std::string line;
    };
    // GREEN needs three things together: ok as the boolean true, sources_n as an integer above
    // zero, and a pick whose id is a string other than "?". Each RED row breaks one of them, so
    // 2.0 fails for being a float although its value is positive. The last row is not even an
    // object and must still give RED, not throw.
    const Case cases[] = {
        {{{"ok", true}, {"sources_n", 14}, {"challenge_n", 3}, {"pick", pick}},
         "feed · GREEN · pick=gototarn_status · action=KEEP · sources_n=14 · challenge_n=3 · "
         "cite best"},
        // A pick without an action still names its source; a missing count reads 0.
        {{{"ok", true}, {"sources_n", 1}, {"pick", {{"id", "x"}}}},
         "feed · GREEN · pick=x · action=? · sources_n=1 · challenge_n=0 · cite best"},
        {{{"ok", true}, {"sources_n", 3}}, "feed · RED"},
        {{{"ok", true}, {"sources_n", 3}, {"pick", {{"id", "?"}}}}, "feed · RED"},
        {{{"ok", true}, {"sources_n", 3}, {"pick", {{"id", 7}}}}, "feed · RED"},
        {{{"ok", true}, {"sources_n", 0}, {"pick", pick}}, "feed · RED"},
        {{{"ok", true}, {"sources_n", 2.0}, {"pick", pick}}, "feed · RED"},
        {{{"ok", "true"}, {"sources_n", 14}, {"pick", pick}}, "feed · RED"},
        {json::array(), "feed · RED"},
    };
    const auto outcome = feed_phase().outcome;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        Outcome got = outcome(c.result);
        EXPECT_EQ(got.status_line, c.line);
        EXPECT_EQ(exit_status(got.verdict), c.line == "feed · RED" ? 1 : 0);
    }
}

class FeedCommandCli : public testing::Test {
  protected:
    // This file sits under the shared test root, not in home_, so it has to be removed separately.
    void TearDown() override { fs::remove(test::test_root() / "releases/feed.json"); }
    fs::path bus() const { return home_ / "fleet/bus/mara"; }
    test::TempDir home_;
};

TEST_F(FeedCommandCli, WordsStatusLineAndFiles) {
    for (const char* word : {"", "now", "pulse"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> args{"feed"};
        // The empty word stands for a bare "feed" with no second argument, not for an empty one.
        if (*word != '\0') args.emplace_back(word);
        auto r = test::run_cli(args, home_.path(), home_.path(), {"TARN_FEED_TIMEOUT=1"});
        EXPECT_EQ(r.status, 0);
        // Failed fetches still count as sources, so the run stays GREEN with status 0.
        EXPECT_EQ(r.err,
                  "feed · GREEN · pick=gototarn_version · action=SKIP · sources_n=14 · "
                  "challenge_n=14 · cite best\n");
        EXPECT_EQ(r.out, test::read(bus() / "TARN_FEED_LAST.json"));
        EXPECT_EQ(json::parse(r.out)["sources_n"], 14);
    }
    // All three runs share home_, so this shows the files exist after the last run, not that each
    // word wrote them.
    for (const feed::Source& source : feed::sources(false)) {
        EXPECT_TRUE(fs::exists(bus() / "tarn_feed" / (std::string(source.id) + ".json")));
    }
    EXPECT_TRUE(test::read(bus() / "TARN_FEED_NOW.txt").starts_with("# TARN FEED · "));
}

}  // namespace
}  // namespace tarn::cli
