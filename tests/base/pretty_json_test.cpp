/*
 * Pins the exact bytes of the JSON writers, so a change in layout, key order, number form or
 * escaping shows up here. The indented and compact writers return either a text or an error, and
 * both refuse invalid UTF-8. The line writer returns a plain text instead, with a newline at the
 * end and a fixed fallback for values that cannot be written. Doubles are also formatted directly
 * and parsed back, to show that no precision is lost.
 */
#include "base/pretty_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarn {
namespace {

using nlohmann::json;

struct LayoutCase {
    const char* name;
    json value;
    const char* expected;
};

// Each level indents by two spaces, empty containers stay on one line at any depth, and no newline
// follows the last bracket. Keys sort by their UTF-8 bytes: "" comes first, "B" (0x42) before "a"
// (0x61), "a" before its extension "ab", and "é" last because its first byte is 0xC3.
TEST(PrettyJson, Layout) {
    const LayoutCase cases[] = {
        {"empty object", json::object(), "{}"},
        {"empty array", json::array(), "[]"},
        {"empty containers inside", json::parse(R"({"o":{},"a":[]})"),
         "{\n  \"a\": [],\n  \"o\": {}\n}"},
        {"keys in byte order", json::parse(R"({"b":1,"a":2,"B":3,"\u00e9":4,"ab":5,"":6})"),
         "{\n  \"\": 6,\n  \"B\": 3,\n  \"a\": 2,\n  \"ab\": 5,\n  \"b\": 1,\n  \"\u00e9\": 4\n}"},
        {"nesting", json::parse(R"({"a":{"b":[1,{"c":null}],"d":true},"e":[[false]]})"),
         "{\n"
         "  \"a\": {\n"
         "    \"b\": [\n"
         "      1,\n"
         "      {\n"
         "        \"c\": null\n"
         "      }\n"
         "    ],\n"
         "    \"d\": true\n"
         "  },\n"
         "  \"e\": [\n"
         "    [\n"
         "      false\n"
         "    ]\n"
         "  ]\n"
         "}"},
        {"scalar at the top", json("x"), "\"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = pretty_json(c.value);
        // The check must end the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.expected);
    }
}

// Nothing is put between tokens here, not even a space after a colon or comma. Sorted keys, number
// forms and escapes match the indented form.
TEST(PrettyJson, CompactForm) {
    struct Case {
        json value;
        const char* expected;
    };
    const Case cases[] = {
        {json("37"), R"("37")"},
        {json{{"b", {1, 2.5, nullptr}}, {"a", json::object()}}, R"({"a":{},"b":[1,2.5,null]})"},
        {json::array(), "[]"},
        {json(1e21), "1e21"},
        {json("tab\there"), R"("tab\there")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(compact_json(c.value), c.expected);
    }
    EXPECT_FALSE(compact_json(json("bad \xff")));
}

TEST(PrettyJson, KeysComeOutSortedWhateverTheOrderAdded) {
    json result;
    result["verdict"] = "GREEN";
    result["phase"] = 27;
    result["ok"] = true;
    EXPECT_EQ(pretty_json_line(result),
              "{\n  \"ok\": true,\n  \"phase\": 27,\n  \"verdict\": \"GREEN\"\n}\n");
}

// The stored type of the value matters: json(0) holds an integer and gives "0", while json(0.0)
// holds a double and gives "0.0".
struct NumberCase {
    json value;
    const char* expected;
};

// Doubles use the shortest digits that read back, and the exponent decides the form. 0.00001 and
// 1e15 are written out in full, while 1e-6 and 1e16 switch to exponent form. A whole double keeps
// ".0" so that it does not turn into an integer, and NaN and both infinities become null.
TEST(PrettyJson, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {json(0), "0"},
        {json(-5), "-5"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json::parse("42"), "42"},
        {json(1.0), "1.0"},
        {json::parse("2.0"), "2.0"},
        {json(0.1), "0.1"},
        {json(-0.0), "-0.0"},
        {json(0.0), "0.0"},
        {json(1e300), "1e300"},
        {json(-1.5e-7), "-1.5e-7"},
        {json(1e-7), "1e-7"},
        {json(0.00001), "0.00001"},
        {json(0.000001), "1e-6"},
        {json(123.456), "123.456"},
        {json(1e15), "1000000000000000.0"},
        {json(1e16), "1e16"},
        {json(2.5e16), "2.5e16"},
        {json(1234567890123456.7), "1234567890123456.8"},
        {json(std::numeric_limits<double>::max()), "1.7976931348623157e308"},
        {json(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {json(1.0 / 3), "0.3333333333333333"},
        {json(std::nan("")), "null"},
        {json(inf), "null"},
        {json(-inf), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto text = pretty_json(c.value);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.expected);
        // Integers are left out because they must not read back as floats, and NaN and the
        // infinities because their text is null.
        if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
            EXPECT_EQ(std::strtod(text->c_str(), nullptr), c.value.get<double>())
                << "does not read back";
            EXPECT_TRUE(json::parse(*text).is_number_float()) << "reads back as an integer";
        }
    }
}

TEST(PrettyJson, ShortestFormReadsBack) {
    // Doubles whose shortest digits are easy to get wrong by one.
    for (double d : {5e-324, 2.2250738585072014e-308, 9007199254740993.0, 0.3, 4.35, 1e23, 8.41e21,
                     5.0e-5, 123456789012345680.0}) {
        SCOPED_TRACE(d);
        std::string text = format_json_double(d);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
        // The sign must not influence which digits are chosen.
        EXPECT_EQ(format_json_double(-d), "-" + text);
    }
}

// Only the quote, the backslash and control characters below 0x20 are escaped, with the short form
// where JSON has one. The slash, 0x7F and non-ASCII characters pass through as they are. The text
// starting with a zero byte is built with an explicit length of 3, or it would end before its
// first character.
TEST(PrettyJson, StringEscapes) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\u00e9 \u00b7 \u2192 \u2028 \U0001F600",
         "\"caf\u00e9 \u00b7 \u2192 \u2028 \U0001F600\""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(expected);
        auto text = pretty_json(json(input));
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, expected);
        // Keys are written the same way as values.
        auto keyed = pretty_json(json{{input, 1}});
        ASSERT_TRUE(keyed) << keyed.error();
        EXPECT_EQ(*keyed, std::string("{\n  ") + expected + ": 1\n}");
    }
}

TEST(PrettyJson, InvalidUtf8IsAFailureNotAnException) {
    // The bad bytes sit in a top-level text, in a nested array and in a key, so each place must be
    // checked. "\xe2\x82" is the first two bytes of a three-byte character. The last case fails
    // for another reason: binary data has no JSON form.
    const json cases[] = {
        json("bad \xff byte"),
        json{{"nested", json::array({"ok", "cut \xe2\x82"})}},
        json{{"key \xc3", 1}},
        json::binary({1, 2, 3}),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(static_cast<int>(value.type()));
        EXPECT_FALSE(pretty_json(value));
        // The line writer has no way to report an error, so its caller gets an empty object that
        // still parses.
        EXPECT_EQ(pretty_json_line(value), "{}\n");
    }
}

}  // namespace
}  // namespace tarn
