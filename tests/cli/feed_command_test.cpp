// The feed command: its verdict rule in-process, and its words, lines and statuses through the
// built program (whose hosts do not resolve, so every fetch fails at once).
#include <gtest/gtest.h>

#include "phases/feed.hpp"
#include "phases/status_lines.hpp"
#include "test_support.hpp"

namespace tarn::cli {
namespace {

using nlohmann::json;

TEST(FeedCommand, VerdictFromTheResult) {
    struct Case {
        bool ok;
        std::uint64_t sources_n;
        std::uint64_t challenge_n;
        std::string pick_id;
        std::string pick_action;
        std::string line;
    };
    const Case cases[] = {
        {true, 14, 3, "gototarn_status", "KEEP",
         "feed · GREEN · pick=gototarn_status · action=KEEP · sources_n=14 · challenge_n=3 · "
         "cite best"},
        {true, 1, 0, "x", "?",
         "feed · GREEN · pick=x · action=? · sources_n=1 · challenge_n=0 · cite best"},
        {true, 3, 0, "?", "KEEP", "feed · RED"},
        {true, 0, 0, "gototarn_status", "KEEP", "feed · RED"},
        {false, 14, 0, "gototarn_status", "KEEP", "feed · RED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        feed::Result r;
        r.ok = c.ok;
        r.sources_n = c.sources_n;
        r.challenge_n = c.challenge_n;
        r.pick_id = c.pick_id;
        r.pick_action = c.pick_action;
        const StatusLine line = status_line(r);
        EXPECT_EQ(line.text, c.line);
        EXPECT_EQ(line.green, c.line != "feed · RED");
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
