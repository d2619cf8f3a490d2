// The Tarn lexer: program text to a flat list of tokens.
//
// The language is line-oriented and indentation-sensitive. The lexer turns line ends into
// Newline tokens and changes of indentation into Indent/Dedent tokens, so the parser never
// looks at spaces. It stops at the first error and returns one message naming the position
// of the cursor: "lexer error at {line}:{col}: {message}".
//
// The text is scanned in place as UTF-8 (no decoded copy): positions are byte offsets, and
// columns count characters, so a run of bytes adds the number of characters it holds. Line
// ends, quotes, backslashes and every character that starts a token are ASCII, and no byte of
// a multi-byte character is ASCII, so the scanner may look at single bytes everywhere except
// where it must know the character (blanks, and the one it reports).
//
// Tokens view the text (see token.hpp): it must outlive them, and so must the lexer when it
// had to repair the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lang/token.hpp"

namespace tarn {

class Lexer {
  public:
    // Text that is not valid UTF-8 is read as if each invalid sequence were U+FFFD.
    explicit Lexer(std::string_view text);
    // `input_` may view `repaired_`, so a lexer stays where it was made.
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // All tokens up to and including the first Eof, or the first error. Not on a temporary
    // lexer: the tokens may view its repaired copy of the text.
    std::expected<std::vector<Token>, std::string> tokenize() &;

    std::expected<Token, std::string> next_token();

    // The text being read (the repaired copy when the input was not valid UTF-8), and the byte
    // offset in it where the next token's scan begins.
    std::string_view text() const { return input_; }
    std::size_t offset() const { return pos_; }

  private:
    bool at_end() const { return pos_ >= input_.size(); }
    unsigned char byte() const { return static_cast<unsigned char>(input_[pos_]); }
    char32_t peek() const;
    // Steps over the current character.
    void advance();
    // Steps over the bytes up to `end`, which holds whole characters.
    void advance_to(std::size_t end);
    // Consumes one line end (CR LF, CR or LF) and starts a new line.
    void consume_newline();
    void skip_to_line_end();
    std::string err(std::string_view message) const;
    Token pop_pending();

    std::expected<void, std::string> skip_blank_and_comment_lines();
    std::expected<void, std::string> measure_indentation();
    Token end_of_input();
    std::expected<Token, std::string> scan_token();
    std::string_view scan_word();
    std::expected<TokenKind, std::string> scan_string();
    std::expected<std::int64_t, std::string> scan_integer();

    std::string repaired_;
    std::string_view input_;
    std::size_t pos_ = 0;  // byte offset of the next character
    std::uint64_t line_ = 1;
    std::uint64_t col_ = 1;
    std::vector<std::uint64_t> indent_stack_{0};
    std::deque<Token> pending_;
    bool at_line_start_ = true;
};

}  // namespace tarn
