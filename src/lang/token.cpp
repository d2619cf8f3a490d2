/*
 * Names token tags, recognises keywords and turns literals as written into the strings they stand
 * for. Both word tables follow the enum's order, because a tag is used as an index into one and an
 * index is cast to a tag from the other. Literals stay unresolved views until equality or display
 * needs their value, which then goes through resolve_escapes.
 */
#include "lang/token.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarn {

namespace {

constexpr std::array<std::string_view, token_tag_count> tag_names = {
    "Probe", "Main",    "Get",    "Expect",   "Run",    "Print", "Exit",      "On",
    "Fail",  "Status",  "Body",   "Contains", "Reason", "Pack",  "Unpack",    "Same",
    "Gate",  "Parse",   "Refuse", "Compile",  "Write",  "Ident", "StringLit", "Int",
    "Colon", "Newline", "Indent", "Dedent",   "Eof",
};

// The 21 keywords, in tag order (Probe .. Write).
constexpr std::array<std::string_view, 21> keywords = {
    "probe",  "main", "get",    "expect", "run",      "print",   "exit",
    "on",     "fail", "status", "body",   "contains", "reason",  "pack",
    "unpack", "same", "gate",   "parse",  "refuse",   "compile", "write",
};

// No keyword is longer than eight bytes, so a word up to that length compares as one number:
// the lexer looks up every word it reads, and this keeps the lookup to a few integer compares.
constexpr std::size_t max_keyword_len = 8;

// The first byte ends up highest, so "on" packs to 0x6F6E. The cast matters where char is signed:
// a byte above 0x7F would be sign-extended and overwrite the bytes already packed.
constexpr std::uint64_t packed(std::string_view word) {
    std::uint64_t value = 0;
    for (char c : word) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

constexpr auto packed_keywords = [] {
    std::array<std::uint64_t, keywords.size()> out{};
    for (std::size_t i = 0; i < keywords.size(); ++i) out[i] = packed(keywords[i]);
    return out;
}();

// A ninth byte would push the first out of the 64-bit value, and different words could then
// compare equal.
static_assert(std::ranges::all_of(keywords, [](auto k) { return k.size() <= max_keyword_len; }));

}  // namespace

std::string_view tag_name(TokenTag tag) { return tag_names[static_cast<std::size_t>(tag)]; }

TokenTag keyword_tag(std::string_view word) {
    if (word.size() > max_keyword_len) return TokenTag::Ident;
    // Packing tells apart words of one length; the length check covers leading NUL bytes.
    const std::uint64_t value = packed(word);
    // The index doubles as the tag, so "main" at index 1 gives TokenTag::Main.
    for (std::size_t i = 0; i < packed_keywords.size(); ++i) {
        if (packed_keywords[i] == value && keywords[i].size() == word.size()) {
            return static_cast<TokenTag>(i);
        }
    }
    return TokenTag::Ident;
}

// A backslash is consumed together with the byte after it, so two backslashes followed by n give
// one backslash and an n, not a line feed. A lone backslash at the end is copied as it is.
std::size_t resolve_escapes(std::string_view written, char* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        char c = written[i];
        if (c == '\\' && i + 1 < written.size()) {
            c = written[++i];
            if (c == 'n') c = '\n';
        }
        out[n++] = c;
    }
    return n;
}

std::string TokenKind::string_value() const {
    if (!escaped) return std::string(text);
    // The written length is the upper bound, so the buffer is sized to it and then cut to what was
    // resolved.
    std::string value(text.size(), '\0');
    value.resize(resolve_escapes(text, value.data()));
    return value;
}

bool TokenKind::operator==(const TokenKind& other) const {
    if (tag != other.tag) return false;
    switch (tag) {
        case TokenTag::Ident:
            return text == other.text;
        case TokenTag::StringLit:
            // Only unescaped pairs can compare as written; otherwise equal values with different
            // spellings would differ.
            if (!escaped && !other.escaped) return text == other.text;
            return string_value() == other.string_value();
        case TokenTag::Int:
            return value == other.value;
        default:
            return true;
    }
}

std::string TokenKind::debug() const { return std::string(tag_name(tag)); }

std::string TokenKind::display() const {
    switch (tag) {
        case TokenTag::Ident:
            return fmt::format("ident({})", text);
        case TokenTag::StringLit:
            return fmt::format("string({})", string_value());
        case TokenTag::Int:
            return fmt::format("int({})", value);
        default:
            return debug();
    }
}

}  // namespace tarn
