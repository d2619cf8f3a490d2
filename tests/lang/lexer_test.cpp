/*
 * Checks the lexer by turning its tokens into plain text and comparing that with expected strings,
 * so a wrong kind, value, line or column shows up as a text difference. Inputs that should lex go
 * through lex(), which runs the whole text and returns either the dump or a prefixed error. The
 * error table calls tokenize() directly and compares the bare message. Separate tests pull tokens
 * one at a time past the end of the input and feed in malformed UTF-8.
 */
#include "lang/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

// One token a line: display form, then line:col.
std::string dump(const std::vector<Token>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        // Each token ends with a line feed, the last one too, so expected strings close with one
        // after Eof. A token with a value shows it in brackets, as in "ident(home) 1:4".
        out += t.kind.display() + " " + std::to_string(t.line) + ":" + std::to_string(t.col) + "\n";
    }
    return out;
}

std::string lex(std::string_view text) {
    Lexer lexer(text);
    auto tokens = lexer.tokenize();
    // A failure becomes text as well, because a result without tokens must not be dereferenced.
    if (!tokens) return "error: " + tokens.error();
    return dump(*tokens);
}

TEST(Lexer, WorkedExample) {
    // Indent carries the position of the first character after the spaces, so Indent and Run are
    // both at 2:3. The name is at 2:6 although its h stands in column 7: a token's position is
    // taken where the token before it ended, ahead of the blank. The Dedent comes only when the
    // next line, here the end of input at 3:1, shows that the level is closed.
    EXPECT_EQ(lex("main:\n  run home\n"),
              "Main 1:1\nColon 1:5\nNewline 1:6\nIndent 2:3\nRun 2:3\nident(home) 2:6\n"
              "Newline 2:11\nDedent 3:1\nEof 3:1\n");
}

struct LexCase {
    const char* name;
    std::string input;
    std::string tokens;
};

TEST(Lexer, TokensAndPositions) {
    const LexCase cases[] = {
        {"empty input", "", "Eof 1:1\n"},
        {"no final line end", "main:", "Main 1:1\nColon 1:5\nEof 1:6\n"},
        {"open levels close at the end of a last line without line end", "a\n  b\n    c",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nNewline 2:4\nIndent 3:5\n"
         "ident(c) 3:5\nDedent 3:6\nDedent 3:6\nEof 3:6\n"},
        {"one dedent per closed level", "a\n  b\n    c\nd\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nNewline 2:4\nIndent 3:5\n"
         "ident(c) 3:5\nNewline 3:6\nDedent 4:1\nDedent 4:1\nident(d) 4:1\nNewline 4:2\nEof 5:1\n"},
        {"dedent to an open level", "a\n  b\n    c\n  d\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nNewline 2:4\nIndent 3:5\n"
         "ident(c) 3:5\nNewline 3:6\nDedent 4:3\nident(d) 4:3\nNewline 4:4\nDedent 5:1\nEof 5:1\n"},
        {"empty and comment lines are skipped", "# head\n\n\r\nmain\n\n# tail\n",
         "Main 4:1\nNewline 4:5\nEof 7:1\n"},
        {"comment line at the end of input", "a\n# c", "ident(a) 1:1\nNewline 1:2\nEof 3:1\n"},
        {"line of only spaces deeper than its block opens a level", "a\n   \nb\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:4\nNewline 2:4\nDedent 3:1\nident(b) 3:1\n"
         "Newline 3:2\nEof 4:1\n"},
        {"line of only spaces closes levels", "a\n  b\n    c\n  \nd\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nNewline 2:4\nIndent 3:5\n"
         "ident(c) 3:5\nNewline 3:6\nDedent 4:3\nNewline 4:3\nDedent 5:1\nident(d) 5:1\n"
         "Newline 5:2\nEof 6:1\n"},
        {"empty line keeps the level open", "a\n  b\n\n  c\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nNewline 2:4\nident(c) 4:3\n"
         "Newline 4:4\nDedent 5:1\nEof 5:1\n"},
        {"indented comment line takes part in indentation", "a\n  # c\nb\n",
         "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nDedent 3:1\nident(b) 3:1\nNewline 3:2\nEof 4:1\n"},
        {"comment right after a token swallows its line end", "run home#note\nexit 1\n",
         "Run 1:1\nident(home) 1:4\nExit 2:1\nint(1) 2:5\nNewline 2:7\nEof 3:1\n"},
        {"comment after a token at the end of input", "run a#x",
         "Run 1:1\nident(a) 1:4\nEof 1:8\n"},
        {"tabs between tokens", "run\thome \t:\n",
         "Run 1:1\nident(home) 1:4\nColon 1:9\nNewline 1:12\nEof 2:1\n"},
        {"trailing blanks before a line end", "a  \n", "ident(a) 1:1\nNewline 1:2\nEof 2:1\n"},
        {"CR LF is one line end, a lone CR is one too", "a\r\nb\rc",
         "ident(a) 1:1\nNewline 1:2\nident(b) 2:1\nNewline 2:2\nident(c) 3:1\nEof 3:2\n"},
        {"CR LF after a comment line", "# c\r\na\r\n", "ident(a) 2:1\nNewline 2:2\nEof 3:1\n"},
        {"Unicode blanks between tokens", "a\u00a0\u3000b\u2028\u0085\u000b\u000cc",
         "ident(a) 1:1\nident(b) 1:2\nident(c) 1:5\nEof 1:10\n"},
        {"a no-break space is not indentation", "\u00a0a\n",
         "ident(a) 1:1\nNewline 1:3\nEof 2:1\n"},
        {"columns count characters, not bytes", "\"é→😀\" x\n",
         "string(é→😀) 1:1\nident(x) 1:6\nNewline 1:8\nEof 2:1\n"},
        {"string escapes", R"("a\"b\\c\nd")", "string(a\"b\\c\nd) 1:1\nEof 1:13\n"},
        {"tabs and non-ASCII stay in strings", "\"a\tß\"", "string(a\tß) 1:1\nEof 1:6\n"},
        {"empty string", "\"\"", "string() 1:1\nEof 1:3\n"},
        {"largest integer", "9223372036854775807", "int(9223372036854775807) 1:1\nEof 1:20\n"},
        {"leading zeros", "007", "int(7) 1:1\nEof 1:4\n"},
        {"letters after digits start a new token", "12ab", "int(12) 1:1\nident(ab) 1:3\nEof 1:5\n"},
        {"all keywords",
         "probe main get expect run print exit on fail status body contains reason pack unpack "
         "same gate parse refuse compile write",
         "Probe 1:1\nMain 1:6\nGet 1:11\nExpect 1:15\nRun 1:22\nPrint 1:26\nExit 1:32\nOn 1:37\n"
         "Fail 1:40\nStatus 1:45\nBody 1:52\nContains 1:57\nReason 1:66\nPack 1:73\nUnpack 1:78\n"
         "Same 1:85\nGate 1:90\nParse 1:95\nRefuse 1:101\nCompile 1:108\nWrite 1:116\nEof 1:122\n"},
        {"words that only look like keywords", "mains probe_ run2 getexpect contains_",
         "ident(mains) 1:1\nident(probe_) 1:6\nident(run2) 1:13\nident(getexpect) 1:18\n"
         "ident(contains_) 1:28\nEof 1:38\n"},
        {"words take digits and underscores after the first letter", "a_1b",
         "ident(a_1b) 1:1\nEof 1:5\n"},
        {"colon directly after a word", "main:", "Main 1:1\nColon 1:5\nEof 1:6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lex(c.input), c.tokens);
    }
}

struct ErrorCase {
    const char* name;
    // Carries its own length, which the NUL case needs: it is built with an explicit size of 2,
    // and a plain C string would end after the a.
    std::string input;
    std::string message;
};

TEST(Lexer, ErrorsNameTheCursorPosition) {
    // Errors point at the cursor after blanks are skipped, unlike token positions: the minus sign
    // in "exit -1" is reported at its own column 6. Overflow points at the digit that no longer
    // fits. For 9223372036854775808 after "exit " that is the last digit, column 24, because only
    // adding the 8 passes the limit; for twenty nines it is column 19, because eighteen nines
    // times ten are already too large. For a width that matches no open level, the message gives
    // the width of the line itself: 2 for "  c" below levels 0 and 4.
    const ErrorCase cases[] = {
        {"tab at the start of a line", "main:\n\trun a\n",
         "lexer error at 2:1: tabs not allowed for indentation; use spaces"},
        {"tab after leading spaces", "main:\n  \trun a\n",
         "lexer error at 2:3: tabs not allowed for indentation; use spaces"},
        {"tab on an otherwise empty line", "a\n\t\n",
         "lexer error at 2:1: tabs not allowed for indentation; use spaces"},
        {"dedent to a width no level has", "a\n    b\n  c\n",
         "lexer error at 3:3: inconsistent indentation: expected 2 spaces"},
        {"line of only spaces between levels", "a\n  b\n    c\n   \n",
         "lexer error at 4:4: inconsistent indentation: expected 3 spaces"},
        {"trailing blanks at the end of input", "run a  ",
         "lexer error at 1:8: unexpected end of input"},
        {"trailing Unicode blank at the end of input", "a\u3000",
         "lexer error at 1:3: unexpected end of input"},
        {"string open at the end of input", "print \"abc",
         "lexer error at 1:11: unterminated string"},
        {"string open at a line end", "print \"ab\nc\"",
         "lexer error at 1:10: unterminated string"},
        {"string open at a carriage return", "\"ab\r\n\"",
         "lexer error at 1:4: unterminated string"},
        {"backslash at the end of input", "\"ab\\", "lexer error at 1:5: unterminated string"},
        {"unknown escape, shown unquoted at its own column", "\"a\\tb\"",
         "lexer error at 1:4: invalid escape \\t"},
        {"escaped single quote is not an escape", "\"\\'\"",
         "lexer error at 1:3: invalid escape \\'"},
        {"non-ASCII escape counts columns in characters", "\"é\\é\"",
         "lexer error at 1:4: invalid escape \\é"},
        {"backslash before a line end", "\"a\\\n\"", "lexer error at 1:4: invalid escape \\\n"},
        {"2^63", "exit 9223372036854775808", "lexer error at 1:24: integer overflow"},
        {"overflow on the multiplication", "99999999999999999999",
         "lexer error at 1:19: integer overflow"},
        {"upper-case first letter", "Main:", "lexer error at 1:1: unexpected character 'M'"},
        {"upper-case keyword", "main:\n  RUN a\n", "lexer error at 2:3: unexpected character 'R'"},
        {"underscore first", "_x", "lexer error at 1:1: unexpected character '_'"},
        {"upper case inside a word ends it", "runA",
         "lexer error at 1:4: unexpected character 'A'"},
        {"minus sign", "exit -1", "lexer error at 1:6: unexpected character '-'"},
        {"comment after a blank", "run home #note\n",
         "lexer error at 1:10: unexpected character '#'"},
        {"single quote is escaped", "'", "lexer error at 1:1: unexpected character '\\''"},
        {"double quote-like punctuation", "a;", "lexer error at 1:2: unexpected character ';'"},
        {"NUL", std::string("a\0", 2), "lexer error at 1:2: unexpected character '\\0'"},
        {"zero-width space is no blank", "a\u200bb",
         "lexer error at 1:2: unexpected character '\\u{200b}'"},
        {"non-ASCII letter", "é", "lexer error at 1:1: unexpected character 'é'"},
        {"error after good lines", "main:\n  run a\n@",
         "lexer error at 3:1: unexpected character '@'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lexer lexer(c.input);
        auto tokens = lexer.tokenize();
        // Has to stop the test when tokens exist, because error() may only be read from a failed
        // result. The dump is built only in that case, so its dereference is valid.
        ASSERT_FALSE(tokens) << dump(*tokens);
        EXPECT_EQ(tokens.error(), c.message);
    }
}

TEST(Lexer, EofRepeatsAfterTheEnd) {
    Lexer lexer("a\n  b");
    std::vector<Token> tokens;
    // Six calls reach the first Eof: ident(a), Newline, Indent, ident(b), Dedent, Eof. The other
    // two must give Eof again at the same 2:4, with no second Dedent and no error.
    for (int i = 0; i < 8; ++i) {
        auto token = lexer.next_token();
        ASSERT_TRUE(token) << token.error();
        tokens.push_back(*token);
    }
    EXPECT_EQ(dump(tokens),
              "ident(a) 1:1\nNewline 1:2\nIndent 2:3\nident(b) 2:3\nDedent 2:4\nEof 2:4\n"
              "Eof 2:4\nEof 2:4\n");
}

TEST(Lexer, InvalidUtf8ReadsAsReplacementCharacters) {
    // Program files are validated when read; a stray byte that reaches the lexer anyway is one
    // character wide and lands in strings as U+FFFD.
    EXPECT_EQ(lex("\"a\xff\" b"), "string(a\uFFFD) 1:1\nident(b) 1:5\nEof 1:7\n");
    // These bytes begin a three-byte sequence that the input cuts off. Outside a string the
    // replacement character starts no token, so it becomes an error at 1:1.
    EXPECT_EQ(lex("\xe2\x82"), "error: lexer error at 1:1: unexpected character '\uFFFD'");
}

}  // namespace
}  // namespace tarn
