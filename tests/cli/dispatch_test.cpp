/*
 * Runs the built command line and checks the bytes of both output streams and the exit status, for
 * the usage text, version and parse. Most tests work in a scratch home and working folder, while
 * the version tests put a file into the shared project folder and the golden test runs among its
 * own programs. Status 2 goes with wrong usage or a file that cannot be read, status 1 with a
 * program that is read but rejected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn::test {
namespace {

// Compared byte for byte, so the repeated doctor and gates lines and the runs of blanks are part
// of what is expected.
const std::string usage =
    "usage: gototarn version\n"
    "       gototarn doctor              — Phase 17 · BRAIN+ · toolchain\n"
    "       gototarn gates               — Phase 17 · RIVER.tn · G1–G28\n"
    "       gototarn doctor              — Phase 18 · DISCERN+ · toolchain\n"
    "       gototarn gates               — Phase 18 · RIVER · discern\n"
    "       gototarn prove               — Phase 18 · discern · VRM logs\n"
    "       gototarn flow                — grow · same as prove (river verb)\n"
    "       gototarn learn               — Phase 14 · tile receipts · density measure\n"
    "       gototarn brain [pulse]       — Phase 17 · Tarn own brain · cite disk\n"
    "       gototarn discern [pulse]     — Phase 18 · judge VRM logs · never null pick\n"
    "       gototarn feed [pulse]        — Phase 22 · internet allowlist · harder challenges\n"
    "       gototarn context [pulse]     — Phase 23 · HUGE disk context · vs Alexa/Gemini\n"
    "       gototarn compress [pulse]    — Phase 25 · email disk gzip · small CPU\n"
    "       gototarn tick|grow           — Phase 26 · one small-CPU river pass · do it all\n"
    "       gototarn say [query]         — Phase 27 · speak from disk · not LLM\n"
    "       gototarn watch <url> [expect] [job] — Phase 29 · leave kid · Mara builds\n"
    "       gototarn watch doors         — leave kids on house doors\n"
    "       gototarn next|chore [list]   — Phase 31 · rotate chore · always grow\n"
    "       gototarn curious|ask         — Phase 34 · ask from disk · want to know\n"
    "       gototarn answer              — Phase 35 · lock one steal · not crawl\n"
    "       gototarn tile doctor         — Phase 8 · host tongue roundtrip\n"
    "       gototarn tile pack <in> <out.tiles>\n"
    "       gototarn tile unpack <in.tiles> <out>\n"
    "       gototarn tile cache [stats|clear] — Phase 19 · pack hash cache\n"
    "       gototarn parse   <file.tn>\n"
    "       gototarn run     <file.tn>\n"
    "       gototarn check   [file.tn]   — default: examples/door_cb1_tapme.tn\n"
    "       gototarn compile <file.tn>   — native buddy-compile (Phase 4)\n";

// A scratch home and working folder for each run.
class Dispatch : public ::testing::Test {
  protected:
    CliRun run(const std::vector<std::string>& args) {
        return run_cli(args, home_.path(), cwd_.path());
    }

    TempDir home_;
    TempDir cwd_;
};

TEST_F(Dispatch, UsageTextIsExact) {
    auto r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    // The separators are U+00B7, the dashes U+2014, and G1–G28 has U+2013.
    EXPECT_NE(r.err.find("G1\u2013G28"), std::string::npos);
    // Each usage line ends in a line feed, the last one included, so the count equals the number
    // of lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 28);
}

// A wrong command must leave standard output empty, so that a script reading it never takes the
// usage text for a result.
TEST_F(Dispatch, UsageErrors) {
    // The words are mostly near misses: another case, a leading blank, one letter too few or too
    // many. The last two rows use a real command with no file and with two, since parse takes
    // exactly one.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"v"},
        {"-"},
        {""},
        {"help"},
        {"--help"},
        {"abcdefghij"},  // 10 bytes: too long before any lookup
        {"parseparse"},
        {"abcdefghi"},  // 9 bytes, not a command
        {"versions"},
        {"Version"},
        {"VERSION"},
        {"--ver"},
        {"-v"},
        {"--Version"},
        {" version"},
        {"pars"},
        {"é"},  // two bytes, not a command
        {"parse"},
        {"parse", "a.tn", "b.tn"},
    };
    for (const auto& args : cases) {
        // The label is the command and the number of words after it, so the last row reads "parse
        // +2".
        SCOPED_TRACE(args.empty() ? "(no command)"
                                  : args[0] + " +" + std::to_string(args.size() - 1));
        auto r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

// Puts VERSION into the test project folder and takes it away again.
class VersionFile {
  public:
    explicit VersionFile(std::string_view bytes) { write(path(), bytes); }
    ~VersionFile() {
        // The error code form of remove does not throw when the file cannot be removed, which
        // matters in a destructor.
        std::error_code ec;
        std::filesystem::remove(path(), ec);
    }
    // Static, so that a test can ask for the path without creating the file.
    static fs::path path() { return test_root() / "VERSION"; }
};

TEST_F(Dispatch, VersionWithoutAVersionFile) {
    // The project folder is shared, and a leftover file would replace the built-in text expected
    // below.
    ASSERT_FALSE(fs::exists(VersionFile::path()));
    for (const char* word : {"version", "-V", "--version"}) {
        SCOPED_TRACE(word);
        auto r = run({word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "tt-2.0\nlanguage=Tarn\ncli=gototarn\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Dispatch, VersionPrintsTheFileByteForByte) {
    // The multibyte dot and the missing final line feed would show any re-encoding or added line
    // end.
    const std::string bytes =
        "tt-2.0\nlanguage=Tarn\nphase=37\ncli=gototarn · x";  // no final line feed
    VersionFile version(bytes);
    // The first element names its type because the type of the whole list is deduced from it; bare
    // braces alone would not compile. The last row shows that words after version are ignored.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"version"},
                                                 {"-V"},
                                                 {"--version"},
                                                 {"version", "extra", "words"}}) {
        SCOPED_TRACE(args[0] + " +" + std::to_string(args.size() - 1));
        auto r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bytes);
        EXPECT_EQ(r.err, "");
    }
}

// The usual file is read into a small buffer; one past its size takes the general way.
TEST_F(Dispatch, VersionFileLargerThanItsBuffer) {
    // One byte below, at and above 1024, then a size far beyond it.
    for (std::size_t len : {1023u, 1024u, 1025u, 70000u}) {
        SCOPED_TRACE(len);
        // The heading takes 7 bytes, line feed included, so for 1024 there follow 1017 letters and
        // the file is exactly 1024 bytes long.
        const std::string bytes = "tt-2.0\n" + std::string(len - 7, 'v');
        VersionFile version(bytes);
        auto r = run({"version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bytes);
    }
}

TEST_F(Dispatch, VersionFileMayBeEmpty) {
    // An empty file still counts as present: nothing is printed, rather than the built-in text.
    VersionFile version("");
    auto r = run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Dispatch, ParsePrintsTheTree) {
    write(cwd_ / "prog.tn", "probe p:\n  get \"u\"\nmain:\n  run p\n");
    // The relative name is resolved in the working folder but printed as it was typed.
    auto r = run({"parse", "prog.tn"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PARSE OK · tt-2.0 · prog.tn\nprobe p:\n  get \"u\"\nmain:\n  run p\n");
    EXPECT_EQ(r.err, "");

    // An absolute path is shown as given.
    fs::path hello = source_dir() / "examples" / "hello.tn";
    r = run({"parse", hello.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PARSE OK · tt-2.0 · " + hello.string() + "\nmain:\n  print \"hello tarn\"\n");
}

TEST_F(Dispatch, ParseFailures) {
    // In the second line two blanks and "run" fill columns 1 to 5 and a blank column 6, so H
    // stands at 2:7.
    write(cwd_ / "bad.tn", "main:\n  run Home\n");
    // The byte E9 would have to be followed by continuation bytes in UTF-8, and a quote is not
    // one.
    write(cwd_ / "latin1.tn", "main:\n  print \"caf\xe9\"\n");
    write(cwd_ / "nomain.tn", "# nothing\n");
    fs::create_directories(cwd_ / "folder.tn");
    struct Case {
        std::string file;
        int status;
        std::string err;
    };
    // The first three rows fail while reading and give 2; the last two are read but are not valid
    // programs and give 1.
    const Case cases[] = {
        {"missing.tn", 2, "read missing.tn: No such file or directory\n"},
        {"folder.tn", 2, "read folder.tn: Is a directory\n"},
        {"latin1.tn", 2, "read latin1.tn: stream did not contain valid UTF-8\n"},
        {"bad.tn", 1, "lexer error at 2:7: unexpected character 'H'\n"},
        {"nomain.tn", 1, "missing main block\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = run({"parse", c.file});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Each .tn program has a .expected file beside it, whose first line is "status: " and a number.
// The rest of that file is the exact output.
TEST(Golden, ParseOutputAndStatus) {
    const fs::path folder = source_dir() / "tests" / "golden";
    TempDir home;
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tn") programs.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the runs come in the same order everywhere.
    std::sort(programs.begin(), programs.end());
    // Without this an empty folder would pass with nothing checked.
    ASSERT_FALSE(programs.empty());
    for (const auto& program : programs) {
        SCOPED_TRACE(program.filename().string());
        // replace_extension changes the path it is called on, so it works on a copy and program
        // keeps its name.
        std::string expected = read(fs::path(program).replace_extension(".expected"));
        auto line_end = expected.find('\n');
        ASSERT_NE(line_end, std::string::npos);
        ASSERT_EQ(expected.rfind("status: ", 0), 0u);
        // The prefix is 8 characters long: in "status: 1" the line feed is at 9, so one character
        // is taken and gives 1.
        int status = std::stoi(expected.substr(8, line_end - 8));
        std::string output = expected.substr(line_end + 1);

        // Running inside the golden folder with the bare file name keeps machine-dependent paths
        // out of the output.
        auto r = run_cli({"parse", program.filename().string()}, home.path(), folder);
        EXPECT_EQ(r.status, status);
        // The expected text belongs to standard output on success and to standard error on
        // failure, and the other stream must be empty.
        EXPECT_EQ(status == 0 ? r.out : r.err, output);
        EXPECT_EQ(status == 0 ? r.err : r.out, "");
    }
}

}  // namespace
}  // namespace tarn::test
