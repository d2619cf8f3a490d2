// Shared fixtures of the test suite: scratch folders and running the built program.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/spawn.hpp"
#include "phases/world.hpp"

namespace tarn::test {

// Whether this build runs under AddressSanitizer (the program under test is built alike): its
// shadow memory and quarantine make address-space limits and resident sizes meaningless.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Writes a file, creating its parent folders.
void write(const fs::path& path, std::string_view bytes);
std::string read(const fs::path& path);
// `len` lowercase letters, the same for the same seed.
std::string random_text(std::size_t len, unsigned seed);
// `len` bytes of any value, the same for the same seed.
std::string random_bytes(std::size_t len, unsigned seed);

// The variable that names the test build's project folder (read by the test build of the
// library alone): run_cli hands test_root() over in it, and ctest sets it for the tests that
// must share the build tree's scratch folder.
inline constexpr const char* project_root_variable = "TARN_TEST_PROJECT_ROOT";

// The project folder of this test process: the folder TARN_TEST_PROJECT_ROOT names when it is
// set, otherwise a fresh scratch folder of its own, made before the first test and removed at
// exit, and named in this process's TARN_TEST_PROJECT_ROOT, so that every program a test starts
// with the environment it inherits works on it too. Each test runs as a process of its own, so
// tests on folders of their own run side by side.
const fs::path& test_root();

// "TARN_TEST_PROJECT_ROOT=" and test_root(), for a child started with an environment of its
// own making.
std::string project_root_env();

// Every request a test makes goes through a proxy that refuses it at once (the tests' own
// servers on 127.0.0.1 apart), as in the house goldens: the build's hosts are names that no one
// serves, and a resolver may wait out its retries before it says so, seconds that a test of what
// follows a failed fetch would only spend waiting. This process has the proxy in its own
// environment from before main, for libcurl and for the children that inherit it; these are the
// same "NAME=value" pairs, for a child started with an environment of its own making.
std::vector<std::string> refusing_proxy_env();

// The pack cache of the test project folder, where the command line packs.
fs::path tile_cache();

// A test that starts and ends with no pack cache under the test project folder.
class EmptyTileCacheTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The cache entry that packing these bytes writes.
    static fs::path entry_of(std::string_view bytes);
};

// A world over scratch folders: this project folder and HOME, the clock fixed at
// 2026-12-14T13:05:00Z, hosts from the build settings, real HTTP and children, and no
// environment switches but `env`, and progress lines dropped. As a Context, it is what the
// interpreter, the tile files and the compile driver take in a test.
World test_world(const fs::path& project, const fs::path& home,
                 std::map<std::string, std::string> env = {});

// An environment lookup that knows only these variables.
EnvLookup env_of(std::map<std::string, std::string> env);

// A test world over this project folder whose environment is this process's own, so that a
// real native build finds cargo (CARGO, PATH, HOME) as the program would.
World toolchain_world(const fs::path& project);

// The source checkout (for the examples and data files).
fs::path source_dir();

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the test build of gototarn with the given arguments, in `cwd`, with HOME set to
// `home` (or unset when `home` is empty) plus `extra_env` ("NAME=value"), PATH inherited, on
// the project folder test_root().
CliRun run_cli(const std::vector<std::string>& args, const fs::path& home, const fs::path& cwd,
               const std::vector<std::string>& extra_env = {});

// The test build of gototarn.
fs::path cli_binary();

// As run_cli, for a run that might never end: the child is stopped once `limit` has passed, and
// `timed_out` tells. The limit is a watchdog, generous by far, not a measure of speed.
struct BoundedRun {
    CliRun run;
    bool timed_out = false;
};
BoundedRun run_cli_bounded(const std::vector<std::string>& args, const fs::path& home,
                           const fs::path& cwd, std::chrono::milliseconds limit);

// A FIFO with its writer already there, so that whoever opens it next reads `bytes` and then
// its end, however the threads are scheduled. A reader is held open too while the writer opens
// and writes (it reads nothing), so neither open waits.
class FedFifo {
  public:
    FedFifo(const fs::path& path, std::string bytes);
    ~FedFifo();
    FedFifo(const FedFifo&) = delete;
    FedFifo& operator=(const FedFifo&) = delete;

  private:
    int keeper_ = -1;
    std::jthread writer_;
};

// A grace between SIGTERM and SIGKILL shorter than the program's own while it lives, for the
// tests of children deaf to SIGTERM: what they check is that the kill comes after the grace.
class ScopedStopGrace {
  public:
    explicit ScopedStopGrace(std::chrono::milliseconds grace)
        : before_(spawn_testing::set_stop_grace(grace)) {}
    ~ScopedStopGrace() { spawn_testing::set_stop_grace(before_); }
    ScopedStopGrace(const ScopedStopGrace&) = delete;
    ScopedStopGrace& operator=(const ScopedStopGrace&) = delete;

  private:
    std::chrono::milliseconds before_;
};

// Whether no live process is left with this pid, or in this process group (a zombie counts as
// gone: it runs nothing, and its reaper may be slow). Each waits up to `watchdog` for it,
// since a process signalled a moment ago may still be on its way out.
bool process_gone(pid_t pid, std::chrono::seconds watchdog = std::chrono::seconds(10));
bool group_gone(pid_t group, std::chrono::seconds watchdog = std::chrono::seconds(10));

// The parent of a live process; 0 when it is gone.
pid_t parent_of(pid_t pid);

// The pid written to a file by a test's script (`echo $! > file`), waiting up to ten seconds
// for it to be there; 0 when it never is.
pid_t pid_from_file(const fs::path& file);

}  // namespace tarn::test
