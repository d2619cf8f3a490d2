/*
 * Maps tags to names and words to keyword tags, and compares and prints tokens. Two tables indexed
 * by a tag's numeric value carry the mapping, so their order must follow the enum's. For tags
 * without a payload, display falls back on debug, which gives the bare name.
 */
#include "token.hpp"

#include <array>

#include <fmt/format.h>

namespace tarn {

namespace {

// Too few names here still compile and leave the last tags with empty ones; too many do not
// compile.
constexpr std::array<std::string_view, token_tag_count> tag_names = {
    "Probe",  "Main",   "Get",     "Expect", "Run",    "Print",     "Exit",  "On",
    "Fail",   "Status", "Body",    "Contains", "Reason", "Pack",    "Unpack", "Same",
    "Gate",   "Parse",  "Refuse",  "Compile", "Write",  "Ident",    "StringLit", "Int",
    "Colon",  "Newline", "Indent", "Dedent", "Eof",
};

// The 21 keywords, in tag order (Probe .. Write).
constexpr std::array<std::string_view, 21> keywords = {
    "probe", "main",   "get",  "expect", "run",  "print", "exit",   "on",      "fail", "status",
    "body",  "contains", "reason", "pack", "unpack", "same", "gate", "parse", "refuse", "compile",
    "write",
};

}  // namespace

std::string_view tag_name(TokenTag tag) { return tag_names[static_cast<std::size_t>(tag)]; }

TokenTag keyword_tag(std::string_view word) {
    // The index found is the tag: "get" sits at 2 and gives Get, while "Get" matches nothing and
    // gives Ident.
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (keywords[i] == word) return static_cast<TokenTag>(i);
    }
    return TokenTag::Ident;
}

bool TokenKind::operator==(const TokenKind& other) const {
    if (tag != other.tag) return false;
    // Other tags compare by tag alone, whatever their text or value holds.
    switch (tag) {
        case TokenTag::Ident:
        case TokenTag::StringLit: return text == other.text;
        case TokenTag::Int: return value == other.value;
        default: return true;
    }
}

std::string TokenKind::debug() const { return std::string(tag_name(tag)); }

std::string TokenKind::display() const {
    switch (tag) {
        case TokenTag::Ident: return fmt::format("ident({})", text);
        case TokenTag::StringLit: return fmt::format("string({})", text);
        case TokenTag::Int: return fmt::format("int({})", value);
        default: return debug();
    }
}

}  // namespace tarn
