#include "run/gate_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::test_root;
using namespace std::string_literals;

// Lays out files and links under the test build's project folder and removes them (and the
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
        std::vector<std::string> files;  // made under the project folder
        std::vector<std::string> links;  // links to a file outside the project folder
        std::vector<std::string> dangling;
        std::vector<std::string> folders;
        std::string name;
        std::string interp;  // resolve_gate_path
        std::string gen;     // abs_gate
    };
    const std::string n = "gate_path_case.tn";
    const std::vector<Case> cases = {
        {"project folder first", {n, "examples/gates/" + n}, {}, {}, {}, n, root(n), root(n)},
        {"then gates",
         {"examples/gates/" + n, "examples/lex/rules/" + n, "examples/" + n},
         {},
         {},
         {},
         n,
         root("examples/gates/" + n),
         root("examples/gates/" + n)},
        {"lex rules before lex",
         {"examples/lex/rules/" + n, "examples/lex/" + n},
         {},
         {},
         {},
         n,
         root("examples/lex/rules/" + n),
         root("examples/lex/rules/" + n)},
        {"lex before effects",
         {"examples/lex/" + n, "examples/effects/" + n},
         {},
         {},
         {},
         n,
         root("examples/lex/" + n),
         root("examples/lex/" + n)},
        {"effects before buddy",
         {"examples/effects/" + n, "examples/buddy/" + n},
         {},
         {},
         {},
         n,
         root("examples/effects/" + n),
         root("examples/effects/" + n)},
        {"buddy before memory",
         {"examples/buddy/" + n, "examples/memory/" + n},
         {},
         {},
         {},
         n,
         root("examples/buddy/" + n),
         root("examples/buddy/" + n)},
        {"memory before learn",
         {"examples/memory/" + n, "examples/learn/" + n},
         {},
         {},
         {},
         n,
         root("examples/memory/" + n),
         root("examples/memory/" + n)},
        {"learn before examples",
         {"examples/learn/" + n, "examples/" + n},
         {},
         {},
         {},
         n,
         root("examples/learn/" + n),
         root("examples/learn/" + n)},
        {"examples last",
         {"examples/" + n},
         {},
         {},
         {},
         n,
         root("examples/" + n),
         root("examples/" + n)},
        {"a name with folders is appended",
         {"examples/lex/gate_path_sub/deep.tn"},
         {},
         {},
         {},
         "gate_path_sub/deep.tn",
         root("examples/lex/gate_path_sub/deep.tn"),
         root("examples/lex/gate_path_sub/deep.tn")},
        {"nothing found", {}, {}, {}, {}, n, root("examples/gates/" + n), root(n)},
        {"nothing found below a folder",
         {},
         {},
         {},
         {},
         "gate_path_sub/none.tn",
         root("examples/gates/gate_path_sub/none.tn"),
         root("gate_path_sub/none.tn")},
        {"absolute unchanged",
         {},
         {},
         {},
         {},
         "/no/such/gate_path.tn",
         "/no/such/gate_path.tn",
         "/no/such/gate_path.tn"},
        {"a folder is not a file",
         {"examples/gates/" + n},
         {},
         {},
         {n},
         n,
         root("examples/gates/" + n),
         root("examples/gates/" + n)},
        // Looked up only to its NUL, the name would find another file.
        {"a name holding NUL is never found",
         {n},
         {},
         {},
         {},
         n + "\0x"s,
         root("examples/gates/" + n + "\0x"s),
         root(n + "\0x"s)},
        // A link to a file is taken as it was built, not as the file it points to.
        {"link to a file",
         {},
         {"examples/gates/" + n},
         {},
         {},
         n,
         root("examples/gates/" + n),
         root("examples/gates/" + n)},
        {"a dangling link names no file",
         {"examples/memory/" + n},
         {},
         {n},
         {},
         n,
         root("examples/memory/" + n),
         root("examples/memory/" + n)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : c.files) file(f);
        for (const auto& l : c.links) link(outside / "target.tn", l);
        for (const auto& l : c.dangling) link(outside / "missing.tn", l);
        for (const auto& f : c.folders) folder(f);
        EXPECT_EQ(resolve_gate_path(c.name), fs::path(c.interp));
        EXPECT_EQ(abs_gate(c.name), c.gen);
        clear();
    }
}

}  // namespace
}  // namespace tarn
