#include "run/gate_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::test_root;
using namespace std::string_literals;

// Lays out files and links under the test's project folder and removes them (and the
// folders it had to make) afterwards; files of other tests keep their folders.
class GatePaths : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ec;
        for (const auto& f : files_) fs::remove(f, ec);
        // Deepest first; a folder someone else filled meanwhile stays.
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) fs::remove(*it, ec);
    }

    fs::path file(const std::string& relative) {
        fs::path path = make(relative);
        test::write(path, "main:\n  exit 0\n");
        return path;
    }

    fs::path link(const fs::path& target, const std::string& relative) {
        fs::path path = make(relative);
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
        return path;
    }

    fs::path folder(const std::string& relative) {
        fs::path path = test_root() / relative;
        note_missing_dirs(path);
        fs::create_directories(path);
        return path;
    }

    // Removes what this fixture made so far, for the next case of a table.
    void clear() {
        TearDown();
        files_.clear();
        dirs_.clear();
    }

    test::TempDir outside;

  private:
    fs::path make(const std::string& relative) {
        fs::path path = test_root() / relative;
        note_missing_dirs(path.parent_path());
        files_.push_back(path);
        return path;
    }

    void note_missing_dirs(const fs::path& dir) {
        std::vector<fs::path> missing;
        for (fs::path d = dir; d != test_root() && !fs::exists(d); d = d.parent_path()) {
            missing.push_back(d);
        }
        dirs_.insert(dirs_.end(), missing.rbegin(), missing.rend());
    }

    std::vector<fs::path> files_;
    std::vector<fs::path> dirs_;
};

std::string root(std::string_view rest) { return (test_root() / rest).string(); }

// The interpreter and the generator search alike; only their answer for a miss differs.
TEST_F(GatePaths, SearchAndFallbacks) {
    test::write(outside / "target.tn", "main:\n  exit 0\n");
    struct Case {
        std::string what;
        std::vector<std::string> files{};  // made under the project folder
        std::vector<std::string> links{};  // links to a file outside the project folder
        std::vector<std::string> dangling{};
        std::vector<std::string> folders{};
        std::string name;
        std::pair<std::string, std::string> want;  // resolve_gate_path, abs_gate
    };
    const std::string n = "gate_path_case.tn";
    auto in = [&](std::string_view folder) { return std::string(folder) + "/" + n; };
    // A hit is the same for both callers.
    auto hit = [](const std::string& rel) { return std::pair{root(rel), root(rel)}; };
    const std::vector<Case> cases = {
        {.what = "project folder first",
         .files = {n, in("examples/gates")},
         .name = n,
         .want = hit(n)},
        {.what = "then gates",
         .files = {in("examples/gates"), in("examples/lex/rules"), in("examples")},
         .name = n,
         .want = hit(in("examples/gates"))},
        {.what = "lex rules before lex",
         .files = {in("examples/lex/rules"), in("examples/lex")},
         .name = n,
         .want = hit(in("examples/lex/rules"))},
        {.what = "lex before effects",
         .files = {in("examples/lex"), in("examples/effects")},
         .name = n,
         .want = hit(in("examples/lex"))},
        {.what = "effects before buddy",
         .files = {in("examples/effects"), in("examples/buddy")},
         .name = n,
         .want = hit(in("examples/effects"))},
        {.what = "buddy before memory",
         .files = {in("examples/buddy"), in("examples/memory")},
         .name = n,
         .want = hit(in("examples/buddy"))},
        {.what = "memory before learn",
         .files = {in("examples/memory"), in("examples/learn")},
         .name = n,
         .want = hit(in("examples/memory"))},
        {.what = "learn before examples",
         .files = {in("examples/learn"), in("examples")},
         .name = n,
         .want = hit(in("examples/learn"))},
        {.what = "examples last",
         .files = {in("examples")},
         .name = n,
         .want = hit(in("examples"))},
        {.what = "a name with folders is appended",
         .files = {"examples/lex/gate_path_sub/deep.tn"},
         .name = "gate_path_sub/deep.tn",
         .want = hit("examples/lex/gate_path_sub/deep.tn")},
        // Only a miss tells the two apart.
        {.what = "nothing found", .name = n, .want = {root(in("examples/gates")), root(n)}},
        {.what = "nothing found below a folder",
         .name = "gate_path_sub/none.tn",
         .want = {root("examples/gates/gate_path_sub/none.tn"), root("gate_path_sub/none.tn")}},
        {.what = "absolute unchanged",
         .name = "/no/such/gate_path.tn",
         .want = {"/no/such/gate_path.tn", "/no/such/gate_path.tn"}},
        {.what = "a folder is not a file",
         .files = {in("examples/gates")},
         .folders = {n},
         .name = n,
         .want = hit(in("examples/gates"))},
        // Looked up only to its NUL, the name would find another file.
        {.what = "a name holding NUL is never found",
         .files = {n},
         .name = n + "\0x"s,
         .want = {root(in("examples/gates") + "\0x"s), root(n + "\0x"s)}},
        // A link to a file is taken as it was built, not as the file it points to.
        {.what = "link to a file",
         .links = {in("examples/gates")},
         .name = n,
         .want = hit(in("examples/gates"))},
        {.what = "a dangling link names no file",
         .files = {in("examples/memory")},
         .dangling = {n},
         .name = n,
         .want = hit(in("examples/memory"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : c.files) file(f);
        for (const auto& l : c.links) link(outside / "target.tn", l);
        for (const auto& l : c.dangling) link(outside / "missing.tn", l);
        for (const auto& f : c.folders) folder(f);
        EXPECT_EQ(resolve_gate_path(test_root(), c.name), fs::path(c.want.first));
        EXPECT_EQ(abs_gate(test_root(), c.name), c.want.second);
        clear();
    }
}

}  // namespace
}  // namespace tarn
