/*
 * Pins down the contract of token kinds: how they print, when two are equal, and which words map
 * to keyword tags. Each table-driven test walks its cases in a loop, with a trace naming the
 * failing one. Payloads are built through the factory functions and tags without payload through
 * the constructor, so both routes are covered.
 */
#include "lang/token.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

TEST(Token, DebugFormsInVariantOrder) {
    // The order is the variant's number; the names appear in parser messages.
    const char* names[token_tag_count] = {
        "Probe", "Main",    "Get",    "Expect",   "Run",    "Print", "Exit",      "On",
        "Fail",  "Status",  "Body",   "Contains", "Reason", "Pack",  "Unpack",    "Same",
        "Gate",  "Parse",   "Refuse", "Compile",  "Write",  "Ident", "StringLit", "Int",
        "Colon", "Newline", "Indent", "Dedent",   "Eof",
    };
    // The loop index is cast straight to a tag, so inserting or moving a tag means moving its name
    // too: index 4 must give "Run", index 21 "Ident".
    for (int i = 0; i < token_tag_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TokenKind(static_cast<TokenTag>(i)).debug(), names[i]);
    }
}

TEST(Token, DisplayFormsShowThePayload) {
    const std::pair<TokenKind, std::string> cases[] = {
        {TokenKind::ident("home"), "ident(home)"},
        {TokenKind::string_lit("a \"b\"\n"), "string(a \"b\"\n)"},  // shown raw, not escaped
        {TokenKind::string_lit(""), "string()"},
        {TokenKind::string_lit_escaped("a \\\"b\\\"\\n\\\\"), "string(a \"b\"\n\\)"},
        {TokenKind::integer(0), "int(0)"},
        {TokenKind::integer(9223372036854775807), "int(9223372036854775807)"},
        {TokenKind(TokenTag::Colon), "Colon"},
        {TokenKind(TokenTag::Eof), "Eof"},
    };
    for (const auto& [kind, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(kind.display(), shown);
    }
    // Unlike display(), debug() leaves the payload out.
    EXPECT_EQ(TokenKind::ident("home").debug(), "Ident");
    EXPECT_EQ(TokenKind::integer(3).debug(), "Int");
}

TEST(Token, KindsCompareTheirPayloads) {
    EXPECT_EQ(TokenKind::ident("a"), TokenKind::ident("a"));
    EXPECT_NE(TokenKind::ident("a"), TokenKind::ident("b"));
    EXPECT_NE(TokenKind::ident("a"), TokenKind::string_lit("a"));
    EXPECT_EQ(TokenKind::integer(1), TokenKind::integer(1));
    EXPECT_NE(TokenKind::integer(1), TokenKind::integer(2));
    // A literal as written compares by the string it stands for.
    EXPECT_EQ(TokenKind::string_lit_escaped("a\\nb"), TokenKind::string_lit("a\nb"));
    EXPECT_EQ(TokenKind::string_lit("a\\b"), TokenKind::string_lit_escaped("a\\\\b"));
    // Here string_lit keeps four characters (a, backslash, n, b), while the escaped form stands
    // for three (a, newline, b).
    EXPECT_NE(TokenKind::string_lit("a\\nb"), TokenKind::string_lit_escaped("a\\nb"));
    EXPECT_NE(TokenKind::string_lit_escaped("a"), TokenKind::ident("a"));
    EXPECT_EQ(TokenKind(TokenTag::Run), TokenKind(TokenTag::Run));
    EXPECT_NE(TokenKind(TokenTag::Run), TokenKind(TokenTag::Exit));
}

TEST(Token, KeywordsAreWholeLowerCaseWords) {
    // The explicit length 3 keeps the leading NUL; without it the string would be empty and repeat
    // the case before it. Near misses, other casing and tag names without a keyword all fall back
    // to Ident.
    const std::pair<std::string, TokenTag> cases[] = {
        {"probe", TokenTag::Probe}, {"contains", TokenTag::Contains},
        {"write", TokenTag::Write}, {"on", TokenTag::On},
        {"o", TokenTag::Ident},     {"onn", TokenTag::Ident},
        {"Probe", TokenTag::Ident}, {"containss", TokenTag::Ident},
        {"", TokenTag::Ident},      {std::string("\0on", 3), TokenTag::Ident},
        {"ident", TokenTag::Ident}, {"eof", TokenTag::Ident},
    };
    for (const auto& [word, tag] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(keyword_tag(word), tag);
    }
}

}  // namespace
}  // namespace tarn
