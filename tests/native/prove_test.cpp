// The whole prove suite, GREEN, offline: the project's examples and data laid into the test
// project folder, a demo house in a scratch HOME, and real native builds (hence this binary).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/spawn.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The project data prove reads, copied from the checkout; removed again at the end so that the
// other tests keep seeing an empty project folder.
class LaidProject {
  public:
    LaidProject() {
        for (const char* name : {"VERSION", "SPEC.md", "examples", "notes"}) {
            fs::copy(test::source_dir() / name, test::test_root() / name,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
    }
    ~LaidProject() {
        for (const char* name : {"VERSION", "SPEC.md", "examples", "notes", "releases/mara.json"})
            fs::remove_all(test::test_root() / name);
    }
};

std::vector<std::string> toolchain_env() {
    std::vector<std::string> env;
    const char* home = std::getenv("HOME");
    const std::string real_home = home ? home : "";
    for (const char* name : {"CARGO", "CARGO_HOME", "RUSTUP_HOME"}) {
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    // The demo HOME hides the real one: name cargo's and rustup's folders outright.
    if (!std::getenv("CARGO_HOME")) env.push_back("CARGO_HOME=" + real_home + "/.cargo");
    if (!std::getenv("RUSTUP_HOME")) env.push_back("RUSTUP_HOME=" + real_home + "/.rustup");
    if (!std::getenv("CARGO")) {
        auto found = run_process({"sh", "-c", "command -v cargo"});
        std::string cargo =
            found && found->success() ? found->out : real_home + "/.cargo/bin/cargo";
        while (!cargo.empty() && cargo.back() == '\n') cargo.pop_back();
        env.push_back("CARGO=" + cargo);
    }
    return env;
}

TEST(ProveSuite, IsGreenInTheDemoHouse) {
    TempDir home, cwd;
    LaidProject project;
    auto laid = run_process({(test::source_dir() / "scripts/demo_house.sh").string(),
                             home.path().string(), test::test_root().string()});
    ASSERT_TRUE(laid && laid->success()) << (laid ? laid->err : laid.error());

    auto got = test::run_cli({"prove"}, home.path(), cwd.path(), toolchain_env());
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_TRUE(got.out.ends_with("prove · GREEN · Phase 37 · Mara form · magnum opus\n"))
        << got.out.substr(got.out.size() > 4000 ? got.out.size() - 4000 : 0) << got.err;
    for (const char* line : {"\nprove · buddy hello · OK\n", "\nprove · tick · OK\n",
                             "\nprove · mara_form · OK · MARA.tn · mara.json · FORM.txt\n",
                             "\nprove · digest_act · OK · "}) {
        EXPECT_NE(got.out.find(line), std::string::npos) << line;
    }
    const std::string receipt = test::read(home / "fleet/bus/mara/TARN_PROVE_NOW.txt");
    EXPECT_NE(receipt.find("\nverdict=GREEN\nexit=0\n"), std::string::npos) << receipt;
}

// The doctor in the same house: GREEN, then each failure that lets it reach the native build.
TEST(DoctorSuite, GreenThenItsFailures) {
    TempDir home, cwd;
    LaidProject project;
    auto laid = run_process({(test::source_dir() / "scripts/demo_house.sh").string(),
                             home.path().string(), test::test_root().string()});
    ASSERT_TRUE(laid && laid->success());
    const auto env = toolchain_env();

    auto green = test::run_cli({"doctor"}, home.path(), cwd.path(), env);
    EXPECT_EQ(green.status, 0) << green.out << green.err;
    for (const char* line :
         {"\ndoctor · parse hello · OK\n", "\ndoctor · run hello · hello tarn\nOK\n",
          "\ndoctor · buddy hello · OK\n", "\ndoctor · phase18 discern · OK\n",
          "OK · MISS→HIT\ndoctor · GREEN · Phase 19 CACHE+ · always grow\n"}) {
        EXPECT_NE(green.out.find(line), std::string::npos) << line << "\n" << green.out;
    }
    EXPECT_TRUE(green.out.ends_with("doctor · GREEN · Phase 20 EMAIL+ · Tilda idle\n"));

    // A self-host program that does not parse lets the doctor go on to the native build, then
    // ends it RED.
    const fs::path selfhost = test::test_root() / "examples/selfhost_s0.tn";
    const std::string kept = test::read(selfhost);
    test::write(selfhost, "main:\n  Parse\n");
    auto broken = test::run_cli({"doctor"}, home.path(), cwd.path(), env);
    test::write(selfhost, kept);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("\ndoctor · selfhost_s0 · FAIL lexer error at 2:3: "),
              std::string::npos)
        << broken.out;
    EXPECT_TRUE(broken.out.ends_with("doctor · buddy hello · OK\ndoctor · RED\n")) << broken.out;

    // The greeting is matched with its case.
    const fs::path hello = test::test_root() / "examples/hello.tn";
    test::write(hello, "main:\n  print \"Hello Tarn\"\n");
    auto shouting = test::run_cli({"doctor"}, home.path(), cwd.path(), env);
    EXPECT_EQ(shouting.status, 1);
    EXPECT_NE(shouting.out.find("doctor · buddy hello · FAIL bad stdout \"Hello Tarn\\n\"\n"
                                "doctor · RED\n"),
              std::string::npos)
        << shouting.out;
}

// The tile doctor with the sibling's real module: both sides read each other; then a door
// program that fails.
TEST(TileDoctorSuite, CrossChecksThenTheDoor) {
    TempDir home, cwd;
    LaidProject project;
    auto laid = run_process({(test::source_dir() / "scripts/demo_house.sh").string(),
                             home.path().string(), test::test_root().string()});
    ASSERT_TRUE(laid && laid->success());
    // The door leaves the tiles the cross-check reads.
    ASSERT_EQ(
        test::run_cli({"run", "examples/door_tile.tn"}, home.path(), test::test_root()).status, 0);
    auto green = test::run_cli({"tile", "doctor"}, home.path(), cwd.path());
    EXPECT_EQ(green.status, 0) << green.out << green.err;
    EXPECT_TRUE(
        green.out.starts_with("tile doctor · host tongue · tile doctor · cross crew←tarn "
                              "OK\n"))
        << green.out;
    EXPECT_NE(green.out.find("\nn_tiles "), std::string::npos) << green.out;
    EXPECT_NE(green.out.find("\ntile doctor · door_tile · "), std::string::npos) << green.out;
    EXPECT_TRUE(
        green.out.ends_with("tile door · tarn↔crew · OK\nOK\ntile doctor · GREEN · Phase 8\n"))
        << green.out;

    test::write(test::test_root() / "examples/door_tile.tn", "main:\n  exit 4\n");
    auto door = test::run_cli({"tile", "doctor"}, home.path(), cwd.path());
    EXPECT_EQ(door.status, 1);
    EXPECT_TRUE(door.out.ends_with("tile doctor · door_tile · FAIL exit 4\n")) << door.out;
}

}  // namespace
}  // namespace tarn
