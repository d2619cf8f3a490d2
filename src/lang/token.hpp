// Tokens of the Tarn language.
//
// A token is a kind (one of 29 tags, three of which carry a payload) and the 1-based line and
// column where it starts; columns count Unicode scalar values. The kind has two text forms
// used in messages: the debug form is the tag's name ("Colon"), the display form adds the
// payload ("ident(home)", "string(x)", "int(3)").
//
// A token's text is a view into the program text it was read from, so making a token copies
// nothing; the text must outlive the token. A string literal's view holds its content as
// written, escapes unresolved; `string_value` gives the string it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

enum class TokenTag : std::uint8_t {
    Probe,
    Main,
    Get,
    Expect,
    Run,
    Print,
    Exit,
    On,
    Fail,
    Status,
    Body,
    Contains,
    Reason,
    Pack,
    Unpack,
    Same,
    Gate,
    Parse,
    Refuse,
    Compile,
    Write,
    Ident,
    StringLit,
    Int,
    Colon,
    Newline,
    Indent,
    Dedent,
    Eof,
};

inline constexpr int token_tag_count = 29;

// The tag's name, exactly as written in the enum.
std::string_view tag_name(TokenTag tag);

// The keyword tag of a lower-case word, or Ident when the word is not one of the 21 keywords.
TokenTag keyword_tag(std::string_view word);

struct TokenKind {
    TokenTag tag = TokenTag::Eof;
    std::string_view text;   // payload of Ident and StringLit (see escaped)
    std::int64_t value = 0;  // payload of Int
    bool escaped = false;    // a StringLit whose text holds backslash escapes, unresolved

    TokenKind() = default;
    TokenKind(TokenTag t) : tag(t) {}  // NOLINT: a bare tag is a kind without payload

    static TokenKind ident(std::string_view text) { return with_text(TokenTag::Ident, text); }
    // A string literal whose value is `text` itself.
    static TokenKind string_lit(std::string_view text) {
        return with_text(TokenTag::StringLit, text);
    }
    // A string literal as written between its quotes, backslash escapes included.
    static TokenKind string_lit_escaped(std::string_view written) {
        TokenKind kind = with_text(TokenTag::StringLit, written);
        kind.escaped = true;
        return kind;
    }
    static TokenKind integer(std::int64_t value) {
        TokenKind kind{TokenTag::Int};
        kind.value = value;
        return kind;
    }

    // The string a StringLit stands for, escapes resolved; the text of any other kind.
    std::string string_value() const;

    // Same tag and, for the valued tags, the same payload.
    bool operator==(const TokenKind& other) const;

    std::string debug() const;    // "Ident", "Colon", ...
    std::string display() const;  // "ident(x)", "string(x)", "int(3)", else the debug form

  private:
    static TokenKind with_text(TokenTag t, std::string_view text) {
        TokenKind kind{t};
        kind.text = text;
        return kind;
    }
};

// Writes the string that a literal's escaped content stands for to `out` (at most
// `written.size()` bytes: every escape is two bytes that stand for one); the length written.
// `written` holds only the escapes the lexer accepts.
std::size_t resolve_escapes(std::string_view written, char* out);

struct Token {
    TokenKind kind;
    std::uint64_t line = 1;
    std::uint64_t col = 1;
};

}  // namespace tarn
