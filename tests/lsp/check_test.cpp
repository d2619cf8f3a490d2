// The checker through the built binary: its lines and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/spawn.hpp"

namespace tarn::lsp {
namespace {

// Standard output is compared whole, so the order of files and of lines within a file matters.
// Paths are printed as they were given, which is why the expected text is built from the same dir.
TEST(Check, LinesAndStatus) {
    const std::string dir = TARN_LSP_FIXTURES;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // Status 1 needs an error in at least one file; a clean file named after it does not bring the
    // status back to 0. clean.tn adds no line of its own.
    const Case cases[] = {
        {{"--check", dir + "/clean.tn"}, "", 0},
        // Warnings alone leave the status at 0.
        {{"--check", dir + "/unknown_probe.tn", dir + "/clean.tn"},
         dir + "/unknown_probe.tn:6:7: warning: no probe named lcoal: did you mean local?\n" + dir +
             "/unknown_probe.tn:7:7: warning: no probe named zzz: define it with a \"probe zzz:\" "
             "block, or fix the name\n",
         0},
        {{"--check", dir + "/comment_after_code.tn", dir + "/clean.tn"},
         dir +
             "/comment_after_code.tn:2:13: error: lexer error at 2:13: unexpected character "
             "'#'\n" +
             dir +
             "/comment_after_code.tn:2:13: note: a # after a blank starts no comment (only one "
             "at the start of a line or right after a token does): put the comment on a line of "
             "its own\n",
         1},
        {{"--check", dir + "/no_such.tn"},
         dir + "/no_such.tn: error: read " + dir + "/no_such.tn: No such file or directory\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The binary goes first as the program name, and the row's arguments follow it.
        std::vector<std::string> argv{TARN_LSP_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = run_process(argv);
        // Has to stop the test when the process could not be run, because result is dereferenced
        // below.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->out, c.out);
        EXPECT_EQ(result->status_or_one(), c.status);
    }
}

// The rows are --check without a file, a misspelled option and a bare word without an option.
TEST(Check, UsageMistakesEndWithStatus2) {
    const std::vector<std::vector<std::string>> cases = {{"--check"}, {"--chek", "a.tn"}, {"x"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv{TARN_LSP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = run_process(argv);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status_or_one(), 2);
        // The usage text goes to standard error, so a reader of standard output never takes it for
        // a diagnostic.
        EXPECT_TRUE(result->out.empty());
        EXPECT_TRUE(result->err.starts_with("usage: tarn-lsp")) << result->err;
    }
}

}  // namespace
}  // namespace tarn::lsp
