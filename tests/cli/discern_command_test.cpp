/*
 * Runs the discern command in a scratch home, first without candidates and then with some, and
 * checks its status, the JSON on standard output and the verdict on standard error. The order
 * matters, because both parts share one home and the first needs a bus without inputs.
 */
#include <gtest/gtest.h>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;

class DiscernCommandTest : public ::testing::Test {
  protected:
    test::CliRun run(std::vector<std::string> args) {
        return run_cli(args, home_.path(), home_.path());
    }
    fs::path bus() const { return home_ / "fleet/bus/mara"; }

    test::TempDir home_;
};

TEST_F(DiscernCommandTest, VerdictFollowsTheCandidates) {
    // No candidates: the fallback pick, and RED.
    auto empty = run({"discern"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "discern · RED\n");
    auto printed = parse_json_text(empty.out);
    ASSERT_TRUE(printed.has_value()) << empty.out;
    EXPECT_EQ((*printed)["pick"]["id"], "fallback");
    // The saved report must equal the printed one byte for byte.
    EXPECT_EQ(empty.out, test::read(bus() / "TARN_DISCERN_LAST.json"));

    test::write(bus() / "LEARN_NOW.txt", "verdict=green · honest\n");
    // With these two inputs the verdict turns GREEN and candidates_n becomes 2.
    test::write(bus() / "vrm_mail_corpus/m1", "remind Oskar\n");
    for (const char* word : {"", "now", "pulse"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> args{"discern"};
        // The empty word stands for no argument; passing it on would give the command an empty
        // one.
        if (*word != '\0') args.emplace_back(word);
        auto r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("{\n  \"agent\": \"tarn\",\n")) << r.out;
        EXPECT_EQ(r.err, "discern · GREEN · pick=KEEP · candidates_n=2 · not null · not gym\n");
    }
    // Words after the mode word are not looked at.
    EXPECT_EQ(run({"discern", "pulse", "bogus"}).status, 0);
}

}  // namespace
}  // namespace tarn
