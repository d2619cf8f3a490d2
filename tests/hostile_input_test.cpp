// Damaged and hostile input files, run through the built program: each must end with its
// message and status, never with a crash, a hang or an exhausted stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_support.hpp"
#include "text.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::TempDir;

struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Large outputs are compared without dumping megabytes into the test log.
void expect_text(const std::string& got, const std::string& want, std::string_view what) {
    if (got.size() < 4096 && want.size() < 4096) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    auto [a, b] = std::ranges::mismatch(got, want);
    EXPECT_TRUE(got == want) << what << ": " << got.size() << " bytes, wanted " << want.size()
                             << ", first difference at " << (a - got.begin());
}

void check_cases(const std::vector<Case>& cases, const fs::path& home, const fs::path& cwd,
                 const std::vector<std::string>& env = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run_cli(c.args, home, cwd, env);
        EXPECT_EQ(got.status, c.status);
        expect_text(got.out, c.out, "standard output");
        expect_text(got.err, c.err, "standard error");
    }
}

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(5);  // fixed: the same file on every run
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
    return bytes;
}

// A main block of many print steps, about `size` bytes long, in the printer's own layout.
std::string big_program(std::size_t size) {
    std::string text = "main:\n";
    const std::string line = "  print \"" + std::string(70, 'x') + "\"\n";
    while (text.size() < size) text += line;
    return text;
}

// On fail blocks nested `levels` deep, each two spaces deeper than the one around it.
std::string nested_on_fail(std::size_t levels) {
    std::string text = "main:\n  run missing\n";
    for (std::size_t i = 0; i < levels; ++i) {
        text += std::string(2 + 2 * i, ' ') + "on fail:\n";
        text += std::string(4 + 2 * i, ' ') + "run missing\n";
    }
    return text;
}

TEST(HostileInput, ProgramFiles) {
    TempDir home, dir;
    fs::create_directory(dir / "folder.tn");
    const std::string random = random_bytes(4096);
    ASSERT_FALSE(is_valid_utf8(random));
    test::write(dir / "random.tn", random);
    test::write(dir / "nul_in_string.tn", std::string("main:\n  print \"a\0b\"\n", 20));
    test::write(dir / "nul_at_start.tn", std::string("\0main:\n", 7));
    const std::string big = big_program(50'000'000);
    test::write(dir / "big.tn", big);
    test::write(dir / "deep.tn", nested_on_fail(3000));

    check_cases(
        {
            {"a folder", {"parse", "folder.tn"}, 2, "", "read folder.tn: Is a directory\n"},
            {"a missing file",
             {"run", "missing.tn"},
             2,
             "",
             "read missing.tn: No such file or directory\n"},
            {"random bytes",
             {"run", "random.tn"},
             2,
             "",
             "read random.tn: stream did not contain valid UTF-8\n"},
            // NUL is a character like any other inside a string, and starts no token.
            {"NUL in a string", {"run", "nul_in_string.tn"}, 0, std::string("a\0b\n", 4), ""},
            {"NUL at the start",
             {"run", "nul_at_start.tn"},
             1,
             "",
             "lexer error at 1:1: unexpected character '\\0'\n"},
            {"a 50 MB program", {"parse", "big.tn"}, 0, "PARSE OK · tt-2.0 · big.tn\n" + big, ""},
            // Level 257 is the `on` of line 3 + 2 * 256, after 2 + 2 * 256 spaces.
            {"on fail nested 3000 deep",
             {"run", "deep.tn"},
             1,
             "",
             "parser error at 515:515: on fail blocks nested deeper than 256\n"},
        },
        home.path(), dir.path());
}

TEST(HostileInput, OnFailNestingUpToTheBoundRuns) {
    TempDir home, dir;
    // Every level's run fails and is caught by the next block, down to the deepest one.
    std::string text = nested_on_fail(255);
    text += std::string(2 + 2 * 255, ' ') + "on fail:\n";
    text += std::string(4 + 2 * 255, ' ') + "exit 6\n";
    test::write(dir / "deep.tn", text);
    check_cases({{"256 levels", {"run", "deep.tn"}, 6, "", ""}}, home.path(), dir.path());
}

TEST(HostileInput, GateLoopsEnd) {
    TempDir home, dir;
    const std::string a = (dir / "a.tn").string(), b = (dir / "b.tn").string();
    const std::string self = (dir / "self.tn").string();
    test::write(a, "main:\n  gate \"" + b + "\"\n");
    test::write(b, "main:\n  gate \"" + a + "\"\n");
    test::write(self, "main:\n  gate \"" + self + "\"\n");
    // Each gate run first falls through on fail blocks nested as deep as the parser allows,
    // which once took a stack frame per block on top of the frames of every gate.
    const std::string deep = (dir / "deep.tn").string();
    std::string deep_text = nested_on_fail(254);
    deep_text += std::string(2 + 2 * 254, ' ') + "on fail:\n";
    deep_text += std::string(4 + 2 * 254, ' ') + "gate \"" + deep + "\"\n";
    test::write(deep, deep_text);

    // The run of a.tn and 64 nested gate runs each print their gate line; the 65th gate fails.
    std::string loop_out, self_out, deep_out;
    for (int i = 0; i <= 64; ++i) {
        loop_out += i % 2 == 0 ? "gate · b.tn · " : "gate · a.tn · ";
        self_out += "gate · self.tn · ";
        deep_out += "gate · deep.tn · ";
    }
    check_cases(
        {
            {"a loop of two gates", {"run", "a.tn"}, 1, loop_out, "gate " + b + ": too deep\n"},
            {"a gate naming itself",
             {"run", "self.tn"},
             1,
             self_out,
             "gate " + self + ": too deep\n"},
            {"a gate loop under deep on fail blocks",
             {"run", "deep.tn"},
             1,
             deep_out,
             "gate " + deep + ": too deep\n"},
        },
        home.path(), dir.path());
}

}  // namespace
}  // namespace tarn
