// Tokens of the Tarn language.
//
// A token is a kind (one of 29 tags, three of which carry a payload) and the 1-based line and
// column where it starts; columns count Unicode scalar values. The kind has two text forms
// used in messages: the debug form is the tag's name ("Colon"), the display form adds the
// payload ("ident(home)", "string(x)", "int(3)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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
    std::string text;        // payload of Ident and StringLit
    std::int64_t value = 0;  // payload of Int

    TokenKind() = default;
    TokenKind(TokenTag t) : tag(t) {}  // NOLINT: a bare tag is a kind without payload

    static TokenKind ident(std::string text) { return with_text(TokenTag::Ident, std::move(text)); }
    static TokenKind string_lit(std::string text) {
        return with_text(TokenTag::StringLit, std::move(text));
    }
    static TokenKind integer(std::int64_t value) {
        TokenKind kind{TokenTag::Int};
        kind.value = value;
        return kind;
    }

    // Same tag and, for the valued tags, the same payload.
    bool operator==(const TokenKind& other) const;

    std::string debug() const;    // "Ident", "Colon", ...
    std::string display() const;  // "ident(x)", "string(x)", "int(3)", else the debug form

  private:
    static TokenKind with_text(TokenTag t, std::string text) {
        TokenKind kind{t};
        kind.text = std::move(text);
        return kind;
    }
};

struct Token {
    TokenKind kind;
    std::uint64_t line = 1;
    std::uint64_t col = 1;
};

}  // namespace tarn
