// Builds Tarn programs natively with the real cargo and runs them. Slow (the first build of
// a test folder compiles the crates, about a minute; later ones start from them), so it lives
// in its own binary and ctest label. Every build goes to the test project's output root, where
// the crates are shared with the other native tests.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.hpp"
#include "base/file_io.hpp"
#include "base/spawn.hpp"
#include "lang/parser.hpp"
#include "native_support.hpp"
#include "run/compile.hpp"
#include "run/warm_target.hpp"
#include "test_support.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {
namespace {

using test::read;
using test::TempDir;
using test::test_root;
using test::write;
using namespace std::string_literals;

// A local port with nothing listening on it: bound by the system's choice, then released.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A local HTTP server that answers every request with 200 and "ok", until it is destroyed.
class OkServer {
  public:
    OkServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        ::listen(fd_, 16);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OkServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    OkServer(const OkServer&) = delete;
    OkServer& operator=(const OkServer&) = delete;

    std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

  private:
    void serve() {
        while (true) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            constexpr std::string_view reply =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(client, reply.data(), reply.size());
            ::close(client);
        }
    }

    int fd_;
    int port_ = 0;
    std::thread thread_;
};

using test::cargo_available;
using test::parsed;

// The executable of a build, its folder let go at once, so that the name can be built again.
std::expected<fs::path, std::string> exe_of(std::expected<BuiltProgram, std::string> built) {
    if (!built) return std::unexpected(built.error());
    return built->exe;
}

std::size_t word_count(const std::string& text) {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : text) {
        bool space = c == ' ' || c == '\n';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

class NativeBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cargo_available()) GTEST_SKIP() << "no cargo: set CARGO or install rustup";
        // The native program starts `gototarn` from PATH: the test build of it comes first.
        fs::create_symlink(test::cli_binary(), bin / "gototarn");
        write(gate_file, "main:\n  print \"gate says hi\"\n");
    }
    // Removes the gate file and the folders it leaves empty.
    void TearDown() override {
        std::error_code ec;
        fs::remove(gate_file, ec);
        if (fs::remove(gate_file.parent_path(), ec)) fs::remove(test_root() / "examples", ec);
    }

    // Runs the built program with the test build of gototarn first on PATH and a scratch HOME.
    ProcessResult run_native(const fs::path& exe) {
        SpawnOptions options;
        std::string path = bin.path().string() + ":" + env_text("PATH").value_or("/usr/bin:/bin");
        options.env = std::vector<std::string>{"PATH=" + path, "HOME=" + (tmp / "home").string(),
                                               test::project_root_env()};
        auto result = run_process({exe.string()}, options);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : ProcessResult{};
    }

    TempDir tmp;
    TempDir bin;
    fs::path out = test_root() / "out";
    fs::path gate_file = test_root() / "examples/gates/native_e2e_gate.tn";
};

TEST_F(NativeBuild, EveryKindOfStepThenAFailedProbe) {
    const std::string t = tmp.path().string();
    const int port = closed_port();
    const std::string url = fmt::format("http://127.0.0.1:{}/", port);
    write(tmp / "in.html", "<p>hello tiles</p>\n<p>hello tiles</p>\n");
    const std::string source = fmt::format(
        "probe down:\n"
        "  get \"{0}\"\n"
        "  expect status 200\n"
        "main:\n"
        "  print \"hello {{tarn}} \\\"q\\\" \\\\\"\n"
        "  write \"{1}/w/note.txt\" \"note {{1}}\"\n"
        "  pack \"{1}/in.html\" \"{1}/t/in.tiles\"\n"
        "  unpack \"{1}/t/in.tiles\" \"{1}/back/in.html\"\n"
        "  same \"{1}/in.html\" \"{1}/back/in.html\"\n"
        "  gate \"native_e2e_gate.tn\"\n"
        "  run down\n"
        "  on fail reason:\n"
        "    print reason\n"
        "    write \"{1}/w/reason.txt\" \"offline\"\n"
        "    print \"offline\"\n"
        "  print \"not reached\"\n",
        url, t);

    fs::remove_all(out / "e2e");
    auto exe =
        exe_of(compile_program(test::toolchain_world(test_root()), parsed(source), "e2e", out));
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(*exe, out / "e2e/target/release/tarn_prog");

    ProcessResult result = run_native(*exe);
    // An on-fail block that runs to its end makes the native program exit with 1.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");

    const std::string tiles = read(tmp / "t/in.tiles");
    EXPECT_TRUE(tiles.starts_with("aaab ")) << tiles;  // spaced layout, version 1
    EXPECT_TRUE(tiles.ends_with("\n"));
    const std::size_t plain = fs::file_size(tmp / "in.html");
    const double save = (1.0 - static_cast<double>(tiles.size()) / plain) * 100.0;
    const std::string reason_prefix = fmt::format("get {0}: ", url);
    const std::string expected_head = fmt::format(
        "hello {{tarn}} \"q\" \\\n"
        "write · OK · 9B\n"
        "pack · plain={}B · tiles={}B · n={} · save≈{:.1f}% · → {}/t/in.tiles\n"
        "gate says hi\n"
        "{}",
        plain, tiles.size(), word_count(tiles), save, t, reason_prefix);
    EXPECT_TRUE(result.out.starts_with(expected_head)) << result.out;
    EXPECT_TRUE(result.out.ends_with("\noffline\n")) << result.out;
    EXPECT_EQ(result.out.find("not reached"), std::string::npos);
    EXPECT_EQ(read(tmp / "w/note.txt"), "note {1}\n");
    EXPECT_EQ(read(tmp / "w/reason.txt"), "offline\n");
    EXPECT_EQ(read(tmp / "back/in.html"), read(tmp / "in.html"));

    // The interpreter does the same, apart from the known differences: its file steps print
    // progress lines, its pack is dense and cached, and a finished on-fail block exits with 0.
    fs::remove_all(tmp / "w");
    fs::remove_all(tmp / "back");
    write(tmp / "prog.tn", source);
    auto interp = test::run_cli({"run", (tmp / "prog.tn").string()}, tmp / "home", tmp.path());
    EXPECT_EQ(interp.status, 0) << interp.err;
    EXPECT_EQ(interp.err, "");
    const std::string interp_head = fmt::format(
        "hello {{tarn}} \"q\" \\\n"
        "write · note.txt · OK · 9B\n"
        "pack · plain={}B · ",
        plain);
    EXPECT_TRUE(interp.out.starts_with(interp_head)) << interp.out;
    EXPECT_NE(interp.out.find("\ngate · native_e2e_gate.tn · gate says hi\nOK\n" + reason_prefix),
              std::string::npos)
        << interp.out;
    EXPECT_TRUE(interp.out.ends_with("\nwrite · reason.txt · OK · 8B\noffline\n")) << interp.out;
    EXPECT_EQ(read(tmp / "w/note.txt"), "note {1}\n");
    EXPECT_EQ(read(tmp / "w/reason.txt"), "offline\n");
    EXPECT_EQ(read(tmp / "back/in.html"), read(tmp / "in.html"));
    cache_clear(
        test::tile_cache());  // the interpreter's pack went through the test project's cache

    // Rebuilding the same name is incremental. Exit codes a process status cannot carry end
    // the program with 1; others pass through.
    struct ExitCase {
        std::string code;
        int status;
    };
    for (const auto& c : std::vector<ExitCase>{{"7", 7}, {"256", 1}}) {
        SCOPED_TRACE(c.code);
        auto again = exe_of(compile_program(test::toolchain_world(test_root()),
                                            parsed("main:\n  exit " + c.code + "\n"), "e2e", out));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *exe);
        ProcessResult exited = run_native(*again);
        EXPECT_EQ(exited.exit_code, c.status);
    }

    // A direction control builds and prints as it is; a URL or path holding U+0000 fails
    // its step naming it, as in the interpreter.
    const std::string alike =
        "probe nul:\n"
        "  get \"http://127.0.0.1:1/ok\0/../status/500\"\n"
        "main:\n"
        "  print \"left \u202E right\"\n"
        "  run nul\n"
        "  on fail reason:\n"
        "    print reason\n"
        "    write \""s +
        t + "/nul.txt\0.bak\" \"x\"\n"s;
    const std::string alike_out =
        "left \u202E right\n"
        "get \"http://127.0.0.1:1/ok\\0/../status/500\": URL holds U+0000\n";
    const std::string alike_err = "write \"" + t + "/nul.txt\\0.bak\": path holds U+0000\n";
    auto built =
        exe_of(compile_program(test::toolchain_world(test_root()), parsed(alike), "e2e", out));
    ASSERT_TRUE(built) << built.error();
    ProcessResult native = run_native(*built);
    EXPECT_EQ(native.exit_code, 1);
    EXPECT_EQ(native.out, alike_out);
    EXPECT_EQ(native.err, alike_err);
    write(tmp / "alike.tn", alike);
    auto interpreted =
        test::run_cli({"run", (tmp / "alike.tn").string()}, tmp / "home", tmp.path());
    EXPECT_EQ(interpreted.status, 1);
    EXPECT_EQ(interpreted.out, alike_out);
    EXPECT_EQ(interpreted.err, alike_err);
    EXPECT_FALSE(fs::exists(tmp / "nul.txt"));

    // A run of a probe that does not exist compiles to a call of a missing function.
    auto broken = exe_of(compile_program(test::toolchain_world(test_root()),
                                         parsed("main:\n  run nowhere\n"), "e2e", out));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("cargo build failed:\n")) << broken.error();
    EXPECT_NE(broken.error().find("probe_nowhere"), std::string::npos) << broken.error();
}

// Runs inside on-fail blocks, nested, end as the interpreter ends them: the same output, the
// same message and the same status, except that a block running to its end exits with 1.
TEST_F(NativeBuild, NestedOnFailBlocksAsTheInterpreterRunsThem) {
    OkServer server;
    const std::string probes = "probe good:\n  get \"" + server.url() +
                               "\"\n  expect status 200\n"
                               "probe bad:\n  expect status 200\n";
    const std::string caught = "expect status before get";
    struct Case {
        std::string name;
        std::string main;  // the main block's steps
        std::string out;
        std::string err;
        int status;
        std::optional<int> native_status = std::nullopt;  // when it differs
    };
    const std::vector<Case> cases = {
        {"a failing run in a block fails the program",
         "  run bad\n  on fail:\n    print \"outer\"\n    run bad\n    print \"after\"\n"
         "    exit 0\n",
         "outer\n", caught + "\n", 1},
        {"its own block catches it, with its reason",
         "  run bad\n  on fail:\n    print \"outer\"\n    run bad\n    on fail reason:\n"
         "      print reason\n      exit 3\n    print \"after\"\n    exit 0\n",
         "outer\n" + caught + "\n", "", 3},
        {"a passing run goes on after its block",
         "  run bad\n  on fail:\n    run good\n    on fail:\n      print \"never\"\n"
         "    print \"after\"\n    exit 4\n",
         "after\n", "", 4},
        {"three deep, the last run uncaught",
         "  run bad\n  on fail reason:\n    print reason\n    run bad\n    on fail:\n"
         "      print \"two\"\n      run bad\n      print \"never\"\n  print \"never\"\n",
         caught + "\ntwo\n", caught + "\n", 1},
        {"an inner block that runs to its end ends the outer one",
         "  run bad\n  on fail:\n    run bad\n    on fail:\n      print \"inner\"\n"
         "    print \"never\"\n",
         "inner\n", "", 0, 1},
        {"a block reached in order inside a block is skipped",
         "  run bad\n  on fail:\n    print \"a\"\n    on fail:\n      print \"never\"\n"
         "    exit 6\n",
         "a\n", "", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = probes + "main:\n" + c.main;
        write(tmp / "nested.tn", source);
        auto interp =
            test::run_cli({"run", (tmp / "nested.tn").string()}, tmp / "home", tmp.path());
        EXPECT_EQ(interp.out, c.out);
        EXPECT_EQ(interp.err, c.err);
        EXPECT_EQ(interp.status, c.status);

        auto exe = exe_of(
            compile_program(test::toolchain_world(test_root()), parsed(source), "e2e_nested", out));
        ASSERT_TRUE(exe) << exe.error();
        ProcessResult native = run_native(*exe);
        EXPECT_EQ(native.out, c.out);
        EXPECT_EQ(native.err, c.err);
        EXPECT_TRUE(native.exited);
        EXPECT_EQ(native.exit_code, c.native_status.value_or(c.status));
    }
}

// Two programs of one name compiled at the same moment each run their own executable: the
// second waits for the first's run to end before it writes its source.
TEST_F(NativeBuild, TwoCompilesOfOneNameAtOnce) {
    const std::vector<std::string> words = {"left", "right"};
    std::latch start(static_cast<std::ptrdiff_t>(words.size()));
    std::vector<std::future<std::string>> runs;
    for (const std::string& word : words) {
        runs.push_back(std::async(std::launch::async, [&, word]() -> std::string {
            Program program = parsed("main:\n  print \"" + word + "\"\n  exit 5\n");
            start.arrive_and_wait();
            auto built =
                compile_program(test::toolchain_world(test_root()), program, "native_twin", out);
            if (!built) return built.error();
            ProcessResult ran = run_native(built->exe);
            return fmt::format("{}{}", ran.out, ran.exit_code);
        }));
    }
    for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(runs[i].get(), words[i] + "\n5");
}

// The first file under `folder` whose name starts with `prefix`.
fs::path first_file(const fs::path& folder, std::string_view prefix) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    }
    ADD_FAILURE() << "no " << prefix << "* in " << folder;
    return {};
}

// Two new names built at the same time both start from the crates an earlier build shared,
// each gets its own executable where it always lay, and a damaged shared copy costs one build
// of the crates, never a wrong program.
TEST_F(NativeBuild, NewNamesAtOnceThenADamagedSharedCopy) {
    auto warm = exe_of(compile_program(test::toolchain_world(test_root()),
                                       parsed("main:\n  print \"warm\"\n"), "native_warm", out));
    ASSERT_TRUE(warm) << warm.error();
    const fs::path copy = out / warm_folder_name / "warm";
    ASSERT_TRUE(fs::exists(copy / "SUMS"));
    const fs::path ureq = first_file(copy / "target/release/deps", "libureq-");
    const fs::path ureq_in = fs::path("target/release/deps") / ureq.filename();

    const std::vector<std::string> words = {"left", "right"};
    std::vector<std::future<std::expected<fs::path, std::string>>> builds;
    for (const std::string& word : words) {
        fs::remove_all(out / ("native_" + word));
        builds.push_back(std::async(std::launch::async, [&, word] {
            return exe_of(compile_program(test::toolchain_world(test_root()),
                                          parsed("main:\n  print \"" + word + "\"\n"),
                                          "native_" + word, out));
        }));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i]);
        const fs::path dir = out / ("native_" + words[i]);
        auto exe = builds[i].get();
        ASSERT_TRUE(exe) << exe.error();
        EXPECT_EQ(*exe, dir / "target/release/tarn_prog");
        EXPECT_TRUE(read(dir / "Cargo.toml").starts_with("[package]\nname = \"tarn-out\"\n"));
        EXPECT_TRUE(fs::exists(dir / "main.rs"));
        EXPECT_EQ(run_native(*exe).out, words[i] + "\n");
        // The crate came from the copy, not from another compile of it.
        EXPECT_EQ(fs::last_write_time(dir / ureq_in), fs::last_write_time(ureq));
    }

    // One byte of a crate changed, its length kept.
    std::string bytes = read(ureq);
    bytes[bytes.size() / 2] ^= 0x20;
    write(ureq, bytes);
    fs::remove_all(out / "native_left");
    auto rebuilt =
        exe_of(compile_program(test::toolchain_world(test_root()),
                               parsed("main:\n  print \"left again\"\n"), "native_left", out));
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(run_native(*rebuilt).out, "left again\n");
    EXPECT_NE(read(out / "native_left" / ureq_in), bytes);
    // The build published its crates again.
    ASSERT_TRUE(fs::exists(copy / "SUMS"));
    EXPECT_EQ(read(copy / ureq_in), read(out / "native_left" / ureq_in));
}

}  // namespace
}  // namespace tarn
