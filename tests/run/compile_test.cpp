#include "run/compile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/spawn.hpp"
#include "base/text.hpp"
#include "lang/parser.hpp"
#include "run/codegen.hpp"
#include "run/warm_target.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::read;
using test::TempDir;
using test::write;

constexpr std::string_view expected_manifest =
    "[package]\nname = \"tarn-out\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n"
    "[[bin]]\nname = \"tarn_prog\"\npath = \"main.rs\"\n\n[dependencies]\n"
    "ureq = { version = \"2.6\", default-features = false, features = [\"tls\", "
    "\"native-certs\"] }\n"
    "flate2 = \"1.0\"\n";

void write_script(const fs::path& path, std::string_view body) {
    write(path, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for cargo that records its arguments and leaves an executable where a release
// build would. PATH is a scratch folder here, so it uses shell built-ins and full paths.
constexpr std::string_view fake_cargo_that_builds =
    "printf '%s\\n' \"$@\" > \"${0%/*}/args\"\n"
    "dir=${4%/*}\n"
    "/bin/mkdir -p \"$dir/target/release\" && : > \"$dir/target/release/tarn_prog\"\n";

// A stand-in for cargo with one crate: it compiles the crate (saying so, as cargo does) when
// the target folder holds none of this version, then the program. Each folder where it
// compiled the crate is added to "compiled" beside it.
std::string fake_cargo_with_a_crate(std::string_view version) {
    return fmt::format(
        "dir=${{4%/*}}\n"
        "t=$dir/target/release\n"
        "/bin/mkdir -p \"$t/deps\"\n"
        "got=\n"
        "IFS= read -r got < \"$t/deps/libdep.rlib\" 2>/dev/null\n"
        "if [ \"$got\" != \"dep {0}\" ]; then\n"
        "  printf 'dep {0}' > \"$t/deps/libdep.rlib\"\n"
        "  printf '   Compiling dep v{0}.0.0\\n' >&2\n"
        "  echo \"$dir\" >> \"${{0%/*}}/compiled\"\n"
        "fi\n"
        "printf '   Compiling tarn-out v0.0.0 (%s)\\n' \"$dir\" >&2\n"
        ": > \"$t/tarn_prog\"\n",
        version);
}

// The executable of a build, its folder let go at once, so that the name can be built again.
std::expected<fs::path, std::string> exe_of(std::expected<BuiltProgram, std::string> built) {
    if (!built) return std::unexpected(built.error());
    return built->exe;
}

Program hello() {
    auto program = parse("main:\n  print \"hello\"\n");
    EXPECT_TRUE(program);
    return *program;
}

// Every test controls where cargo can be found: the compile's environment is `env` alone, at
// first no CARGO, an empty PATH folder and a bare HOME.
class CompileDriver : public ::testing::Test {
  protected:
    std::expected<BuiltProgram, std::string> compile(
        const Program& program, std::string_view name,
        std::chrono::milliseconds limit = cargo_time_limit) {
        return compile_program(test::test_world(tmp.path(), tmp / "home", env), program, name,
                               out_root, limit);
    }

    TempDir tmp;
    fs::path out_root = tmp / "out";
    fs::path project = out_root / "prog";
    std::map<std::string, std::string> env{{"PATH", (tmp / "path").string()},
                                           {"HOME", (tmp / "home").string()}};
};

// The project folder is a folder of its own directly under the output root: a name that
// would put it into the root itself or above it is refused before anything is written.
TEST_F(CompileDriver, NamesThatLeaveTheirOwnFolderAreRefused) {
    write_script(tmp / "path/cargo", fake_cargo_that_builds);
    const std::string nul_name("a\0b", 3);
    for (std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("../up"), std::string_view("a/b"), std::string_view(nul_name),
          // This program's own folders under the output root.
          warm_folder_name, std::string_view("report"), std::string_view("tile_cache"),
          std::string_view("learn")}) {
        SCOPED_TRACE(name);
        auto exe = compile(hello(), name);
        ASSERT_FALSE(exe);
        EXPECT_EQ(exe.error(), "program name " + debug_quote_text(name) +
                                   " names no folder of its own in " + out_root.string());
        for (const fs::path& dir :
             {tmp.path(), out_root, out_root / "a", tmp / "up", out_root / "report"}) {
            EXPECT_FALSE(fs::exists(dir / "main.rs")) << dir;
            EXPECT_FALSE(fs::exists(dir / "Cargo.toml")) << dir;
        }
        EXPECT_FALSE(fs::exists(tmp / "path/args")) << "cargo ran";
    }
    // Dots inside a name are ordinary.
    EXPECT_TRUE(compile(hello(), "..x"));
    EXPECT_TRUE(fs::exists(out_root / "..x" / "main.rs"));
}

TEST_F(CompileDriver, CargoSetToAMissingPathWinsOverOthers) {
    write_script(tmp / "path/cargo", fake_cargo_that_builds);
    env["CARGO"] = (tmp / "no-cargo").string();
    auto exe = compile(hello(), "prog");
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), "CARGO set but not a file: " + (tmp / "no-cargo").string());
}

TEST_F(CompileDriver, NoCargoAnywhereAfterWritingTheProject) {
    fs::create_directories(tmp / "path");
    fs::create_directories(tmp / "home/.cargo/bin/cargo");  // a folder, not the tool
    auto exe = compile(hello(), "prog");
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), "cargo not found · set CARGO or install rustup (~/.cargo/bin)");
    EXPECT_EQ(read(project / "main.rs"), emit_rust(hello(), tmp.path()));
    EXPECT_EQ(read(project / "Cargo.toml"), expected_manifest);
}

TEST_F(CompileDriver, LookupOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> installed;  // fake cargos, relative to tmp
        std::string path_env;                // PATH, with {} for tmp
        std::string expected;                // the one that ran, relative to tmp
    };
    const std::vector<Case> cases = {
        {"path before home", {"home/.cargo/bin/cargo", "b/cargo"}, "{}/a:{}/b", "b/cargo"},
        {"first path folder wins", {"a/cargo", "b/cargo"}, "{}/a:{}/b", "a/cargo"},
        {"home when path has none", {"home/.cargo/bin/cargo"}, "{}/a", "home/.cargo/bin/cargo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        for (const auto& rel : c.installed) write_script(t / rel, fake_cargo_that_builds);
        std::string path_env = c.path_env;
        for (std::size_t at; (at = path_env.find("{}")) != std::string::npos;) {
            path_env.replace(at, 2, t.path().string());
        }
        env["PATH"] = path_env;
        env["HOME"] = (t / "home").string();
        auto exe = compile_program(test::test_world(t.path(), t / "home", env), hello(), "prog",
                                   t / "out");
        ASSERT_TRUE(exe) << exe.error();
        EXPECT_TRUE(fs::exists((t / c.expected).parent_path() / "args"));
        for (const auto& rel : c.installed) {
            if (rel != c.expected) {
                EXPECT_FALSE(fs::exists((t / rel).parent_path() / "args")) << rel;
            }
        }
    }
}

TEST_F(CompileDriver, BuildsWithTheReleaseArgumentsAndRewritesOnlyChanges) {
    write_script(tmp / "tool/cargo", fake_cargo_that_builds);
    env["CARGO"] = (tmp / "tool/cargo").string();
    auto first = exe_of(compile(hello(), "prog"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, project / "target/release/tarn_prog");
    EXPECT_EQ(read(tmp / "tool/args"),
              "build\n--release\n--manifest-path\n" + (project / "Cargo.toml").string() + "\n");
    // An unchanged program leaves its files alone, so cargo sees nothing to rebuild.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(project / "main.rs", long_ago);
    fs::last_write_time(project / "Cargo.toml", long_ago);
    auto second = exe_of(compile(hello(), "prog"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(fs::last_write_time(project / "main.rs"), long_ago);
    EXPECT_EQ(fs::last_write_time(project / "Cargo.toml"), long_ago);

    auto changed = parse("main:\n  print \"changed\"\n");
    ASSERT_TRUE(changed);
    ASSERT_TRUE(compile(*changed, "prog"));
    EXPECT_EQ(read(project / "main.rs"), emit_rust(*changed, tmp.path()));
}

// A new name starts from the crates an earlier compile published; when cargo has to compile
// a crate again in such a folder (another toolchain), the shared copy is replaced.
TEST_F(CompileDriver, NewNamesStartFromTheCratesOfAnEarlierBuild) {
    const fs::path cargo = tmp / "tool/cargo";
    env["CARGO"] = cargo.string();
    auto crate_of = [&](std::string_view name) {
        return out_root / name / "target/release/deps/libdep.rlib";
    };
    write_script(cargo, fake_cargo_with_a_crate("1"));
    for (std::string_view name : {"one", "two"}) {
        auto exe = exe_of(compile(hello(), name));
        ASSERT_TRUE(exe) << exe.error();
        EXPECT_EQ(*exe, out_root / name / "target/release/tarn_prog");
    }
    EXPECT_EQ(read(tmp / "tool/compiled"), (out_root / "one").string() + "\n");
    EXPECT_EQ(fs::last_write_time(crate_of("two")), fs::last_write_time(crate_of("one")));

    write_script(cargo, fake_cargo_with_a_crate("2"));
    for (std::string_view name : {"three", "four"}) {
        ASSERT_TRUE(compile(hello(), name));
    }
    EXPECT_EQ(read(tmp / "tool/compiled"),
              (out_root / "one").string() + "\n" + (out_root / "three").string() + "\n");
    EXPECT_EQ(read(crate_of("four")), "dep 2");
}

TEST_F(CompileDriver, BuildFailures) {
    struct Case {
        std::string name;
        std::string script;  // empty: a file that is not executable
        std::string expected;
    };
    const fs::path cargo = tmp / "tool/cargo";
    const std::vector<Case> cases = {
        {"failed build shows both streams",
         "printf 'out line\\n'; printf 'err \\377 line\\n' >&2; exit 101\n",
         "cargo build failed:\nout line\n\nerr \xEF\xBF\xBD line\n"},
        {"death by a signal is a failure", "kill -9 $$\n", "cargo build failed:\n\n"},
        {"success without the executable", "exit 0\n",
         "missing output " + (project / "target/release/tarn_prog").string()},
        {"a tool that cannot start", "", "cargo build (" + cargo.string() + "): Permission denied"},
    };
    env["CARGO"] = cargo.string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script.empty()) {
            write(cargo, "not a program\n");
            fs::permissions(cargo, fs::perms::owner_read | fs::perms::owner_write);
        } else {
            write_script(cargo, c.script);
        }
        auto exe = compile(hello(), "prog");
        ASSERT_FALSE(exe);
        EXPECT_EQ(exe.error(), c.expected);
    }
}

// A cargo that never ends is stopped at the limit, with what it printed so far.
TEST_F(CompileDriver, ACargoThatHangsIsStoppedAtTheLimit) {
    const fs::path cargo = tmp / "tool/cargo";
    write_script(cargo, "printf '   Compiling ureq v2.6.2\\n' >&2\nexec /bin/sleep 60\n");
    env["CARGO"] = cargo.string();
    auto exe = compile(hello(), "prog", std::chrono::milliseconds(300));
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), "cargo build stopped after 300 ms:\n\n   Compiling ureq v2.6.2\n");
    EXPECT_EQ(cargo_time_limit, std::chrono::minutes(30));
}

// A stand-in for cargo that is slow to read main.rs, and builds a program that prints the
// source it was built from when it runs.
constexpr std::string_view fake_cargo_that_builds_slowly =
    "dir=${4%/*}\n"
    "t=$dir/target/release\n"
    "/bin/sleep 0.3\n"
    "/bin/mkdir -p \"$t\" && /bin/cp \"$dir/main.rs\" \"$t/source.rs\" || exit 1\n"
    "printf '#!/bin/sh\\nexec /bin/cat \"%s\"\\n' \"$t/source.rs\" > \"$t/tarn_prog\"\n"
    "/bin/chmod 755 \"$t/tarn_prog\"\n";

// Two programs compiled under one name at the same moment take turns: each runs the
// executable built from its own source, however their writes and builds fall.
TEST_F(CompileDriver, TwoCompilesOfOneNameAtOnceEachRunTheirOwn) {
    write_script(tmp / "tool/cargo", fake_cargo_that_builds_slowly);
    env["CARGO"] = (tmp / "tool/cargo").string();
    const std::vector<std::string> words = {"left", "right"};
    std::latch start(static_cast<std::ptrdiff_t>(words.size()));
    std::vector<std::future<std::string>> runs;
    for (const std::string& word : words) {
        runs.push_back(std::async(std::launch::async, [&, word]() -> std::string {
            auto program = parse("main:\n  print \"" + word + "\"\n");
            if (!program) return program.error();
            start.arrive_and_wait();
            auto built = compile(*program, "twin");
            if (!built) return built.error();
            auto ran = run_process({built->exe.string()});
            return ran ? ran->out : ran.error();
        }));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i]);
        auto program = parse("main:\n  print \"" + words[i] + "\"\n");
        ASSERT_TRUE(program);
        EXPECT_EQ(runs[i].get(), emit_rust(*program, tmp.path()));
    }
}

// Under the project's lock, a seed folder is one that a killed compile left behind.
TEST_F(CompileDriver, ASeedFolderOfAKilledCompileIsRemoved) {
    write_script(tmp / "tool/cargo", fake_cargo_that_builds);
    env["CARGO"] = (tmp / "tool/cargo").string();
    write(project / ".target-seed-Ab12Cd/release/deps/libdep.rlib", "half a seed");
    ASSERT_TRUE(compile(hello(), "prog"));
    EXPECT_FALSE(fs::exists(project / ".target-seed-Ab12Cd"));
}

TEST_F(CompileDriver, UnwritableProjectFolder) {
    write(tmp / "out", "a file where the output root should be");
    auto exe = compile(hello(), "prog");
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error(), "mkdir " + project.string() + ": Not a directory");
}

TEST(CompileDefaults, OutRootIsUnderTheProjectFolder) {
    EXPECT_EQ(test::test_world("/p", "/h").compile_out_dir(), fs::path("/p/out"));
}

}  // namespace
}  // namespace tarn
