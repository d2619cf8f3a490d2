// FIFOs where the commands expect files: as program files, gate and write targets, tile inputs
// and outputs. No open of one may wait: a FIFO with no writer reads as empty, one with no reader
// cannot be written and says so at once. Each run has a watchdog far beyond any real run, so a
// command that waits for ever fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr auto watchdog = 60s;

// A FIFO in the test project folder for as long as the test runs.
class ProjectFifo {
  public:
    explicit ProjectFifo(std::string_view relative) : path_(test::test_root() / relative) {
        fs::create_directories(path_.parent_path());
        fs::remove(path_);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~ProjectFifo() { fs::remove(path_); }
    ProjectFifo(const ProjectFifo&) = delete;
    ProjectFifo& operator=(const ProjectFifo&) = delete;
    bool made() const { return made_; }

  private:
    fs::path path_;
    bool made_ = false;
};

// Over the test project folder, whose pack cache starts empty.
class FifoPaths : public test::EmptyTileCacheTest {};

TEST_F(FifoPaths, NoOpenWaits) {
    TempDir home, dir;
    const fs::path fifo_path = dir / "f";
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
    const std::string fifo = fifo_path.string();
    const std::string no_reader = "No such device or address (a FIFO with no reader)";
    const auto program = [&](std::string_view name, std::string_view step) {
        test::write(dir / name, "main:\n  " + std::string(step) + "\n");
        return std::string(name);
    };
    test::write(dir / "empty.txt", "");
    test::write(dir / "in.txt", "some text\n");
    ASSERT_EQ(
        test::run_cli({"tile", "pack", (dir / "in.txt").string(), (dir / "in.tiles").string()},
                      home.path(), dir.path())
            .status,
        0);
    ProjectFifo river("examples/gates/RIVER.tn");
    ProjectFifo hello("examples/hello.tn");
    ASSERT_TRUE(river.made() && hello.made());
    const std::string river_path = (test::test_root() / "examples/gates/RIVER.tn").string();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out;  // what standard output ends with
    };
    const Case cases[] = {
        // A program file with no writer is an empty program.
        {{"parse", fifo}, 1, "missing main block\n", ""},
        {{"check", fifo}, 1, "missing main block\n", ""},
        {{"run", fifo}, 1, "missing main block\n", ""},
        {{"compile", fifo}, 1, "missing main block\n", ""},
        {{"gates"},
         1,
         "",
         "gates · river emit · " + river_path +
             "\ngates · FAIL parse missing main block\ngates · RED\n"},
        {{"doctor"},
         1,
         "",
         "doctor · parse hello · FAIL missing main block\n"
         "doctor · run hello · FAIL missing main block\n"},
        // The program steps that read or write files.
        {{"run", program("gate.tn", "gate \"" + fifo + "\"")},
         1,
         "gate parse " + fifo + ": missing main block\n",
         "gate · f · "},
        {{"run", program("parse.tn", "parse \"" + fifo + "\"")},
         1,
         "parse " + fifo + ": missing main block\n",
         "parse · f · "},
        {{"run", program("refuse.tn", "refuse \"" + fifo + "\"")},
         0,
         "",
         "refuse · f · OK · lex refused\n"},
        {{"run",
          program("same.tn", "same \"" + fifo + "\" \"" + (dir / "empty.txt").string() + "\"")},
         0,
         "",
         ""},
        {{"run", program("write.tn", "write \"" + fifo + "\" \"x\"")},
         1,
         "write " + fifo + ": " + no_reader + "\n",
         "write · f · "},
        // Tile inputs and outputs.
        {{"tile", "pack", fifo, (dir / "out.tiles").string()},
         0,
         "",
         "cache=MISS · → " + (dir / "out.tiles").string() + "\n"},
        {{"tile", "pack", (dir / "in.txt").string(), fifo},
         1,
         "write " + fifo + ": " + no_reader + "\n",
         ""},
        {{"tile", "unpack", (dir / "in.tiles").string(), fifo},
         1,
         "write " + fifo + ": " + no_reader + "\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        auto got = test::run_cli_bounded(c.args, home.path(), dir.path(), watchdog);
        ASSERT_FALSE(got.timed_out) << "waited on the FIFO";
        EXPECT_EQ(got.run.status, c.status);
        EXPECT_EQ(got.run.err, c.err);
        EXPECT_TRUE(got.run.out.ends_with(c.out)) << got.run.out;
        EXPECT_TRUE(fs::is_fifo(fifo_path));
    }

    // A FIFO given as the tiles to unpack holds no tiles.
    auto unpacked = test::run_cli_bounded({"tile", "unpack", fifo, (dir / "back.txt").string()},
                                          home.path(), dir.path(), watchdog);
    ASSERT_FALSE(unpacked.timed_out) << "waited on the FIFO";
    EXPECT_EQ(unpacked.run.status, 1);
    EXPECT_FALSE(unpacked.run.err.empty());
    EXPECT_FALSE(fs::exists(dir / "back.txt"));
}

// Standard input named as a file is read as the pipe it is, writer and all.
TEST(StandardInputByName, PipedProgramIsRead) {
    TempDir home, dir;
    const std::string program = "main:\\n  print \\\"piped\\\"\\n  exit 4\\n";
    struct Case {
        const char* command;
        int status;
        std::string out;  // what standard output starts with
    };
    const Case cases[] = {
        {"run", 4, "piped\n"},
        {"parse", 0, "PARSE OK · tt-2.0 · /dev/stdin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SpawnOptions options;
        options.cwd = dir.path().string();
        options.time_limit = watchdog;
        auto got = run_process(
            {"bash", "-c", "printf '" + program + "' | \"$0\" " + c.command + " /dev/stdin",
             test::cli_binary().string()},
            options);
        ASSERT_TRUE(got) << got.error();
        ASSERT_FALSE(got->timed_out) << "waited on standard input";
        EXPECT_EQ(got->status_or_one(), c.status) << got->err;
        EXPECT_TRUE(got->out.starts_with(c.out)) << got->out;
    }
}

}  // namespace
}  // namespace tarn
