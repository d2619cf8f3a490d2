/*
 * Decodes program text into code points and produces tokens one at a time, with tokenize
 * collecting them up to Eof. At each line start, next_token settles the indentation before any
 * token of that line is scanned. One change of indentation can yield several tokens, so they queue
 * in pending_, which is drained before the cursor moves on. The indentation stack holds the widths
 * of the open blocks above a permanent 0. Errors take their position from the cursor, so where a
 * scan stops decides what is reported.
 */
#include "lexer.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tarn {

namespace {

bool is_line_end(char32_t c) { return c == U'\n' || c == U'\r'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_word_char(char32_t c) { return is_lower(c) || is_digit(c) || c == U'_'; }

// In-line blanks: White_Space other than the two line-end characters.
bool is_blank(char32_t c) { return !is_line_end(c) && is_unicode_space(c); }

std::string narrow(std::u32string_view word) {
    std::string out;
    out.reserve(word.size());
    for (char32_t c : word) append_utf8(out, c);
    return out;
}

}  // namespace

// With one array element per code point, pos_ and col_ advance in step, and a multi-byte character
// counts as one column.
Lexer::Lexer(std::string_view text) : input_(decode_utf8(text)) {}

std::expected<std::vector<Token>, std::string> Lexer::tokenize() {
    std::vector<Token> tokens;
    while (true) {
        auto token = next_token();
        // Tokens collected before an error are dropped, so a caller gets either a list ending in
        // Eof or a message.
        if (!token) return std::unexpected(std::move(token.error()));
        bool eof = token->kind.tag == TokenTag::Eof;
        tokens.push_back(std::move(*token));
        if (eof) return tokens;
    }
}

bool Lexer::at_end() const { return pos_ >= input_.size(); }

// Reads without a bounds check, so callers test at_end first.
char32_t Lexer::peek() const { return input_[pos_]; }

void Lexer::advance() {
    ++pos_;
    ++col_;
}

// CR LF is taken as one line end; otherwise line_ would count it twice. Setting at_line_start_ is
// what makes next_token measure the next line's indentation.
void Lexer::consume_newline() {
    if (input_[pos_] == U'\r') {
        ++pos_;
        if (!at_end() && input_[pos_] == U'\n') ++pos_;
    } else {
        ++pos_;
    }
    ++line_;
    col_ = 1;
    at_line_start_ = true;
}

std::string Lexer::err(std::string_view message) const {
    return fmt::format("lexer error at {}:{}: {}", line_, col_, message);
}

Token Lexer::make(TokenKind kind, std::uint64_t line, std::uint64_t col) const {
    return Token{std::move(kind), line, col};
}

Token Lexer::pop_pending() {
    Token token = std::move(pending_.front());
    pending_.pop_front();
    return token;
}

void Lexer::skip_to_line_end() {
    while (!at_end() && !is_line_end(peek())) advance();
}

std::expected<void, std::string> Lexer::skip_blank_and_comment_lines() {
    while (!at_end()) {
        char32_t c = peek();
        if (c == U'\t') return std::unexpected(err("tabs not allowed for indentation; use spaces"));
        if (is_line_end(c)) {
            consume_newline();
        } else if (c == U'#') {
            skip_to_line_end();
            // A comment that ends the text without a line end still counts as a finished line, so
            // the closing Dedents and Eof are placed at column 1 of the line after it.
            if (at_end()) {
                ++line_;
                col_ = 1;
                return {};
            }
            consume_newline();
        } else {
            return {};
        }
    }
    return {};
}

std::expected<void, std::string> Lexer::measure_indentation() {
    std::uint64_t width = 0;
    while (!at_end() && peek() == U' ') {
        advance();
        ++width;
    }
    if (!at_end() && peek() == U'\t') {
        return std::unexpected(err("tabs not allowed for indentation; use spaces"));
    }
    // Any increase opens exactly one block, whether by one space or eight.
    if (width > indent_stack_.back()) {
        indent_stack_.push_back(width);
        pending_.push_back(make(TokenKind(TokenTag::Indent), line_, width + 1));
    } else if (width < indent_stack_.back()) {
        // Closes one block per stack entry wider than this line: with 0, 2, 4 open, width 0 yields
        // two Dedents. Width 3 pops the 4, finds 2 and fails, since a line must return to a width
        // that is still open. The bottom 0 ends the loop at the latest.
        while (indent_stack_.back() > width) {
            indent_stack_.pop_back();
            pending_.push_back(make(TokenKind(TokenTag::Dedent), line_, width + 1));
        }
        if (indent_stack_.back() != width) {
            return std::unexpected(
                err(fmt::format("inconsistent indentation: expected {} spaces", width)));
        }
    }
    return {};
}

Token Lexer::end_of_input() {
    // Blocks still open at the end are closed here, behind anything already pending, so Indents
    // and Dedents balance before Eof. Once the stack is down to its 0 and the queue is empty,
    // every further call returns Eof again.
    while (indent_stack_.size() > 1) {
        indent_stack_.pop_back();
        pending_.push_back(make(TokenKind(TokenTag::Dedent), line_, col_));
    }
    if (!pending_.empty()) return pop_pending();
    return make(TokenKind(TokenTag::Eof), line_, col_);
}

std::expected<Token, std::string> Lexer::next_token() {
    while (true) {
        if (!pending_.empty()) return pop_pending();
        if (at_line_start_) {
            if (auto ok = skip_blank_and_comment_lines(); !ok) return std::unexpected(ok.error());
            if (auto ok = measure_indentation(); !ok) return std::unexpected(ok.error());
            at_line_start_ = false;
            // At the end of the text the pending tokens are left for end_of_input, which adds the
            // remaining Dedents before handing out the first.
            if (!at_end() && !pending_.empty()) return pop_pending();
        }
        if (at_end()) return end_of_input();
        if (peek() != U'#') return scan_token();
        // A comment after a token: its line end yields no Newline.
        skip_to_line_end();
        if (!at_end()) consume_newline();
    }
}

std::expected<Token, std::string> Lexer::scan_token() {
    const std::uint64_t line = line_, col = col_;
    while (!at_end() && is_blank(peek())) advance();
    if (at_end()) return std::unexpected(err("unexpected end of input"));

    char32_t c = peek();
    if (is_line_end(c)) {
        // This changes line_ and col_, so the Newline uses the position saved on entry.
        consume_newline();
        return make(TokenKind(TokenTag::Newline), line, col);
    }
    if (c == U'"') {
        auto text = scan_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return make(TokenKind::string_lit(std::move(*text)), line, col);
    }
    if (c == U':') {
        advance();
        return make(TokenKind(TokenTag::Colon), line, col);
    }
    if (is_digit(c)) {
        auto value = scan_integer();
        if (!value) return std::unexpected(std::move(value.error()));
        return make(TokenKind::integer(*value), line, col);
    }
    // A word starts with a lower-case letter and may go on with digits and underscores, so "v2" is
    // one word while "2x" is read as the integer 2 and then the word x.
    if (is_lower(c)) {
        std::size_t start = pos_;
        while (!at_end() && is_word_char(peek())) advance();
        std::string word = narrow(std::u32string_view(input_.data() + start, pos_ - start));
        TokenTag tag = keyword_tag(word);
        if (tag == TokenTag::Ident) return make(TokenKind::ident(std::move(word)), line, col);
        return make(TokenKind(tag), line, col);
    }
    return std::unexpected(err("unexpected character " + debug_quote_char(c)));
}

// Entered with the cursor on the opening quote. A string cannot span lines: a raw line end fails
// as unterminated, and a line feed in the value has to be written as \n.
std::expected<std::string, std::string> Lexer::scan_string() {
    advance();  // the opening quote
    std::string text;
    while (true) {
        if (at_end() || is_line_end(peek())) return std::unexpected(err("unterminated string"));
        char32_t c = peek();
        if (c == U'"') {
            advance();
            return text;
        }
        if (c == U'\\') {
            advance();
            if (at_end()) return std::unexpected(err("unterminated string"));
            // The cursor is past the backslash here, so an invalid escape is reported at the
            // character that follows it.
            char32_t escaped = peek();
            if (escaped == U'"' || escaped == U'\\') {
                text += static_cast<char>(escaped);
            } else if (escaped == U'n') {
                text += '\n';
            } else {
                std::string shown;
                append_utf8(shown, escaped);
                return std::unexpected(err("invalid escape \\" + shown));
            }
            advance();
            continue;
        }
        append_utf8(text, c);
        advance();
    }
}

std::expected<std::int64_t, std::string> Lexer::scan_integer() {
    std::int64_t value = 0;
    while (!at_end() && is_digit(peek())) {
        std::int64_t digit = peek() - U'0';
        // Checked before each digit is accepted: 9223372036854775807 passes, while a final 8
        // overflows in the addition. The cursor has not advanced yet, so the error points at the
        // digit that did not fit.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, digit, &value)) {
            return std::unexpected(err("integer overflow"));
        }
        advance();
    }
    return value;
}

}  // namespace tarn
