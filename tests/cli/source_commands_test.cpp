// The curious (ask) and answer commands through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::run_cli;

class SourceCommandsTest : public ::testing::Test {
  protected:
    fs::path bus() const { return home_ / "fleet/bus/mara"; }
    test::TempDir home_;
};

// The result, its say text, then the text report as it lies in the bus: all on standard output,
// nothing on standard error.
void expect_printed(const test::CliRun& r, const fs::path& last, const fs::path& now) {
    const std::string json_text = test::read(last);
    const auto result = parse_json_text(json_text);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              json_text + (*result)["say"].get<std::string>() + "\n" + test::read(now) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(SourceCommandsTest, CuriousAndAskIgnoreFurtherWords) {
    const std::vector<std::vector<std::string>> lines = {
        {"curious"}, {"ask"}, {"ask", "bogus", "words"}, {"curious", "--help"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        fs::remove_all(bus());
        auto r = run_cli(args, home_.path(), home_.path());
        expect_printed(r, bus() / "TARN_CURIOUS_LAST.json", bus() / "TARN_CURIOUS_NOW.txt");
        EXPECT_NE(r.out.find("\ncurious · 1 asks · phase="), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(bus() / "TARN_ALWAYS_GROW.txt"));
    }
}

TEST_F(SourceCommandsTest, AnswerThenLocked) {
    test::write(bus() / "TARN_DEV_COMMUNITY_STEAL.txt", "wedge=agent_loops\n");
    auto first = run_cli({"answer", "extra"}, home_.path(), home_.path());
    expect_printed(first, bus() / "TARN_ANSWER_LAST.json", bus() / "TARN_ANSWER_NOW.txt");
    EXPECT_NE(first.out.find("\nanswer · receipt_gated_loop · wedge=agent_loops · one steal · "
                             "not crawl\n# TARN ANSWER · "),
              std::string::npos)
        << first.out;

    const std::string now_text = test::read(bus() / "TARN_ANSWER_NOW.txt");
    auto second = run_cli({"answer"}, home_.path(), home_.path());
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    // The locked result is printed, then the text report of the first run, unchanged.
    EXPECT_NE(second.out.find("  \"refreshed\": "), std::string::npos) << second.out;
    EXPECT_TRUE(second.out.ends_with(
        "}\nanswer · already locked · wedge=agent_loops · cite disk\n" + now_text + "\n"))
        << second.out;
}

TEST_F(SourceCommandsTest, ReportsThatAreFifosAreNeitherWrittenNorPrinted) {
    fs::create_directories(bus());
    ASSERT_EQ(::mkfifo((bus() / "TARN_CURIOUS_NOW.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((bus() / "TARN_ANSWER_NOW.txt").c_str(), 0600), 0);
    for (const char* word : {"curious", "answer"}) {
        SCOPED_TRACE(word);
        auto r = run_cli({word}, home_.path(), home_.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with(" · not LLM\n") || r.out.ends_with(" · not crawl\n")) << r.out;
    }
}

TEST_F(SourceCommandsTest, WithoutHomeTheBusIsUnderTheWorkingFolder) {
    auto r = run_cli({"answer"}, "", home_.path());
    expect_printed(r, bus() / "TARN_ANSWER_LAST.json", bus() / "TARN_ANSWER_NOW.txt");
    EXPECT_NE(r.out.find("./fleet/bus/mara/TARN_CURIOUS_NOW.txt"), std::string::npos) << r.out;
}

// A HOME that is not UTF-8 text is no home for the bus: the reports go under the working folder,
// and the text report printed is the one just written there, not an old one under HOME.
TEST_F(SourceCommandsTest, HomeThatIsNotTextPrintsTheReportItWrote) {
    const fs::path odd_home = home_ / "odd\xff";
    const fs::path stale = odd_home / "fleet/bus/mara";
    test::write(stale / "TARN_CURIOUS_NOW.txt", "stale curious\n");
    test::write(stale / "TARN_ANSWER_NOW.txt", "stale answer\n");
    test::TempDir cwd;
    const fs::path used = cwd / "fleet/bus/mara";
    for (const char* word : {"curious", "answer"}) {
        SCOPED_TRACE(word);
        const std::string name = std::string(word) == "curious" ? "CURIOUS" : "ANSWER";
        auto r = run_cli({word}, odd_home, cwd.path());
        expect_printed(r, used / ("TARN_" + name + "_LAST.json"),
                       used / ("TARN_" + name + "_NOW.txt"));
        EXPECT_EQ(r.out.find("stale"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(stale / ("TARN_" + name + "_LAST.json")));
    }
}

}  // namespace
}  // namespace tarn
