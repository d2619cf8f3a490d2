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

}  // namespace
}  // namespace tarn
