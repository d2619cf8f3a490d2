// The Tarn lexer: program text to a flat list of tokens.
//
// The language is line-oriented and indentation-sensitive. The lexer turns line ends into
// Newline tokens and changes of indentation into Indent/Dedent tokens, so the parser never
// looks at spaces. It stops at the first error and returns one message naming the position
// of the cursor: "lexer error at {line}:{col}: {message}".
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "token.hpp"

namespace tarn {

class Lexer {
  public:
    // `text` must be valid UTF-8.
    explicit Lexer(std::string_view text);

    // All tokens up to and including the first Eof, or the first error.
    std::expected<std::vector<Token>, std::string> tokenize();

    std::expected<Token, std::string> next_token();

  private:
    bool at_end() const;
    char32_t peek() const;
    void advance();
    // Consumes one line end (CR LF, CR or LF) and starts a new line.
    void consume_newline();
    void skip_to_line_end();
    std::string err(std::string_view message) const;
    Token make(TokenKind kind, std::uint64_t line, std::uint64_t col) const;
    Token pop_pending();

    std::expected<void, std::string> skip_blank_and_comment_lines();
    std::expected<void, std::string> measure_indentation();
    Token end_of_input();
    std::expected<Token, std::string> scan_token();
    std::expected<std::string, std::string> scan_string();
    std::expected<std::int64_t, std::string> scan_integer();

    std::vector<char32_t> input_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t col_ = 1;
    std::vector<std::uint64_t> indent_stack_{0};
    std::deque<Token> pending_;
    bool at_line_start_ = true;
};

}  // namespace tarn
