/*
 * Lexes a small program and compares its tokens, one per line with position, against a full
 * listing.
 */
#include "lexer.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

std::string dump(const std::vector<Token>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        out += t.kind.display() + " " + std::to_string(t.line) + ":" + std::to_string(t.col) + "\n";
    }
    return out;
}

TEST(Lexer, WorkedExample) {
    auto tokens = Lexer("main:\n  run home\n").tokenize();
    ASSERT_TRUE(tokens) << tokens.error();
    // Indent shares 2:3 with Run, after two spaces; the closing Dedent and Eof sit at 3:1, past
    // the last newline.
    EXPECT_EQ(dump(*tokens),
              "Main 1:1\nColon 1:5\nNewline 1:6\nIndent 2:3\nRun 2:3\nident(home) 2:6\n"
              "Newline 2:11\nDedent 3:1\nEof 3:1\n");
}

}  // namespace
}  // namespace tarn
