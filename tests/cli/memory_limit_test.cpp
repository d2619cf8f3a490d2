// Large program files under an address-space limit (`ulimit -v`): the front end's memory grows
// with what a file holds, never with a guess from its size or its line count (one step
// reserved per line once made 30 MB of blank lines ask for 2 GB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/spawn.hpp"
#include "phases/bus.hpp"
#include "phases/household_support.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sanitizer's shadow memory needs terabytes of addresses.
constexpr bool sanitized = test::sanitized_build;

// 2 GB of address space: far more than the program and its files need.
constexpr const char* limit_kb = "2000000";

// The program under the limit; with a HOME, in it and with only the environment that run_cli
// gives (plus `env`).
test::CliRun run_limited(const std::vector<std::string>& args, const fs::path& home = {},
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  std::string("ulimit -v ") + limit_kb + " && exec \"$0\" \"$@\"",
                                  test::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    if (!home.empty()) {
        options.cwd = home.string();
        options.env = env;
        options.env->push_back("HOME=" + home.string());
        options.env->push_back(test::project_root_env());
        std::ranges::copy(test::refusing_proxy_env(), std::back_inserter(*options.env));
        if (const char* path = std::getenv("PATH"))
            options.env->push_back(std::string("PATH=") + path);
    }
    auto result = run_process(argv, options);
    if (!result) return {-1, "", result.error()};
    int status = result->exited ? result->exit_code : 128 + result->signal;
    return {status, result->out, result->err};
}

TEST(MemoryLimit, BlankLinesDoNotCostMemory) {
    if (sanitized) GTEST_SKIP() << "address-space limits do not apply to sanitizer builds";
    test::TempDir dir;
    const std::string blank(30'000'000, '\n');
    test::write(dir / "blank_then_main.tn", blank + "main:\n  exit 0\n");
    test::write(dir / "blank.tn", blank);
    test::write(dir / "blank_lines_in_main.tn", "main:\n" + blank + "  exit 0\n");

    auto got = run_limited({"parse", (dir / "blank_then_main.tn").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "PARSE OK · tt-2.0 · " + (dir / "blank_then_main.tn").string() +
                           "\nmain:\n  exit 0\n");

    got = run_limited({"parse", (dir / "blank.tn").string()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "missing main block\n");

    got = run_limited({"run", (dir / "blank_lines_in_main.tn").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
}

// A bus file of 2.2 GB: its first bytes, then a hole (no disk taken) of zero bytes.
void write_huge(const fs::path& path, std::string_view head) {
    test::write(path, head);
    fs::resize_file(path, std::uintmax_t{2'200'000'000});
}

json read_json_file(const fs::path& path) {
    return parse_json_text(test::read(path)).value_or(json());
}

bool holds(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Bus files as a hostile sibling may leave them, larger than the address space the program is
// given, through the phases that read them: a reader that held one whole once ended the whole
// pass with "out of memory" and no reports. Each reader keeps what its result needs (a number,
// a line, a few keys) or counts a file past its bound as unreadable.
class LargeBusFiles : public test::EmptyTileCacheTest {
  protected:
    void TearDown() override {
        std::error_code ec;
        for (const char* name : {"tick.json", "discern.json", "answer.json", "say.json"}) {
            fs::remove(test::test_root() / "releases" / name, ec);
        }
        test::EmptyTileCacheTest::TearDown();
    }
};

TEST_F(LargeBusFiles, PhasesReadWhatTheyNeed) {
    if (sanitized) GTEST_SKIP() << "address-space limits do not apply to sanitizer builds";
    const std::string open_need = "kind=mail_act\nstatus=open\ncite=TARN_MAIL_CARRY.txt\n";
    struct Case {
        const char* name;
        const char* file;
        std::string head;
        std::vector<std::string> args;
        std::function<void(const fs::path& bus, const test::CliRun& got)> check;
    };
    const Case cases[] = {
        {"cursor: not a number, the ring starts over",
         "TARN_GROW_CURSOR",
         "7",
         {"tick"},
         [](const fs::path& bus, const test::CliRun& got) {
             EXPECT_EQ(read_json_file(bus / "TARN_TICK_LAST.json")["chore"], "curious") << got.out;
             EXPECT_EQ(test::read(bus / "TARN_GROW_CURSOR"), "1\n");
             EXPECT_TRUE(fs::exists(bus / "TARN_CHORE_LAST.json"));
         }},
        {"carry: its act line is read and closes the need",
         "TARN_MAIL_CARRY.txt",
         "n=1\nact=reply to the landlord\n",
         {"tick"},
         [](const fs::path& bus, const test::CliRun&) {
             const json carry = read_json_file(bus / "TARN_TICK_LAST.json")["steps"][1];
             EXPECT_EQ(carry["act"], "reply to the landlord");
             EXPECT_TRUE(holds(test::read(bus / "TARN_NEED_NOW.txt"), "\nstatus=closed\n"));
             EXPECT_TRUE(holds(test::read(bus / "TARN_TICK_NOW.txt"),
                               "\nmail_act=reply to the landlord\n"));
         }},
        {"need: an open need is found and closed",
         "TARN_NEED_NOW.txt",
         open_need,
         {"tick"},
         [](const fs::path& bus, const test::CliRun&) {
             const std::string need = test::read(bus / "TARN_NEED_NOW.txt");
             EXPECT_TRUE(holds(need, "\nstatus=closed\n"));
             EXPECT_TRUE(holds(need, "\nact=pay the rent\n"));
         }},
        {"steal: past the bound, unreadable and left alone",
         "TARN_DEV_COMMUNITY_STEAL.txt",
         "wedge=agent_loops\n",
         {"tick"},
         [](const fs::path& bus, const test::CliRun&) {
             const json tick = read_json_file(bus / "TARN_TICK_LAST.json");
             EXPECT_EQ(tick["steps"][10]["ok"], true);
             EXPECT_EQ(tick["steps"][11]["ok"], true);
             EXPECT_EQ(read_json_file(bus / "TARN_ANSWER_LAST.json")["wedge"], "unknown");
             EXPECT_EQ(fs::file_size(bus / "TARN_DEV_COMMUNITY_STEAL.txt"), 2'200'000'000u);
         }},
        {"need, read whole by say: past the bound, no pairs",
         "TARN_NEED_NOW.txt",
         open_need,
         {"say", "grow"},
         [](const fs::path& bus, const test::CliRun&) {
             EXPECT_TRUE(fs::exists(bus / "TARN_SAY_LAST.json"));
         }},
        {"honest stats: a value, then 2.2 GB of NUL",
         "BODO_TARN_HONEST_STATS.json",
         R"({"bodo": {"good_choice_estimate": 0.5}})",
         {"discern"},
         [](const fs::path& bus, const test::CliRun&) {
             const json result = read_json_file(bus / "TARN_DISCERN_LAST.json");
             EXPECT_EQ(result["cites"], json::array()) << result.dump();
         }},
        {"switch: an array past the bound",
         "TARN_VRM_SWITCH.json",
         R"({"hybrid": [)",
         {"discern"},
         [](const fs::path& bus, const test::CliRun&) {
             const json result = read_json_file(bus / "TARN_DISCERN_LAST.json");
             EXPECT_EQ(result["errors"], json::array({"missing TARN_VRM_SWITCH.json"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        test::install_sibling(home.path(), "leave_kid_watcher.sh");
        const fs::path bus = home / "fleet/bus/mara";
        fs::create_directories(bus);
        // The small companions of the large file: a carry to close a need with, the ring at the
        // cache chore.
        test::write(bus / "TARN_MAIL_CARRY.txt", "act=pay the rent\n");
        test::write(bus / "TARN_GROW_CURSOR", "6\n");
        write_huge(bus / c.file, c.head);
        if (std::string_view(c.file) == "TARN_MAIL_CARRY.txt") {
            test::write(bus / "TARN_NEED_NOW.txt", open_need);
        }
        auto got = run_limited(c.args, home.path(), {"TARN_TICK_MARA_MAIL=0"});
        EXPECT_LT(got.status, 2) << got.err;
        EXPECT_FALSE(holds(got.err, "out of memory")) << got.err;
        c.check(bus, got);
    }
}

}  // namespace
}  // namespace tarn
