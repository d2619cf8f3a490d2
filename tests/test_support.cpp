/*
 * Sets up what tests run on and watches the processes they start. While the process starts up, a
 * namespace-scope initialiser settles test_root() and puts it, with the refusing proxy, into the
 * environment; from then on test_root() returns that same folder, and tile_cache() and the
 * command-line runs work under it. Those runs get an environment built from a short list, so the
 * folder and the proxy are added to it by name. The waiting helpers share one polling loop, fed
 * mostly by the state read from /proc.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include "base/paths.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarn-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the string's own writable buffer. The pointer
    // it returns leads into that buffer, which is why path_ takes a copy before pattern goes.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the test process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing file and an empty one both come out as "": a test that must tell them apart has to
    // check that the file exists.
    s << f.rdbuf();
    return s.str();
}

std::string random_bytes(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    // The standard fixes the sequence mt19937 gives for a seed, while its distributions may differ
    // between libraries; taking the low byte directly keeps the data the same everywhere.
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string random_text(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// Callers may replace single members of the returned world afterwards, as toolchain_world does
// with env.
World test_world(const fs::path& project, const fs::path& home,
                 std::map<std::string, std::string> env) {
    World world;
    world.project_root = project;
    world.home = home.string();
    world.hosts = HostSettings::built_in();
    world.clock = fixed_clock("2026-12-14T13:05:00Z", "2026-12-14T13:05:00+00:00");
    world.http = http_client(HttpOptions{});
    world.run = process_runner();
    world.env = env_of(std::move(env));
    world.out = [](std::string_view) {};
    return world;
}

EnvLookup env_of(std::map<std::string, std::string> env) {
    // The closure owns the map, so the lookup outlives the call that made it. A variable set to ""
    // is found and gives an empty string; only an absent one gives nullopt.
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

World toolchain_world(const fs::path& project) {
    World world = test_world(project, project);
    world.env = process_env();
    return world;
}

namespace {

// A folder of this process's own, removed at its exit; a child forked from it and leaving
// through exit() must not take the folder away from under its parent.
class OwnProjectFolder {
  public:
    OwnProjectFolder() : owner_(::getpid()) {
        std::string pattern = (fs::temp_directory_path() / "tarn-project-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~OwnProjectFolder() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    pid_t owner_;
    fs::path path_;
};

}  // namespace

const fs::path& test_root() {
    static const fs::path root = [] {
        // An empty value counts as unset. A folder named from outside is created if need be and is
        // not removed at exit, since other processes may share it.
        if (const char* chosen = std::getenv(project_root_variable); chosen && *chosen) {
            fs::create_directories(chosen);
            return fs::path(chosen);
        }
        // Static, so that the folder lasts until the process exits rather than until this lambda
        // returns.
        static const OwnProjectFolder own;
        return own.path();
    }();
    return root;
}

std::string project_root_env() {
    return std::string(project_root_variable) + "=" + test_root().string();
}

namespace {

// The proxy is a port on 127.0.0.1 where nothing listens; libcurl reads both names itself.
constexpr std::pair<const char*, const char*> refusing_proxy[] = {
    {"ALL_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.1,localhost"}};

// Before main, while this process has a single thread: setenv must not race a getenv.
const bool project_root_named = [] {
    // The 1 overwrites proxy settings inherited from the shell, which could otherwise let requests
    // out.
    for (const auto& [name, value] : refusing_proxy) ::setenv(name, value, 1);
    // test_root() is evaluated before setenv runs, so a folder named from outside is read first
    // and merely written back; otherwise the fresh folder's name goes in.
    return ::setenv(project_root_variable, test_root().c_str(), 1) == 0;
}();

}  // namespace

std::vector<std::string> refusing_proxy_env() {
    std::vector<std::string> env;
    for (const auto& [name, value] : refusing_proxy) env.push_back(std::string(name) + "=" + value);
    return env;
}

namespace {}  // namespace

fs::path source_dir() { return TARN_SOURCE_DIR; }

fs::path cli_binary() { return TARN_TEST_BINARY; }

namespace {

// The state letter and process group of a process from /proc/<pid>/stat; none when it is gone.
struct ProcState {
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

std::optional<ProcState> proc_state(const fs::path& stat_file) {
    std::ifstream f(stat_file);
    std::string text;
    // For "7 (a) b) S 1 7 ..." the last ')' is the one after b, which leaves " S 1 7 ...": state
    // S, parent 1, group 7. Searching for the first ')' would take b for the state.
    if (!f || !std::getline(f, text)) return std::nullopt;
    // "pid (comm) state ppid pgrp ...": the command may hold anything, so read after its end.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    ProcState p;
    if (!(rest >> p.state >> p.parent >> p.group)) return std::nullopt;
    return p;
}

bool runs(const std::optional<ProcState>& p) { return p && p->state != 'Z' && p->state != 'X'; }

// Tries the condition before looking at the clock, so one that already holds succeeds even with a
// watchdog of zero. The steady clock keeps a change of the system time from stretching or cutting
// the wait.
template <class Done>
bool within(std::chrono::seconds watchdog, Done done) {
    const auto until = std::chrono::steady_clock::now() + watchdog;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(20'000);
    }
    return true;
}

}  // namespace

bool process_gone(pid_t pid, std::chrono::seconds watchdog) {
    return within(watchdog, [&] {
        return !runs(proc_state(fs::path("/proc") / std::to_string(pid) / "stat"));
    });
}

bool group_gone(pid_t group, std::chrono::seconds watchdog) {
    return within(watchdog, [&] {
        std::error_code ec;
        // A group has no entry of its own in /proc, so each try goes through the processes again.
        // Entries that are not processes have no stat line to parse and are passed over.
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            auto p = proc_state(entry.path() / "stat");
            if (runs(p) && p->group == group) return false;
        }
        return true;
    });
}

pid_t parent_of(pid_t pid) {
    auto p = proc_state(fs::path("/proc") / std::to_string(pid) / "stat");
    return runs(p) ? p->parent : 0;
}

pid_t pid_from_file(const fs::path& file) {
    pid_t pid = 0;
    // The file is opened anew on each try, because the script may not have created or filled it
    // yet.
    within(std::chrono::seconds(10), [&] {
        std::ifstream f(file);
        return f >> pid && pid > 0;
    });
    return pid;
}

namespace {

BoundedRun run_cli_with(const std::vector<std::string>& args, const fs::path& home,
                        const fs::path& cwd, const std::vector<std::string>& extra_env,
                        std::optional<std::chrono::milliseconds> limit) {
    std::vector<std::string> argv{cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (!home.empty()) env.push_back("HOME=" + home.string());
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    // The sanitizers read their options from these variables, and the child sees them only if they
    // are copied here.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    env.push_back(project_root_env());
    std::ranges::copy(refusing_proxy_env(), std::back_inserter(env));
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    SpawnOptions options;
    options.cwd = cwd.string();
    options.env = env;
    options.time_limit = limit;
    auto result = run_process(argv, options);
    // A program that could not be started gives status -1, which no exit code can equal, with the
    // reason in place of its standard error.
    if (!result) return {{-1, "", result.error()}, false};
    // A crash must not pass for an ordinary failure status.
    int status = result->exited ? result->exit_code : 128 + result->signal;
    // A child ended by signal 11 shows as 128 + 11 = 139, as in a shell. The time-out is reported
    // apart from the status, which alone could not tell a stopped run from one killed otherwise.
    return {{status, result->out, result->err}, result->timed_out};
}

}  // namespace

CliRun run_cli(const std::vector<std::string>& args, const fs::path& home, const fs::path& cwd,
               const std::vector<std::string>& extra_env) {
    return run_cli_with(args, home, cwd, extra_env, std::nullopt).run;
}

BoundedRun run_cli_bounded(const std::vector<std::string>& args, const fs::path& home,
                           const fs::path& cwd, std::chrono::milliseconds limit) {
    return run_cli_with(args, home, cwd, {}, limit);
}

FedFifo::FedFifo(const fs::path& path, std::string bytes) {
    if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
    // Opening a FIFO for reading without O_NONBLOCK would wait for a writer, and the writer is
    // opened only on the next line.
    keeper_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);  // a reader is there: no wait
    if (keeper_ < 0 || fd < 0) std::abort();
    // Writing happens on a thread of its own because a write blocks once the pipe is full, until
    // the test reads. Closing the descriptor at the end is what gives the reader its end of file.
    writer_ = std::jthread([fd, bytes = std::move(bytes)] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            // A write may take only part of the bytes; the loop goes on with what is left.
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
}

FedFifo::~FedFifo() {
    // Join first: while keeper_ is open the FIFO has a reader, so a late write cannot raise
    // SIGPIPE. Bytes beyond what the pipe holds must have been read by then, or this join waits
    // for them.
    if (writer_.joinable()) writer_.join();
    ::close(keeper_);
}

fs::path tile_cache() { return tile_cache_under(test_root()); }

void EmptyTileCacheTest::SetUp() {
    test_root();
    fs::remove_all(tile_cache());
}

void EmptyTileCacheTest::TearDown() { fs::remove_all(tile_cache()); }

fs::path EmptyTileCacheTest::entry_of(std::string_view bytes) {
    // The suffix must match the one the packer gives its entries, or tests would look for a file
    // that is never written.
    return tile_cache() / (cache_key(bytes) + "_v2.tiles");
}

}  // namespace tarn::test
