#include "lang/lexer.hpp"

#include <fmt/format.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <utility>

#include "base/text.hpp"

namespace tarn {

namespace {

bool is_line_end(char32_t c) { return c == U'\n' || c == U'\r'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_word_char(char32_t c) { return is_lower(c) || is_digit(c) || c == U'_'; }

// In-line blanks: White_Space other than the two line-end characters. Spaces and tabs are
// by far the most common, so they are answered before the full table.
bool is_blank(char32_t c) {
    if (c == U' ' || c == U'\t') return true;
    return !is_line_end(c) && is_unicode_space(c);
}

// Bytes that end a run of plain string content.
bool ends_string_run(char b) { return b == '"' || b == '\\' || b == '\n' || b == '\r'; }

bool starts_char(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

// The end of the run of plain string content that starts at `from`, and the number of
// characters in it (every byte but a continuation byte starts one). Strings are most of a
// program's bytes, so the run is searched sixteen bytes at a time where the CPU allows.
std::pair<std::size_t, std::uint64_t> string_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    std::uint64_t chars = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i below_lead = _mm_set1_epi8(-64);  // continuation bytes 0x80-0xBF, as signed
    for (; end + 16 <= text.size(); end += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end));
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        const auto leads =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, below_lead))) & 0xFFFFu;
        if (stops != 0) {
            const unsigned before = (stops & -stops) - 1;  // the bytes before the first stop
            return {end + std::countr_zero(stops), chars + std::popcount(leads & before)};
        }
        // All ASCII is the common case, and without a popcount instruction in the baseline
        // the count is a library call.
        chars += leads == 0xFFFFu ? 16 : std::popcount(leads);
    }
#endif
    for (; end < text.size() && !ends_string_run(text[end]); ++end) chars += starts_char(text[end]);
    return {end, chars};
}

}  // namespace

Lexer::Lexer(std::string_view text) : input_(text) {
    if (!is_valid_utf8(text)) {
        repaired_ = utf8_lossy(text);
        input_ = repaired_;
    }
}

std::expected<std::vector<Token>, std::string> Lexer::tokenize() & {
    std::vector<Token> tokens;
    while (true) {
        auto token = next_token();
        if (!token) return std::unexpected(std::move(token.error()));
        bool eof = token->kind.tag == TokenTag::Eof;
        tokens.push_back(std::move(*token));
        if (eof) return tokens;
    }
}

char32_t Lexer::peek() const { return byte() < 0x80 ? byte() : utf8_char_at(input_, pos_).c; }

void Lexer::advance() {
    pos_ += byte() < 0x80 ? 1 : utf8_char_at(input_, pos_).len;
    ++col_;
}

void Lexer::advance_to(std::size_t end) {
    col_ += count_chars(input_.substr(pos_, end - pos_));
    pos_ = end;
}

void Lexer::consume_newline() {
    if (byte() == '\r' && pos_ + 1 < input_.size() && input_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    col_ = 1;
    at_line_start_ = true;
}

std::string Lexer::err(std::string_view message) const {
    return fmt::format("lexer error at {}:{}: {}", line_, col_, message);
}

Token Lexer::pop_pending() {
    Token token = std::move(pending_.front());
    pending_.pop_front();
    return token;
}

void Lexer::skip_to_line_end() {
    std::size_t end = pos_;
    while (end < input_.size() && input_[end] != '\n' && input_[end] != '\r') ++end;
    advance_to(end);
}

std::expected<void, std::string> Lexer::skip_blank_and_comment_lines() {
    while (!at_end()) {
        char32_t c = peek();
        if (c == U'\t') return std::unexpected(err("tabs not allowed for indentation; use spaces"));
        if (is_line_end(c)) {
            consume_newline();
        } else if (c == U'#') {
            skip_to_line_end();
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
    while (!at_end() && byte() == ' ') {
        advance();
        ++width;
    }
    if (!at_end() && byte() == '\t') {
        return std::unexpected(err("tabs not allowed for indentation; use spaces"));
    }
    if (width > indent_stack_.back()) {
        indent_stack_.push_back(width);
        pending_.push_back(Token{TokenTag::Indent, line_, width + 1});
    } else if (width < indent_stack_.back()) {
        while (indent_stack_.back() > width) {
            indent_stack_.pop_back();
            pending_.push_back(Token{TokenTag::Dedent, line_, width + 1});
        }
        if (indent_stack_.back() != width) {
            return std::unexpected(
                err(fmt::format("inconsistent indentation: expected {} spaces", width)));
        }
    }
    return {};
}

Token Lexer::end_of_input() {
    while (indent_stack_.size() > 1) {
        indent_stack_.pop_back();
        pending_.push_back(Token{TokenTag::Dedent, line_, col_});
    }
    if (!pending_.empty()) return pop_pending();
    return Token{TokenTag::Eof, line_, col_};
}

std::expected<Token, std::string> Lexer::next_token() {
    while (true) {
        if (!pending_.empty()) return pop_pending();
        if (at_line_start_) {
            if (auto ok = skip_blank_and_comment_lines(); !ok) return std::unexpected(ok.error());
            if (auto ok = measure_indentation(); !ok) return std::unexpected(ok.error());
            at_line_start_ = false;
            if (!at_end() && !pending_.empty()) return pop_pending();
        }
        if (at_end()) return end_of_input();
        if (byte() != '#') return scan_token();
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
        consume_newline();
        return Token{TokenTag::Newline, line, col};
    }
    if (c == U'"') {
        auto kind = scan_string();
        if (!kind) return std::unexpected(std::move(kind.error()));
        return Token{*kind, line, col};
    }
    if (c == U':') {
        advance();
        return Token{TokenTag::Colon, line, col};
    }
    if (is_digit(c)) {
        auto value = scan_integer();
        if (!value) return std::unexpected(std::move(value.error()));
        return Token{TokenKind::integer(*value), line, col};
    }
    if (is_lower(c)) {
        std::string_view word = scan_word();
        TokenTag tag = keyword_tag(word);
        if (tag == TokenTag::Ident) return Token{TokenKind::ident(word), line, col};
        return Token{tag, line, col};
    }
    return std::unexpected(err("unexpected character " + debug_quote_char(c)));
}

std::string_view Lexer::scan_word() {
    std::size_t start = pos_;
    while (!at_end() && is_word_char(byte())) ++pos_;
    col_ += pos_ - start;  // word characters are ASCII
    return input_.substr(start, pos_ - start);
}

// The literal's content is handed out as written; escapes are checked here and resolved by
// whoever keeps the string (see TokenKind::string_value).
std::expected<TokenKind, std::string> Lexer::scan_string() {
    advance();  // the opening quote
    const std::size_t start = pos_;
    bool escaped = false;
    while (true) {
        // Plain content, non-ASCII and tabs included, is passed a run at a time.
        auto [end, chars] = string_run(input_, pos_);
        pos_ = end;
        col_ += chars;

        if (at_end() || is_line_end(byte())) return std::unexpected(err("unterminated string"));
        if (byte() == '"') {
            std::string_view written = input_.substr(start, pos_ - start);
            advance();
            return escaped ? TokenKind::string_lit_escaped(written)
                           : TokenKind::string_lit(written);
        }
        advance();  // the backslash
        if (at_end()) return std::unexpected(err("unterminated string"));
        char32_t c = peek();
        if (c != U'"' && c != U'\\' && c != U'n') {
            std::string shown;
            append_utf8(shown, c);
            return std::unexpected(err("invalid escape \\" + shown));
        }
        escaped = true;
        advance();
    }
}

std::expected<std::int64_t, std::string> Lexer::scan_integer() {
    std::int64_t value = 0;
    while (!at_end() && is_digit(byte())) {
        std::int64_t digit = byte() - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, digit, &value)) {
            return std::unexpected(err("integer overflow"));
        }
        advance();
    }
    return value;
}

}  // namespace tarn
