/*
 * Runs short programs and checks two things about each: how the run ended and what text it showed.
 * A program goes as text through the parser and then into the interpreter, inside a context whose
 * fetches come from a fixed table and whose output is collected in a string. Steps that touch
 * files work in scratch folders, and the files left there are compared as well. Expected errors
 * are matched word for word, so a changed message in the interpreter has to be changed here too.
 */
#include "run/interp.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/paths.hpp"
#include "lang/parser.hpp"
#include "test_support.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {
namespace {

using test::TempDir;
using namespace std::string_literals;
namespace fs = std::filesystem;

// A getter that answers from a table; unknown URLs fail like a refused connection.
HttpGet fake_getter(std::map<std::string, HttpResult> answers) {
    // The lambda owns the table, so the getter stays usable after this function returns and each
    // copy of it carries its own answers.
    return [answers = std::move(answers)](const std::string& url) -> HttpResult {
        auto it = answers.find(url);
        if (it == answers.end()) return std::unexpected("get " + url + ": refused");
        return it->second;
    };
}

// Text and result are kept side by side because a failing run can still have shown something:
// printing "x" and then failing gives an error and "x\n".
struct Outcome {
    RunResult result;
    std::string out;
};

// A context on the project folder `project` (this test's own by default) that fetches with
// `get` and keeps what the run shows in `shown`; no cargo is to be found in it.
World context_for(const HttpGet& get, std::string& shown,
                  const fs::path& project = test::test_root()) {
    World ctx = test::test_world(project, project / "home", {{"CARGO", "/nonexistent/cargo"}});
    ctx.http.get = get;
    // The sink holds a reference, so the string given as `shown` must outlive the returned context
    // and every run made with it.
    ctx.out = [&shown](std::string_view text) { shown += text; };
    return ctx;
}

// A program's run in such a context.
Outcome run_text(const std::string& text, const HttpGet& get,
                 const fs::path& project = test::test_root()) {
    auto program = parse(text);
    // The message after << is evaluated only when the check fails, so error() is never asked of a
    // program that parsed.
    EXPECT_TRUE(program) << program.error();
    // EXPECT_TRUE records a failure but does not return, and ASSERT_TRUE cannot be used in a
    // function that returns a value. Without this return the dereference below would be undefined
    // for text that does not parse.
    if (!program) return {std::unexpected("no program"), ""};
    std::string shown;
    RunResult result = run(*program, context_for(get, shown, project));
    return {result, shown};
}

// The 204 entry is a fetch that succeeds and then misses an expected status of 200. A URL absent
// from the table fails in the fetch itself.
const std::map<std::string, HttpResult> web = {
    {"http://ok", HttpResponse{200, "hello world"}},
    {"http://empty", HttpResponse{204, ""}},
};

// One probe for each ending: ok passes, empty fails on its status with "expect status 200 got
// 204", and down fails with the getter's own "refused" message.
const std::string probes =
    "probe ok:\n  get \"http://ok\"\n  expect status 200\n"
    "probe empty:\n  get \"http://empty\"\n  expect status 200\n"
    "probe down:\n  get \"http://down\"\n";

struct StepCase {
    const char* name;
    std::string main;  // the main block's steps, two spaces in
    RunResult result;
    std::string out;
};

// An "on fail" block belongs to the run step directly before it. In "run down, print, on fail" the
// print stands between them, so the failure ends the program uncaught and the print never happens.
// A caught failure ends the program too: after the block the result is 0, or the block's own exit
// code, and the steps below it are not reached.
TEST(Interp, StepsAndTheOnFailRule) {
    const StepCase cases[] = {
        {"exit ends the run", "main:\n  exit 3\n  print \"later\"\n", 3, ""},
        {"print", "main:\n  print \"a\"\n  print \"b\"\n", 0, "a\nb\n"},
        {"passing run", "main:\n  run ok\n  print \"after\"\n", 0, "after\n"},
        {"on fail after a passing run is skipped",
         "main:\n  run ok\n  on fail:\n    print \"no\"\n  print \"yes\"\n", 0, "yes\n"},
        {"failing run caught, later steps do not run",
         "main:\n  run empty\n  on fail:\n    print \"caught\"\n  print \"later\"\n", 0,
         "caught\n"},
        {"the reason reaches print reason",
         "main:\n  run empty\n  on fail reason:\n    print reason\n", 0,
         "expect status 200 got 204\n"},
        {"the block's exit is the run's exit", "main:\n  run down\n  on fail:\n    exit 7\n", 7,
         ""},
        {"an inner block without reason has none",
         "main:\n  run down\n  on fail reason:\n    run down\n    on fail:\n      exit 4\n", 4, ""},
        {"failing run at the end", "main:\n  print \"x\"\n  run empty\n",
         std::unexpected("expect status 200 got 204"), "x\n"},
        {"failing run followed by another step",
         "main:\n  run down\n  print \"later\"\n  on fail:\n    exit 1\n",
         std::unexpected("get http://down: refused"), ""},
        {"unknown probe", "main:\n  run nope\n", std::unexpected("unknown probe nope"), ""},
        {"only run failures are caught",
         "main:\n  same \"/nonexistent/a\" \"/nonexistent/b\"\n  on fail:\n    exit 0\n",
         std::unexpected("read /nonexistent/a: No such file or directory"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probes come first in the text, so each case has to spell only its main block.
        auto got = run_text(probes + c.main, fake_getter(web));
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
    }
}

TEST(Interp, EmptyMainEndsWithZero) {
    // The grammar cannot spell an empty main block, but a tree can hold one.
    std::string shown;
    // With an empty table any fetch would fail, so the result of zero also shows that nothing was
    // fetched.
    EXPECT_EQ(run(Program{}, context_for(fake_getter({}), shown)), RunResult{0});
    EXPECT_EQ(shown, "");
}

TEST(Interp, LaterProbeOfTheSameNameWins) {
    auto got = run_text(
        "probe p:\n  get \"http://empty\"\nprobe p:\n  get \"http://ok\"\n  expect status 200\n"
        "main:\n  run p\n",
        fake_getter(web));
    EXPECT_EQ(got.result, RunResult{0});
}

TEST(Interp, WriteAppendsOneLineFeed) {
    TempDir dir;
    struct Case {
        std::string text;
        std::string content;
    };
    // The second text is a backslash and an n in the program's source, which the program reads as
    // a line feed. Text that already ends in one gets no second: "a" and "a\n" both give two
    // bytes, and empty text gives one.
    const Case cases[] = {{"a", "a\n"}, {"a\\n", "a\n"}, {"", "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The folder "sub" does not exist before the first case, so the step has to make it. The
        // later cases write the same file again, and the last one, with 1 byte after 2, shows that
        // old content is replaced whole.
        fs::path target = dir / "sub" / "w.txt";
        auto got = run_text("main:\n  write \"" + target.string() + "\" \"" + c.text + "\"\n",
                            fake_getter({}));
        EXPECT_EQ(got.result, RunResult{0});
        EXPECT_EQ(test::read(target), c.content);
        EXPECT_EQ(got.out, "write · w.txt · OK · " + std::to_string(c.content.size()) + "B\n");
    }
}

TEST(Interp, WriteFailureNamesTheFolder) {
    TempDir dir;
    // A plain file stands where the target's folder should be, so making that folder fails before
    // w.txt is opened.
    test::write(dir / "file", "x");
    auto got = run_text("main:\n  write \"" + (dir / "file" / "w.txt").string() + "\" \"a\"\n",
                        fake_getter({}));
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "write mkdir " + (dir / "file").string() + ": Not a directory");
    // The label is shown before the work starts and stays without an ending when the step fails.
    EXPECT_EQ(got.out, "write · w.txt · ");
}

TEST(Interp, GateParseAndRefuse) {
    TempDir dir;
    test::write(dir / "pass.tn", "main:\n  print \"inner\"\n");
    test::write(dir / "two.tn", "main:\n  exit 2\n");
    test::write(dir / "bad.tn", "main:\n  Run\n");
    auto at = [&](const char* name) { return (dir / name).string(); };

    struct Case {
        std::string step;
        RunResult result;
        std::string out;
    };
    // A gate shows its label, then whatever the inner program prints, then OK. An inner exit code
    // other than 0 becomes an error of the outer run instead of its exit code. The refuse step
    // turns parse around: bad.tn passes and pass.tn fails.
    const Case cases[] = {
        {"gate \"" + at("pass.tn") + "\"", 0, "gate · pass.tn · inner\nOK\n"},
        {"gate \"" + at("two.tn") + "\"", std::unexpected("gate " + at("two.tn") + " exit 2"),
         "gate · two.tn · "},
        {"gate \"" + at("bad.tn") + "\"",
         std::unexpected("gate parse " + at("bad.tn") +
                         ": lexer error at 2:3: unexpected character 'R'"),
         "gate · bad.tn · "},
        {"gate \"" + at("none.tn") + "\"",
         std::unexpected("gate read " + at("none.tn") + ": No such file or directory"),
         "gate · none.tn · "},
        {"parse \"" + at("pass.tn") + "\"", 0, "parse · pass.tn · OK\n"},
        {"parse \"" + at("bad.tn") + "\"",
         std::unexpected("parse " + at("bad.tn") +
                         ": lexer error at 2:3: unexpected character 'R'"),
         "parse · bad.tn · "},
        {"refuse \"" + at("bad.tn") + "\"", 0, "refuse · bad.tn · OK · lex refused\n"},
        {"refuse \"" + at("pass.tn") + "\"",
         std::unexpected("refuse " + at("pass.tn") + ": expected parse fail · got OK"),
         "refuse · pass.tn · "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        auto got = run_text("main:\n  " + c.step + "\n", fake_getter({}));
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
    }
}

TEST(Interp, GateThatNamesItselfEnds) {
    TempDir dir;
    std::string self = (dir / "self.tn").string();
    test::write(self, "main:\n  gate \"" + self + "\"\n");
    auto got = run_text("main:\n  gate \"" + self + "\"\n", fake_getter({}));
    // The message names the gate once, so the error from the deepest level comes up without a
    // prefix added at each level on the way.
    EXPECT_EQ(got.result, RunResult{std::unexpected("gate " + self + ": too deep")});
}

// The system reads a path only up to a NUL, so a step whose path holds one would act on
// another file; it fails instead, naming the path as written.
TEST(Interp, PathsHoldingNulFailTheirStep) {
    TempDir dir;
    // The file holds a valid program under the name that remains when the path is cut at its NUL.
    // A step that used the cut path would find it and give another result than the expected error.
    test::write(dir / "a.txt", "main:\n  exit 0\n");
    const std::string a = (dir / "a.txt").string();
    // The s suffix keeps the NUL and what follows it; as a plain literal the text would end at
    // once and `cut` would equal `a`.
    const std::string cut = a + "\0.bak"s;
    const std::string shown = "\"" + a + "\\0.bak\": path holds U+0000";
    struct Case {
        std::string step;
        std::string error;
    };
    // Steps with two paths must check both, so "same" is tried with the NUL on either side, and
    // "unpack" with it in the output path.
    const Case cases[] = {
        {"write \"" + cut + "\" \"x\"", "write " + shown},
        {"write \"rel\0x\" \"x\""s, "write \"rel\\0x\": path holds U+0000"},
        {"same \"" + cut + "\" \"" + a + "\"", "same " + shown},
        {"same \"" + a + "\" \"" + cut + "\"", "same " + shown},
        {"pack \"" + cut + "\" \"" + (dir / "t.tiles").string() + "\"", "pack " + shown},
        {"unpack \"" + a + "\" \"" + cut + "\"", "unpack " + shown},
        {"gate \"" + cut + "\"", "gate " + shown},
        {"parse \"" + cut + "\"", "parse " + shown},
        {"refuse \"" + cut + "\"", "refuse " + shown},
        {"compile \"" + cut + "\"", "compile " + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        auto got = run_text("main:\n  " + c.step + "\n", fake_getter({}));
        EXPECT_EQ(got.result, RunResult{std::unexpected(c.error)});
        // Even the step's label is missing, so the path is refused before anything is shown,
        // unlike a write that fails on its folder.
        EXPECT_EQ(got.out, "");
        // The write case would have replaced this content had it followed the cut path.
        EXPECT_EQ(test::read(dir / "a.txt"), "main:\n  exit 0\n");
        EXPECT_FALSE(fs::exists(dir / "t.tiles"));
    }
    EXPECT_FALSE(fs::exists(test::test_root() / "rel"));

    // A probe's URL is a path too; the text a write puts into a file may hold anything.
    auto got = run_text("probe p:\n  get \"http://ok\0/../down\"\nmain:\n  run p\n  write \""s +
                            (dir / "b.txt").string() + "\" \"a\0b\"\n"s,
                        fake_getter(web));
    // The message is not the getter's "refused", so the URL is turned down before the getter is
    // asked.
    EXPECT_EQ(got.result,
              RunResult{std::unexpected("get \"http://ok\\0/../down\": URL holds U+0000")});
    got = run_text("main:\n  write \""s + (dir / "b.txt").string() + "\" \"a\0b\"\n"s,
                   fake_getter({}));
    EXPECT_EQ(got.result, RunResult{0});
    EXPECT_EQ(test::read(dir / "b.txt"), "a\0b\n"s);
}

TEST(Interp, PackUnpackSameRoundTrip) {
    TempDir dir;
    test::write(dir / "in.html", "<p>tiles</p>\n");
    auto at = [&](const char* name) { return (dir / name).string(); };
    // The three steps feed each other: unpack reads what pack wrote, and same ends the run with an
    // error if the bytes differ. The folder "t" is not there beforehand, so pack must make it.
    auto got = run_text("main:\n  pack \"" + at("in.html") + "\" \"" + at("t/in.tiles") +
                            "\"\n  unpack \"" + at("t/in.tiles") + "\" \"" + at("back.html") +
                            "\"\n  same \"" + at("in.html") + "\" \"" + at("back.html") + "\"\n",
                        fake_getter({}), dir.path());
    EXPECT_EQ(got.result, RunResult{0});
    EXPECT_EQ(test::read(dir / "back.html"), "<p>tiles</p>\n");
    EXPECT_TRUE(got.out.starts_with("pack · plain=13B · ")) << got.out;
    // The pack went through the pack cache of the run's project folder.
    EXPECT_EQ(cache_count(tile_cache_under(dir.path())), 1u);
}

// Relative step paths name files of the run's project folder, whatever the working folder.
TEST(Interp, RelativePathsResolveUnderTheProjectFolder) {
    TempDir project;
    // The gate step names only "g.tn", so it is found through the search in examples/gates, while
    // the other steps' paths are joined to the project folder directly.
    test::write(project / "examples/gates/g.tn", "main:\n  print \"gated\"\n");
    auto got = run_text(
        "main:\n  write \"w/in.txt\" \"tarn\"\n  pack \"w/in.txt\" \"w/in.tiles\"\n"
        "  unpack \"w/in.tiles\" \"w/back.txt\"\n  same \"w/in.txt\" \"w/back.txt\"\n"
        "  gate \"g.tn\"\n",
        fake_getter({}), project.path());
    EXPECT_EQ(got.result, RunResult{0});
    EXPECT_EQ(test::read(project / "w/back.txt"), "tarn\n");
    EXPECT_NE(got.out.find("→ " + (project / "w/in.tiles").string() + "\n"), std::string::npos)
        << got.out;
    EXPECT_TRUE(got.out.ends_with("gate · g.tn · gated\nOK\n")) << got.out;
    // The default project folder must stay untouched when a run is given another one.
    EXPECT_FALSE(fs::exists(test::test_root() / "w"));
}

// A gate's probes fetch through the getter of the run that opened it, as its own probes do.
TEST(Interp, GatesFetchThroughTheRunsGetter) {
    TempDir dir;
    test::write(dir / "probing.tn",
                "probe ok:\n  get \"http://ok\"\n  expect status 200\nmain:\n  run ok\n"
                "  print \"fetched\"\n");
    auto got =
        run_text("main:\n  gate \"" + (dir / "probing.tn").string() + "\"\n", fake_getter(web));
    EXPECT_EQ(got.result, RunResult{0});
    EXPECT_EQ(got.out, "gate · probing.tn · fetched\nOK\n");
}

}  // namespace
}  // namespace tarn
