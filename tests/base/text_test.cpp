/*
 * Covers the text helpers that work on Unicode characters held in UTF-8 strings: quoting for
 * display, validation and repair, decoding, white space, lower case and line splitting. Offsets
 * and lengths are in bytes, while quoting, trimming and case rules apply to whole characters, so
 * many cases use characters of two to four bytes. Malformed input is an ordinary case here: it is
 * reported, or replaced by U+FFFD, without stopping the work on the bytes after it. Validation in
 * pieces is held to the same answer as validation of the whole text.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

struct QuoteCase {
    char32_t c;
    std::string quoted;
};

TEST(Text, DebugQuoteOfACharacter) {
    const QuoteCase cases[] = {
        {U'a', "'a'"},
        {U'Z', "'Z'"},
        {U' ', "' '"},
        {U'~', "'~'"},
        {U'\'', "'\\''"},
        {U'"', "'\"'"},  // a double quote needs no escape between single quotes
        {U'\\', "'\\\\'"},
        {U'\t', "'\\t'"},
        {U'\r', "'\\r'"},
        {U'\n', "'\\n'"},
        {U'\0', "'\\0'"},
        {0x01, "'\\u{1}'"},
        {0x1B, "'\\u{1b}'"},
        {0x1F, "'\\u{1f}'"},
        {0x7F, "'\\u{7f}'"},
        {0x0B, "'\\u{b}'"},   // vertical tab has no short escape
        {0x85, "'\\u{85}'"},  // C1 control
        {0xA0, "'\\u{a0}'"},  // no-break space: a separator
        {0xA1, "'¡'"},
        {0xAD, "'\\u{ad}'"},  // soft hyphen: format
        {0xE9, "'é'"},
        {0x0301, "'\\u{301}'"},   // combining acute accent: grapheme-extending
        {0x0378, "'\\u{378}'"},   // unassigned
        {0x0600, "'\\u{600}'"},   // Arabic number sign: format
        {0x200B, "'\\u{200b}'"},  // zero-width space: format
        {0x200D, "'\\u{200d}'"},  // zero-width joiner
        {0x2028, "'\\u{2028}'"},  // line separator
        {0x2029, "'\\u{2029}'"},  // paragraph separator
        {0x3000, "'\\u{3000}'"},  // ideographic space
        {0x2192, "'→'"},
        {0x00B7, "'·'"},
        {0xE000, "'\\u{e000}'"},  // private use
        {0xF8FF, "'\\u{f8ff}'"},  // private use
        {0xFEFF, "'\\u{feff}'"},  // byte order mark: format
        {0xFFFD, "'\uFFFD'"},
        {0x1F600, "'😀'"},
        {0x1F3FB, "'\U0001F3FB'"},    // skin tone modifier: printable on its own
        {0xE0001, "'\\u{e0001}'"},    // language tag: format
        {0x10FFFF, "'\\u{10ffff}'"},  // noncharacter, unassigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(debug_quote_char(c.c), c.quoted);
    }
}

// The expected text includes the surrounding double quotes, so an empty input still gives two
// characters.
struct TextCase {
    std::string text;
    std::string quoted;
};

// The character rules carry over except for the quotes: here the double quote is escaped and the
// single quote is not. The NUL case passes the length 4 explicitly, because a string built from
// the bare literal would end at the NUL and lose it.
TEST(Text, DebugQuoteOfAText) {
    const TextCase cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b", "\"a\\\"b\""},
        {"it's", "\"it's\""},  // a single quote needs no escape between double quotes
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there\r\n", "\"tab\\there\\r\\n\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"e\u0301", "\"e\\u{301}\""},  // escaped after its base character too
        {"\u0301e", "\"\\u{301}e\""},
        {"Grüße · 😀", "\"Grüße · 😀\""},
        {"a\u00a0b\u200bc", "\"a\\u{a0}b\\u{200b}c\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(debug_quote_text(c.text), c.quoted);
    }
}

// An empty error means that the bytes are valid, and then the repaired text must equal the input.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string error;     // utf8_error_text
    std::string repaired;  // utf8_lossy
};

// An error covers the longest start of a character that could still have become valid, and each
// error is replaced by one U+FFFD. In "\xe2\x82a" the first two bytes fit together, so they form
// one error of 2 bytes. In "\xed\xa0\x80" the second byte is already impossible after 0xED, so
// each of the three bytes is an error of its own. If the input ends inside a character, the
// message says "incomplete" and gives no length.
TEST(Text, InvalidUtf8IsFoundNamedAndRepaired) {
    const std::string fffd = "\uFFFD";
    const Utf8Case cases[] = {
        {"empty", "", "", ""},
        {"ASCII", "hello", "", "hello"},
        {"multi-byte", "é→😀", "", "é→😀"},
        {"stray continuation byte", "abc\x80", "invalid utf-8 sequence of 1 bytes from index 3",
         "abc" + fffd},
        {"byte that starts nothing",
         "a\xff"
         "b",
         "invalid utf-8 sequence of 1 bytes from index 1", "a" + fffd + "b"},
        {"truncated at the end", "ab\xe2\x82", "incomplete utf-8 byte sequence from index 2",
         "ab" + fffd},
        {"truncated before ASCII",
         "\xe2\x82"
         "a",
         "invalid utf-8 sequence of 2 bytes from index 0", fffd + "a"},
        {"overlong encoding", "\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0",
         fffd + fffd},
        {"overlong three-byte form", "\xe0\x80\x80",
         "invalid utf-8 sequence of 1 bytes from index 0", fffd + fffd + fffd},
        {"surrogate", "\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         fffd + fffd + fffd + fffd},
        {"after a long ASCII run", "0123456789abcdefgh\xff",
         "invalid utf-8 sequence of 1 bytes from index 18", "0123456789abcdefgh" + fffd},
        {"first error is named", "\xc3\xa9x\xff\xff",
         "invalid utf-8 sequence of 1 bytes from index 3", "éx" + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.error.empty());
        // Only the first error is named, and its index counts bytes: in "\xc3\xa9x\xff\xff" the
        // "é" takes two and "x" one, which gives index 3.
        EXPECT_EQ(utf8_error_text(c.bytes), c.error);
        EXPECT_EQ(utf8_lossy(c.bytes), c.repaired);
    }
}

TEST(Text, ValidationLooksPastEveryWordOfASCII) {
    // The ASCII fast path skips sixteen bytes and then eight at a time; a bad byte at any
    // offset must be seen, in the wide steps, the narrow ones and the tail alike.
    for (std::size_t at = 0; at < 45; ++at) {
        SCOPED_TRACE(at);
        // With those step sizes 45 bytes split into 16 + 16 + 8 + 5, so the offsets reach both
        // wide steps, the narrow step and a tail of five.
        std::string bytes(45, 'a');
        bytes[at] = '\x80';
        EXPECT_FALSE(is_valid_utf8(bytes));
    }
}

TEST(Text, DecodesCharacters) {
    // The four characters take 1, 2, 3 and 4 bytes, so each encoded length is decoded once and ten
    // bytes count as 4.
    EXPECT_EQ(decode_utf8("aé→😀"), (std::vector<char32_t>{U'a', 0xE9, 0x2192, 0x1F600}));
    EXPECT_EQ(count_chars("aé→😀"), 4u);

    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    Utf8Char bad = utf8_char_at(
        "a\xff"
        "b",
        1);
    EXPECT_EQ(bad.c, 0xFFFDu);
    EXPECT_EQ(bad.len, 1u);
    Utf8Char tail = utf8_char_at("a\xf0\x9f\x98", 1);
    EXPECT_EQ(tail.c, 0xFFFDu);
    // Three bytes of a four-byte character are consumed together, so a loop that advances by len
    // meets one replacement for the cut character, not three.
    EXPECT_EQ(tail.len, 3u);

    std::string out;
    // Encoding the same four characters must give back the text decoded above.
    for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x2192}, char32_t{0x1F600}}) {
        append_utf8(out, c);
    }
    EXPECT_EQ(out, "aé→😀");
}

// No-break spaces such as 0xA0 and 0x202F count as white space; zero-width characters such as
// 0x200B and 0xFEFF do not.
TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                               0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : spaces) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(is_unicode_space(c));
    }
    // Look-alikes that are not White_Space.
    const char32_t others[] = {0x00,   0x1C,   0x1F,   0xAD,   0x180E,
                               0x200B, 0x200D, 0x2060, 0xFEFF, U'a'};
    for (char32_t c : others) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(is_unicode_space(c));
    }
}

// Trimming removes whole characters from both ends, such as the two-byte U+00A0 and the three-byte
// U+3000, and keeps the white space inside. A text of spaces alone becomes empty.
TEST(Text, TrimAndContainsSpace) {
    const std::pair<std::string, std::string> trims[] = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {"  a b \t\n", "a b"},
        {"\u00a0\u3000x\u2029\u0085", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
        {" é ", "é"},
    };
    for (const auto& [text, trimmed] : trims) {
        SCOPED_TRACE(text);
        EXPECT_EQ(trim_space(text), trimmed);
    }
    EXPECT_TRUE(contains_space("a\u00a0b"));
    EXPECT_TRUE(contains_space("a\nb"));
    EXPECT_FALSE(contains_space("a\u200bb"));
    EXPECT_FALSE(contains_space(""));
}

TEST(Text, ToLowerFull) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"ascii", "Hello, WORLD 42", "hello, world 42"},
        {"latin and cyrillic", "ÀÉÎ ÕÜ ÇA МОСКВА", "àéî õü ça москва"},
        {"dotted capital I", "İSTANBUL", "i\u0307stanbul"},
        {"dotless i stays", "ı I", "ı i"},
        {"sigma final and inside", "ΑΣ ΑΣ.", "ας ας."},
        {"sigma inside a word", "ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
        {"lone sigma", "Σ", "σ"},
        {"sigma after a space", "Α Σ", "α σ"},
        {"sigma before a mark then a letter", "ΑΣ\u0301Α", "ασ\u0301α"},
        {"sigma after an apostrophe", "Α'Σ", "α'ς"},
        {"title-case digraph", "ǅ", "ǆ"},
        {"fullwidth", "ＡＢＣ", "ａｂｃ"},
        {"no lower case", "ß 日本 ﬁ", "ß 日本 ﬁ"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower_full(c.text), c.expected);
    }
}

// Two cuts give three pieces, so a character of three or four bytes can be spread over all three
// calls, and the checker must carry its state across them. Equal cuts, or cuts at either end, also
// feed it empty pieces, which must change nothing.
TEST(Text, Utf8CheckerAgreesWithAWholeCheckAtEveryCut) {
    const std::string texts[] = {
        "plain ascii",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
        "cut short \xe2\x82",
        "bad continuation \xe2\x28\xa1 x",
        "overlong \xc0\xaf",
        "surrogate \xed\xa0\x80",
        "\xff",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                Utf8Checker checker;
                checker.add(std::string_view(text).substr(0, first));
                checker.add(std::string_view(text).substr(first, second - first));
                checker.add(std::string_view(text).substr(second));
                // A text that stops inside a character can only be refused here, since more bytes
                // might still have completed it.
                ASSERT_EQ(checker.finish(), is_valid_utf8(text)) << first << " " << second;
            }
        }
    }
}

// A newline ends a line rather than separating two, so "a\n\n" gives "a" and one empty line, and
// an empty text gives no lines. One carriage return directly before the newline belongs to the
// line end; in "\r\r\n" the first one stays as content.
TEST(Text, SplitLines) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\nb\r\nc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(split_lines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("\r\r\n"), Lines{"\r"});
}

}  // namespace
}  // namespace tarn
