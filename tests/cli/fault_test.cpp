// Faults from outside, each with the outcome a scheduler can rely on: a bus folder that cannot
// be written (read-only, or on a full file system), the tools we start missing from PATH,
// sibling scripts that never end, odd HOME values, and a bus where every input is hostile.
// In each case every phase ends with its normal result and nothing good is lost.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.hpp"
#include "base/text.hpp"
#include "phases/household_support.hpp"
#include "phases/tick.hpp"
#include "scoped_env.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Ran {
    int status = -1;  // exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it, 0 when none
    bool timed_out = false;
    std::string out;
    std::string err;
    long max_rss_kb = 0;
};

// Runs the test build with exactly this environment in `cwd`, output to files (so that a large
// result never blocks it), stopped after `limit`. Peak resident memory comes from wait4.
Ran run_exact(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const fs::path& cwd, std::chrono::seconds limit = 120s) {
    test::TempDir io;
    const std::string out = (io / "out").string(), err = (io / "err").string();
    // Peak memory through time(1) where it is installed: the figure that wait4 gives for a
    // child started with posix_spawn here is the parent's, which it shared until exec.
    const std::string rss = (io / "rss").string();
    const bool timed = fs::exists("/usr/bin/time");
    std::vector<std::string> argv_text;
    if (timed) argv_text = {"/usr/bin/time", "-f", "%M", "-o", rss};
    argv_text.push_back(test::cli_binary().string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Its own process group, so that a run past its limit is stopped with all it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    Ran ran;
    if (spawned != 0) return ran;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline && !ran.timed_out) {
            ran.timed_out = true;
            ::kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(5ms);
    }
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
    ran.max_rss_kb = usage.ru_maxrss;
    if (timed && fs::exists(rss)) ran.max_rss_kb = std::atol(test::read(rss).c_str());
    ran.out = test::read(out);
    ran.err = test::read(err);
    return ran;
}

// The environment of this process without HOME and the switches of the phases and the
// stand-in scripts, plus `extra`.
std::vector<std::string> clean_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("TARN_") ||
            entry.starts_with("MARA_") || entry.starts_with("LEAVE_KID_") ||
            (entry.starts_with("PATH=") &&
             extra.end() != std::find_if(extra.begin(), extra.end(), [](const std::string& x) {
                 return x.starts_with("PATH=");
             }))) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back(test::project_root_env());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Standard error after the warning lines of reports that could not be written.
std::string_view after_warnings(std::string_view err) {
    constexpr std::string_view warning = "gototarn: warning: ";
    while (err.starts_with(warning) && err.find('\n') != std::string_view::npos) {
        err.remove_prefix(err.find('\n') + 1);
    }
    return err;
}

// A phase command's normal ending: status 0 or 1 and its result printed as a JSON object (say
// prints its text report instead, with its verdict line on standard error, after a warning
// line for each report the fault kept it from writing).
std::optional<json> normal_result(const Ran& ran, std::string_view cmd = "") {
    if (ran.timed_out || ran.signal != 0 || (ran.status != 0 && ran.status != 1)) return {};
    if (cmd == "say") {
        if (!ran.out.starts_with("Tarn · the river · ") ||
            !after_warnings(ran.err).starts_with("say · "))
            return {};
        return json::object();
    }
    std::size_t end = ran.out.find("\n}\n");
    if (!ran.out.starts_with("{") || end == std::string::npos) return {};
    json result = json::parse(ran.out.substr(0, end + 2), nullptr, false);
    if (!result.is_object()) return {};
    return result;
}

void expect_normal(const Ran& ran, std::string_view what) {
    EXPECT_TRUE(normal_result(ran, what).has_value())
        << what << ": status " << ran.status << " signal " << ran.signal
        << (ran.timed_out ? " (timed out)" : "") << "\nerr: " << ran.err.substr(0, 600)
        << "\nout: " << ran.out.substr(0, 600);
}

const std::vector<std::string> phase_commands{"feed",     "discern", "curious", "answer",
                                              "compress", "context", "brain",   "say",
                                              "next",     "watch",   "tick"};

void demo_house(const fs::path& home) {
    std::string cmd = "bash '" + (test::source_dir() / "scripts/demo_house.sh").string() + "' '" +
                      home.string() + "' '" + test::test_root().string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Every regular file under a folder, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), dir).string()] = test::read(entry.path());
        }
    }
    return files;
}

bool can_mount() {
    if (::geteuid() != 0) return false;
    test::TempDir probe;
    if (::mount("tmpfs", probe.path().c_str(), "tmpfs", 0, "size=64k") != 0) return false;
    ::umount2(probe.path().c_str(), MNT_DETACH);
    return true;
}

// Unmounts on the way out, whatever the test did.
struct Unmount {
    fs::path at;
    ~Unmount() {
        while (::umount2(at.c_str(), MNT_DETACH) == 0) {
        }
    }
};

// Fills the file system under `dir` until neither a block nor an inode is left.
void fill_up(const fs::path& dir) {
    const std::string block(64 * 1024, 'f');
    int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
    for (int i = 0;; ++i) {
        int f = ::open((dir / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0600);
        if (f < 0) break;
        ::close(f);
    }
}

// A read-only bus and a full one: every phase still prints its result and ends as usual, and
// every file the bus held before is left exactly as it was, never cut short or half replaced.
TEST(FaultBus, UnwritableOrFullBusKeepsEveryGoodFile) {
    if (!can_mount()) GTEST_SKIP() << "mounting a file system is not permitted here (not root)";
    for (const char* fault : {"read-only", "full"}) {
        SCOPED_TRACE(fault);
        test::TempDir home;
        const fs::path bus = home / "fleet/bus/mara";
        fs::create_directories(bus);
        Unmount unmount{bus};
        if (std::string_view(fault) == "full") {
            ASSERT_EQ(::mount("tmpfs", bus.c_str(), "tmpfs", 0, "size=4m,nr_inodes=400"), 0);
        }
        demo_house(home.path());
        const auto env = clean_env({"HOME=" + home.path().string()});
        for (const auto& cmd : phase_commands)
            expect_normal(run_exact({cmd}, env, home.path()), cmd);
        const auto before = snapshot(bus);
        ASSERT_TRUE(before.contains("TARN_TICK_LAST.json"));

        if (std::string_view(fault) == "full") {
            fill_up(bus);
        } else {
            ASSERT_EQ(::mount(bus.c_str(), bus.c_str(), nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(
                ::mount(nullptr, bus.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                0);
        }
        for (const auto& cmd : phase_commands)
            expect_normal(run_exact({cmd}, env, home.path()), cmd);
        auto after = snapshot(bus);
        for (const auto& [name, bytes] : before) {
            ASSERT_TRUE(after.contains(name)) << name;
            EXPECT_TRUE(after[name] == bytes)
                << name << " changed: " << bytes.size() << " bytes before, " << after[name].size()
                << " after";
        }
    }
}

// A folder for PATH holding the tools the program and the stand-in scripts use, but one.
fs::path tools_without(const fs::path& dir, std::string_view missing) {
    fs::create_directories(dir);
    for (const char* tool : {"bash", "sh", "date", "dirname", "mkdir", "mv", "sleep", "cat",
                             "python3", "cargo", "printf", "env", "tr", "head", "rm"}) {
        if (tool == missing) continue;
        for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            fs::path found = fs::path(folder) / tool;
            if (fs::exists(found)) {
                fs::create_symlink(found, dir / tool);
                break;
            }
        }
    }
    return dir;
}

const json* step_named(const json& tick, std::string_view name) {
    for (const auto& step : tick["steps"]) {
        if (step.value("step", "") == name) return &step;
    }
    return nullptr;
}

// `date` or `bash` missing: each use gives its own text and the pass goes on to its end.
// `python3` and `cargo` missing: the tile doctor and the compile step say so and fail.
TEST(FaultTools, MissingToolsGiveTheirTextAndThePassGoesOn) {
    for (const char* missing : {"date", "bash", "python3", "cargo"}) {
        SCOPED_TRACE(missing);
        test::TempDir home;
        demo_house(home.path());
        const fs::path bus = home / "fleet/bus/mara";
        const fs::path path = tools_without(home / "tools", missing);
        const auto env = clean_env({"HOME=" + home.path().string(), "PATH=" + path.string()});
        const std::string_view tool(missing);
        if (tool == "date" || tool == "bash") {
            Ran ran = run_exact({"tick"}, env, home.path());
            expect_normal(ran, "tick");
            json tick = json::parse(test::read(bus / "TARN_TICK_LAST.json"));
            ASSERT_TRUE(step_named(tick, "answer") != nullptr) << tick.dump(2);
            if (tool == "date") {
                EXPECT_EQ(tick["ts"], "unknown");
                EXPECT_TRUE(
                    test::read(bus / "TARN_TICK_NOW.txt").starts_with("# TARN TICK · unknown\n"));
            } else {
                EXPECT_EQ((*step_named(tick, "mara_mail"))["pull"], false) << tick.dump(2);
                EXPECT_EQ((*step_named(tick, "watch"))["ok"], false);
                json watch = json::parse(test::read(bus / "TARN_WATCH_LAST.json"));
                EXPECT_EQ(watch["left"], false);
                EXPECT_FALSE(watch["detail"].get<std::string>().empty());
            }
        } else if (tool == "python3") {
            Ran ran = run_exact({"tile", "doctor"}, env, home.path());
            EXPECT_EQ(ran.status, 1);
            EXPECT_EQ(ran.out, "tile doctor · host tongue · ");
            EXPECT_TRUE(ran.err.starts_with("FAIL ")) << ran.err;
        } else {
            Ran ran = run_exact({"compile", (test::source_dir() / "examples/door_say.tn").string()},
                                env, home.path());
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.err.find("cargo not found · set CARGO or install rustup (~/.cargo/bin)"),
                      std::string::npos)
                << ran.err;
        }
    }
}

// A watcher that hangs and a mail pull that never ends cost one limit each: the pass ends,
// records the pull as not done and the house doors as not left, and says why.
TEST(FaultSiblings, HangingScriptsEndTheTickWithinTheLimits) {
    test::TempDir home;
    test::install_sibling(home.path(), "leave_kid_watcher.sh");
    test::install_sibling(home.path(), "tarn_mara_mail.sh");
    World world = test::test_world(test::test_root(), home.path());
    // Short limits: the watcher is started once for each of the pass's doors.
    world.limits = ChildLimits{.watcher = 300ms, .mail_pull = 300ms};
    const fs::path bus = world.bus_dir();
    test::write(bus / "TARN_GROW_CURSOR", "6\n");  // the chore that runs is the cache count
    test::ScopedEnv watcher("LEAVE_KID_MODE", "hang");
    test::ScopedEnv mail("MARA_MAIL_MODE", "hang");
    const auto start = std::chrono::steady_clock::now();
    json r = tick::pulse(world).doc;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_TRUE(step_named(r, "mara_mail") != nullptr) << r.dump(2);
    EXPECT_EQ((*step_named(r, "mara_mail"))["pull"], false);
    EXPECT_EQ((*step_named(r, "watch"))["ok"], false);
    ASSERT_TRUE(step_named(r, "answer") != nullptr);
    json watch = json::parse(test::read(bus / "TARN_WATCH_LAST.json"));
    EXPECT_EQ(watch["ok"], false);
    EXPECT_EQ(watch["detail"], "timed out after 300 ms");
    EXPECT_EQ(json::parse(test::read(bus / "TARN_TICK_LAST.json")), r);
}

// A file-size limit (`ulimit -f 1`, 512 bytes for sh) that every report and tile file is past:
// each write fails with its error instead of the signal ending the run before its verdict. The
// tick prints its result and verdict, with one warning line for each report it could not
// write; the tile pack fails with its own error. Standard error is a pipe, which the limit
// does not reach.
TEST(FaultLimits, AFileSizeLimitFailsWritesAndEndsNothing) {
    test::TempDir home;
    std::string page;
    for (std::uint32_t x = 1; page.size() < 100'000;) {
        x = x * 1103515245u + 12345u;  // bytes that do not compress to under the limit
        page += static_cast<char>('!' + (x >> 16) % 90);
    }
    test::write(home / "page.html", page);
    struct Case {
        std::vector<std::string> args;
        std::function<void(const ProcessResult&)> check;
    };
    const Case cases[] = {
        {{"tick"},
         [&](const ProcessResult& ran) {
             EXPECT_TRUE(ran.out.starts_with("{\n")) << ran.out.substr(0, 200);
             std::size_t warnings = 0;
             std::string other;
             for (std::string_view line : split_lines(ran.err)) {
                 if (line.starts_with("gototarn: warning: ")) {
                     ++warnings;
                     EXPECT_TRUE(line.ends_with(": File too large")) << line;
                 } else {
                     other += std::string(line) + "\n";
                 }
             }
             EXPECT_GT(warnings, 0u);
             const std::string verdict = ran.exit_code == 0 ? "tick · GREEN · " : "tick · RED · ";
             EXPECT_TRUE(other.starts_with(verdict)) << ran.exit_code << " " << other;
             EXPECT_EQ(std::ranges::count(other, '\n'), 1) << other;
         }},
        {{"tile", "pack", (home / "page.html").string(), (home / "page.tiles").string()},
         [&](const ProcessResult& ran) {
             EXPECT_EQ(ran.exit_code, 1);
             EXPECT_TRUE(ran.err.ends_with(": File too large\n")) << ran.err;
             EXPECT_FALSE(fs::exists(home / "page.tiles"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                      test::cli_binary().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SpawnOptions options;
        options.cwd = home.path().string();
        options.env = clean_env(
            {"HOME=" + home.path().string(), "TARN_TICK_WATCH=0", "TARN_TICK_MARA_MAIL=0"});
        options.time_limit = 120s;
        auto ran = run_process(argv, options);
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_TRUE(ran->exited) << "ended by signal " << ran->signal;
        c.check(*ran);
    }
}

// HOME unset, empty or not UTF-8 puts the bus under the working folder; HOME naming a file
// leaves nowhere to write, and the phases still end with their results.
TEST(FaultHome, OddHomeValues) {
    struct Case {
        const char* name;
        std::optional<std::string> home;  // none: unset; "<file>": a regular file
        bool bus_in_cwd;
    };
    const Case cases[] = {{"unset", std::nullopt, true},
                          {"empty", "", true},
                          {"not UTF-8", "/tmp/no-such-home-\xff", true},
                          {"a file", "<file>", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir cwd;
        std::vector<std::string> extra;
        if (c.home) {
            std::string value = *c.home == "<file>" ? (cwd / "home_file").string() : *c.home;
            if (*c.home == "<file>") test::write(value, "not a folder\n");
            extra.push_back("HOME=" + value);
        }
        const auto env = clean_env(extra);
        for (const char* cmd : {"curious", "next", "say"}) {
            Ran ran = run_exact({cmd}, env, cwd.path());
            expect_normal(ran, cmd);
        }
        EXPECT_EQ(fs::is_regular_file(cwd / "fleet/bus/mara/TARN_CURIOUS_LAST.json"), c.bus_in_cwd);
        EXPECT_EQ(fs::is_regular_file(cwd / "fleet/bus/mara/TARN_CHORE_LAST.json"), c.bus_in_cwd);
        if (!c.bus_in_cwd) {
            EXPECT_EQ(test::read(cwd / "home_file"), "not a folder\n");
        }
    }
}

// The files the phases read from the bus (the sibling agents' files and our own earlier
// reports), and the mail corpus files.
const std::vector<std::string> bus_inputs{"BODO_TARN_HONEST_STATS.json",
                                          "LEARN_NOW.txt",
                                          "MARA_KIDS_WATCH_LAW.txt",
                                          "TARN_ANSWER_LAST.json",
                                          "TARN_BRAIN_LAST.json",
                                          "TARN_COMPRESS_LAST.json",
                                          "TARN_CONTEXT_LAST.json",
                                          "TARN_DEV_COMMUNITY_STEAL.txt",
                                          "TARN_DISCERN_LAST.json",
                                          "TARN_DISCERN_NOW.txt",
                                          "TARN_FEED_LAST.json",
                                          "TARN_FEED_NOW.txt",
                                          "TARN_MAIL_ACT_NOW.txt",
                                          "TARN_MAIL_CARRY.txt",
                                          "TARN_MAIL_DIGEST_NOW.txt",
                                          "TARN_MARA_MAIL_HOT.txt",
                                          "TARN_MARA_MAIL_NOW.txt",
                                          "TARN_NEED_NOW.txt",
                                          "TARN_SAY_LAST.json",
                                          "TARN_TICK_LAST.json",
                                          "TARN_VRM_LEARN_NOW.txt",
                                          "TARN_VRM_SWITCH.json",
                                          "TILDA_OPENROUTER_AGENT_FYI.txt",
                                          "TILDA_YT_WEDGE_HUNT_ORDER.txt",
                                          "VRM_GMAIL_NOW.txt",
                                          "VRM_MAIL_PULL_NOW.txt",
                                          "FLEET_EMAIL_INBOX.jsonl",
                                          "TARN_GROW_CURSOR",
                                          "TARN_ALWAYS_GROW.txt",
                                          "vrm_mail_corpus/0001_landlord.txt",
                                          "vrm_mail_corpus/0002_invoice.txt",
                                          "tarn_mara_mail_corpus/0001_digest.txt"};

// The size of the large input, in MB: 2048 by hand (TARN_FAULT_BIG_MB), less in the suite.
// The sanitizer build checks no memory figure (its quarantine holds freed memory), only the
// reads themselves: 12 MB is still past every read piece and cap below the 64 MiB bus bound.
std::size_t big_file_mb() {
    if (const char* mb = std::getenv("TARN_FAULT_BIG_MB")) return std::strtoull(mb, nullptr, 10);
    return test::sanitized_build ? 12 : 32;
}

// The files some phase writes (in place when a file has several names, so each gets a copy of
// its own rather than a link to the shared large file).
bool written_by_us(std::string_view name) {
    return (name.starts_with("TARN_") && name.ends_with("_LAST.json")) ||
           name == "TARN_FEED_NOW.txt" || name == "TARN_DISCERN_NOW.txt" ||
           name == "TARN_NEED_NOW.txt" || name == "TARN_GROW_CURSOR" ||
           name == "TARN_ALWAYS_GROW.txt" || name == "TARN_DEV_COMMUNITY_STEAL.txt";
}

// Ordinary mail-like lines, written fast in large blocks.
void write_big_text(const fs::path& path, std::size_t mb) {
    std::string block;
    while (block.size() < (1u << 20)) {
        block +=
            "Subject: boiler · the appointment is on Thursday at nine · reply to the landlord\n";
    }
    block.resize(1u << 20);
    block.back() = '\n';
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < mb; ++i) {
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::close(fd);
}

// Every input of the bus replaced by one hostile kind of file: each phase ends with its normal
// result. With a large file of ordinary lines in every place, the phases that only score and
// scan stay small; compress, which reads a source whole, still ends with a record. One test per
// kind, on a house of its own, so that the kinds run side by side.
class HostileInputsEverywhere : public testing::TestWithParam<const char*> {};

TEST_P(HostileInputsEverywhere, EveryPhaseEndsAsUsual) {
    const std::size_t mb = big_file_mb();
    const std::string_view k = GetParam();
    test::TempDir home;
    demo_house(home.path());
    const fs::path bus = home / "fleet/bus/mara";
    const fs::path big = home / "big.txt";
    if (k == "big") write_big_text(big, mb);
    for (const auto& name : bus_inputs) {
        const fs::path at = bus / name;
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        if (k == "fifo") {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        } else if (k == "folder") {
            fs::create_directories(at);
        } else if (k == "link loop") {
            fs::create_symlink(at.filename().string() + ".loop", at);
            fs::create_symlink(at.filename(), at.string() + ".loop");
        } else if (k == "invalid UTF-8") {
            test::write(at, "wedge=agent_loops\nact=\xff\xfe reply\n{\"ok\": \"\xc3\x28\"}\n");
        } else if (k == "nested JSON") {
            test::write(at, std::string(200000, '[') + std::string(200000, ']'));
        } else if (written_by_us(name)) {
            write_big_text(at, mb);
        } else {
            fs::create_hard_link(big, at);
        }
    }
    const auto env = clean_env({"HOME=" + home.path().string()});
    // The phases that must stay small go first, while every input is still large.
    std::vector<std::string> order{"discern", "curious", "brain", "say"};
    for (const auto& cmd : phase_commands) {
        if (std::ranges::find(order, cmd) == order.end()) order.push_back(cmd);
    }
    // Their memory must not grow with the inputs: at most half the size of one, and
    // never above 200 MB (the bound with 2 GB inputs).
    const long limit_kb = static_cast<long>(std::min<std::size_t>(200, mb / 2) * 1024);
    for (const auto& cmd : order) {
        Ran ran = run_exact({cmd}, env, home.path());
        expect_normal(ran, cmd);
        if (k == "big" &&
            (cmd == "discern" || cmd == "curious" || cmd == "brain" || cmd == "say")) {
            // Under the sanitizer freed memory sits in its quarantine: sizes say nothing.
            if (!test::sanitized_build) {
                EXPECT_LT(ran.max_rss_kb, limit_kb) << cmd << " with " << mb << " MB inputs";
            }
            std::printf("[ peak RSS ] %s with %zu MB inputs: %ld kB\n", cmd.c_str(), mb,
                        ran.max_rss_kb);
        }
        if (k == "big" && cmd == "compress") {
            auto result = normal_result(ran);
            ASSERT_TRUE(result.has_value());
            std::printf("[ peak RSS ] compress with %zu MB inputs: %ld kB\n", mb, ran.max_rss_kb);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FaultBus, HostileInputsEverywhere,
                         testing::Values("fifo", "folder", "link loop", "invalid UTF-8",
                                         "nested JSON", "big"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::ranges::replace_if(
                                 name, [](unsigned char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace tarn
