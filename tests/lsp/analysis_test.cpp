/*
 * Runs source texts through analyse() and formatting() and compares what comes back with tables of
 * expected results. A text is written in the row or loaded from a fixture file, then a helper
 * reduces the outcome to plain values: found_in to line, column and message, formatted to one
 * string. Each test loops over its table and tags failures with the row's text or fixture name.
 */
#include "lsp/analysis.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lang/parser.hpp"
#include "lsp/document.hpp"
#include "lsp/features.hpp"

namespace tarn::lsp {
namespace {

// A file that can't be opened fails the test by name, but the function still returns an empty text
// and the test goes on with that.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TARN_LSP_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    // Reading through rdbuf() leaves the state of in as the opening left it, so this check is
    // about whether the file opened.
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// Line and column both count from 1, and the column counts characters, not bytes.
struct Found {
    std::uint32_t line;
    std::uint64_t col;
    std::string message;
};

std::vector<Found> found_in(const std::string& text) {
    const TextIndex index(text);
    std::vector<Found> found;
    // diagnostics is a data member of the returned temporary, so the loop's reference keeps the
    // whole result alive. A function returning a reference into it would not.
    for (const Diagnostic& d : analyse(text, index).diagnostics) {
        // A span's start holds a byte offset in its line; column_of turns it into the character
        // column that the tables use.
        found.push_back({d.span.start.line, index.column_of(d.span.start), d.message});
    }
    return found;
}

// A front-end error is the diagnostic, in the front end's words and at its place.
TEST(Analysis, ErrorsAreTheFrontEndsOwn) {
    struct Case {
        std::string text;
        std::uint32_t line;
        std::uint64_t col;
    };
    // In the second row the # is at column 13 because é counts as one character; counted in bytes
    // it would be 14.
    const Case cases[] = {
        {"main\n  run x\n", 1, 5},
        {"main:\n  print \"é\" # note\n", 2, 13},
        {"main:\n\trun x\n", 2, 1},
        {"probe p:\n  get \"http://a\"\n", 3, 1},  // missing main block: at the end
        {"main:\n  print reason\n", 2, 8},
        {"main:\n  run \"x\"\n", 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = found_in(c.text);
        // Must stop the test here, since found[0] is read next. Only the first diagnostic is
        // compared, as a note may follow the error.
        ASSERT_FALSE(found.empty());
        // The wording comes from parse itself, so each row must be a text that parse refuses.
        EXPECT_EQ(found[0].message, parse(c.text).error());
        EXPECT_EQ(found[0].line, c.line);
        EXPECT_EQ(found[0].col, c.col);
    }
}

// Each fixture holds what one warning is about, and nothing else to warn of.
TEST(Analysis, Warnings) {
    struct Case {
        std::string fixture;
        std::vector<Found> expected;  // message: a part of the warning's text
    };
    // The missing-gate message spells out this root, so its row is put together at run time.
    const std::string root = TARN_LSP_ROOT;
    const Case cases[] = {
        {"unknown_probe.tn",
         {{6, 7, "no probe named lcoal: did you mean local?"},
          {7, 7, "no probe named zzz: define it with a \"probe zzz:\" block"}}},
        {"on_fail_first.tn", {{2, 3, "no run step comes right before it"}}},
        {"on_fail_after_gate.tn",
         {{3, 3, "it follows a gate step; move it right after a run step"},
          {8, 3, "it follows another on fail block"},
          {10, 5, "it follows an exit step"}}},
        {"expect_before_get.tn",
         {{2, 3, "fails with \"expect status before get\": put a get step before it"},
          {6, 3, "fails with \"expect body before get\""}}},
        {"url_scheme.tn", {{2, 7, "write \"http://door.example/health\""}}},
        {"gate_missing.tn",
         {{2, 8,
           "gate file nowhere.tn resolves to no file: looked in " + root +
               " and its examples/gates, examples/lex/rules, examples/lex, "
               "examples/effects, examples/buddy, examples/memory, examples/learn, "
               "examples; fix the name, or give an absolute path"},
          {3, 11, "compile file /no/such/dir/x.tn does not exist"}}},
        {"duplicate_probe.tn",
         {{4, 7, "probe door is defined again: this definition replaces the one on line 1"}}},
        {"never_run.tn", {{1, 7, "probe spare is never run: add \"run spare\" to main"}}},
        {"clean.tn", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto found = found_in(fixture(c.fixture));
        // An exact count is what makes an unexpected extra warning fail, and clean.tn must give
        // none. It also keeps the indexing below in range.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].line, c.expected[i].line) << found[i].message;
            EXPECT_EQ(found[i].col, c.expected[i].col) << found[i].message;
            // A part is enough: the row for zzz leaves off the ending ", or fix the name".
            EXPECT_NE(found[i].message.find(c.expected[i].message), std::string::npos)
                << found[i].message;
        }
    }
}

// Folds three outcomes into one string: the new text of the first edit, the reason for a refusal,
// or "(no edit)" when there is neither.
std::string formatted(const std::string& text) {
    Document doc(text);
    Formatting result = formatting(doc);
    if (result.edits.empty()) return result.refused.value_or("(no edit)");
    return result.edits[0]["newText"].get<std::string>();
}

TEST(Formatting, TheFixedFormOnlyWhenItIsTheSameProgram) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The first row shows the fixed form: the probe moves ahead of main, steps are indented by two
    // and repeated blanks become one. A # right after a token, as in door#note, counts as a
    // comment and is refused too.
    const Case cases[] = {
        {"main:\n    run   door\nprobe door:\n      get \"http://a\"\n",
         "probe door:\n  get \"http://a\"\nmain:\n  run door\n"},
        {"main:\n  run door\n", "(no edit)"},  // already in its fixed form
        {"main:\n  run door\n  on fail:\n    run x\n    on fail:\n      exit 3\n",
         "not formatted: the fixed form of this file's nested on fail blocks is another program"},
        // A quote inside a string prints unescaped and would not parse back.
        {"main:\n  print  \"a\\\"b\"\n",
         "not formatted: the fixed form of this file's nested on fail blocks is another program"},
        {"# note\nmain:\n    run door\n",
         "not formatted: the fixed form has no comments, and this "
         "file's would be lost"},
        {"main:\n  run door#note\n  exit 1\n",
         "not formatted: the fixed form has no comments, and this file's would be lost"},
        {"main:\n  run\n", "(no edit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatted(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tarn::lsp
