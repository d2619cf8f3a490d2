#include "run/probe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/paths.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using namespace std::string_literals;

// Steps view their texts: these are made from string literals, which outlive them.
ProbeStep get(std::string_view url) { return {ProbeStep::Get{url}}; }
ProbeStep expect(Expectation expectation) {
    ProbeStep step;
    step.v = ProbeStep::Expect{std::move(expectation)};
    return step;
}
ProbeStep status(std::int64_t code) { return expect({Expectation::Status{code}}); }
ProbeStep body(std::string_view text) { return expect({Expectation::BodyContains{text}}); }

// Answers from a table and remembers what was asked.
struct FakeGetter {
    std::map<std::string, HttpResult> answers;
    std::vector<std::string> asked;

    HttpGet getter() {
        return [this](const std::string& url) -> HttpResult {
            asked.push_back(url);
            auto it = answers.find(url);
            if (it == answers.end()) return std::unexpected("unexpected url " + url);
            return it->second;
        };
    }
};

TEST(EvalProbe, StepsAndMessages) {
    const std::string not_found = "get http://h/404: http://h/404: status code 404";
    // Steps view their texts, so this one outlives the table.
    const std::string odd_text = "\t\r\n\\'\0\x01\u200b"s;
    struct Case {
        std::string name;
        std::vector<ProbeStep> steps;
        std::string error;  // empty: the probe passes
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"no steps", {}, "", {}},
        {"status before get", {status(200), get("http://h/hello")}, "expect status before get", {}},
        {"body before get", {body("x")}, "expect body before get", {}},
        {"empty text before get", {body("")}, "expect body before get", {}},
        {"hello passes",
         {get("http://h/hello"), status(200), body("lo w"), body("")},
         "",
         {"http://h/hello"}},
        {"wrong status",
         {get("http://h/hello"), status(201)},
         "expect status 201 got 200",
         {"http://h/hello"}},
        {"negative status",
         {get("http://h/hello"), status(-1)},
         "expect status -1 got 200",
         {"http://h/hello"}},
        // 200 + 65536 must not wrap round to 200.
        {"status beyond 16 bits",
         {get("http://h/hello"), status(65736)},
         "expect status 65736 got 200",
         {"http://h/hello"}},
        {"quoted expectation",
         {get("http://h/hello"), body("a\"b")},
         "expect body contains \"a\\\"b\"",
         {"http://h/hello"}},
        {"escaped expectation",
         {get("http://h/hello"), body(odd_text)},
         "expect body contains \"\\t\\r\\n\\\\'\\0\\u{1}\\u{200b}\"",
         {"http://h/hello"}},
        {"getter error unchanged, later steps skipped",
         {get("http://h/404"), get("http://h/hello")},
         not_found,
         {"http://h/404"}},
        {"first failure ends the probe",
         {get("http://h/hello"), status(500), get("http://h/second")},
         "expect status 500 got 200",
         {"http://h/hello"}},
        {"expectations test the second get",
         {get("http://h/hello"), get("http://h/second"), status(201), body("second")},
         "",
         {"http://h/hello", "http://h/second"}},
        {"first body forgotten",
         {get("http://h/hello"), get("http://h/second"), body("world")},
         "expect body contains \"world\"",
         {"http://h/hello", "http://h/second"}},
        {"failed get after a good one",
         {get("http://h/hello"), get("http://h/404"), status(200)},
         not_found,
         {"http://h/hello", "http://h/404"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGetter fake;
        fake.answers = {
            {"http://h/hello", HttpResponse{200, "hello world"}},
            {"http://h/second", HttpResponse{201, "second page"}},
            {"http://h/404", std::unexpected(not_found)},
        };
        auto result = eval_probe(ProbeDef{"p", c.steps}, fake.getter());
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(fake.asked, c.asked);
    }
}

// Creates files under the test build's project folder and removes them (and the folders it
// had to make) afterwards.
class GatePath : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ec;
        for (const auto& f : files_) fs::remove(f, ec);
        // Deepest first; a folder someone else filled meanwhile stays.
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) fs::remove(*it, ec);
    }

    fs::path make(const fs::path& relative) {
        fs::path path = test::test_root() / relative;
        note_missing_dirs(path.parent_path());
        files_.push_back(path);
        return path;
    }

    fs::path file(const fs::path& relative) {
        fs::path path = make(relative);
        test::write(path, "main:\n  exit 0\n");
        return path;
    }

    fs::path folder(const fs::path& relative) {
        fs::path path = test::test_root() / relative;
        note_missing_dirs(path);
        fs::create_directories(path);
        return path;
    }

  private:
    void note_missing_dirs(const fs::path& dir) {
        std::vector<fs::path> missing;
        for (fs::path d = dir; d != test::test_root() && !fs::exists(d); d = d.parent_path()) {
            missing.push_back(d);
        }
        dirs_.insert(dirs_.end(), missing.rbegin(), missing.rend());
    }

    std::vector<fs::path> files_;
    std::vector<fs::path> dirs_;
};

TEST_F(GatePath, FirstCandidateInOrderWins) {
    const std::string name = "gate_path_case.tn";
    struct Case {
        std::vector<std::string> present;  // folders under the project folder holding the file
        std::string expected;
    };
    const Case cases[] = {
        {{"", "examples/gates"}, ""},
        {{"examples/gates", "examples/lex/rules", "examples"}, "examples/gates"},
        {{"examples/lex/rules", "examples/lex"}, "examples/lex/rules"},
        {{"examples/lex", "examples/effects"}, "examples/lex"},
        {{"examples/effects", "examples/buddy"}, "examples/effects"},
        {{"examples/buddy", "examples/memory"}, "examples/buddy"},
        {{"examples/memory", "examples/learn"}, "examples/memory"},
        {{"examples/learn", "examples"}, "examples/learn"},
        {{"examples"}, "examples"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& p : c.present) trace += "[" + p + "] ";
        SCOPED_TRACE(trace);
        std::vector<fs::path> made;
        for (const auto& p : c.present) made.push_back(file(fs::path(p) / name));
        fs::path expected =
            c.expected.empty() ? test::test_root() / name : test::test_root() / c.expected / name;
        EXPECT_EQ(resolve_gate_path(name), expected);
        for (const auto& m : made) fs::remove(m);
    }
}

TEST_F(GatePath, NothingFoundPointsIntoGates) {
    EXPECT_EQ(resolve_gate_path("gate_path_none.tn"),
              test::test_root() / "examples/gates/gate_path_none.tn");
    EXPECT_EQ(resolve_gate_path("gate_path_sub/none.tn"),
              test::test_root() / "examples/gates/gate_path_sub/none.tn");
}

TEST_F(GatePath, AbsolutePathUnchanged) {
    EXPECT_EQ(resolve_gate_path("/no/such/gate_path.tn"), fs::path("/no/such/gate_path.tn"));
}

TEST_F(GatePath, RelativePathWithFoldersIsAppended) {
    fs::path made = file("examples/lex/gate_path_sub/deep.tn");
    EXPECT_EQ(resolve_gate_path("gate_path_sub/deep.tn"), made);
}

TEST_F(GatePath, FolderIsNotTaken) {
    folder("gate_path_dir.tn");
    fs::path made = file("examples/gates/gate_path_dir.tn");
    EXPECT_EQ(resolve_gate_path("gate_path_dir.tn"), made);
}

TEST_F(GatePath, SymbolicLinks) {
    test::TempDir outside;
    test::write(outside / "target.tn", "main:\n  exit 0\n");

    // A link to a file is taken as it was built, not as the file it points to.
    fs::path link = make("gate_path_link.tn");
    fs::create_symlink(outside / "target.tn", link);
    EXPECT_EQ(resolve_gate_path("gate_path_link.tn"), link);

    // A dangling link names no file: the search goes on.
    fs::path dangling = make("gate_path_dangling.tn");
    fs::create_symlink(outside / "missing.tn", dangling);
    fs::path made = file("examples/gates/gate_path_dangling.tn");
    EXPECT_EQ(resolve_gate_path("gate_path_dangling.tn"), made);
}

}  // namespace
}  // namespace tarn
