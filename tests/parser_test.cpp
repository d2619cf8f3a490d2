#include "parser.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// The parser reads tokens as it goes, yet the answer must be the one of reading them all
// first: a lexer error anywhere in the file wins over a parser error before it.
TEST(Parser, LexerErrorsWinOverEarlierParserErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"main:\n  :\n  print \"open\n", "lexer error at 3:14: unterminated string"},
        {"probe:\nmain:\n  exit 1\n\tx\n",
         "lexer error at 4:1: tabs not allowed for indentation; use spaces"},
        {"main:\n  exit 99999999999999999999\n", "lexer error at 2:26: integer overflow"},
        {"main\n  run a\n  Run\n", "lexer error at 3:3: unexpected character 'R'"},
        // Without a lexer error, the parser's own first error stands.
        {"main:\n  :\n  print \"closed\"\n", "parser error at 2:3: expected main step, got Colon"},
        {"main:\n  exit", "parser error at 2:7: expected integer, got Dedent"},
        {"main:\n  pack \"a\"", "parser error at 2:11: expected string, got Dedent"},
        {"\n\n", "missing main block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto program = parse(c.text);
        ASSERT_FALSE(program);
        EXPECT_EQ(program.error(), c.error);
    }
}

// Every on fail level prints its steps four spaces in, so the printed form of nested blocks
// keeps the steps' order but not their depth.
TEST(Parser, PrintsNestedBlocksAtFourSpaces) {
    auto program = parse(
        "main:\n  run a\n  on fail reason:\n    print reason\n    run b\n    on fail:\n"
        "      on fail:\n        exit 2\n      write \"w\" \"x\"\n  print \"end\"\n");
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(format_program(*program),
              "main:\n  run a\n  on fail reason:\n    print reason\n    run b\n    on fail:\n"
              "    on fail:\n    exit 2\n    write \"w\" \"x\"\n  print \"end\"\n");
}

}  // namespace
}  // namespace tarn
