/*
 * Pins down how values are read out of JSON that may lack a member or hold the wrong type. Most
 * tests walk a table of input and expected result, with the input added to the failure message by
 * a scoped trace. The typed readers answer a mismatch with false, zero or the caller's fallback,
 * so a caller can't tell a missing count from a real 0. The address test covers the lookup itself,
 * then shows that the text and count readers accept the same slash addresses.
 */
#include "base/json_member.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarn {
namespace {

using nlohmann::json;

// No truthiness is applied: 1 and "true" both read as false. The last two rows hold a true that
// isn't in a member called "ok", in an array and as a bare value.
TEST(JsonMember, FlagIsOnlyBooleanTrue) {
    const std::pair<json, bool> cases[] = {
        {json{{"ok", true}}, true},     {json{{"ok", false}}, false},
        {json{{"ok", "true"}}, false},  {json{{"ok", 1}}, false},
        {json{{"ok", nullptr}}, false}, {json{{"other", true}}, false},
        {json::array({true}), false},   {json(true), false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_ok(value), expected);
    }
}

TEST(JsonMember, CountsAreNonNegativeIntegersOnly) {
    // The library stores a parsed 5 as unsigned but a C++ int 5 as signed, so both forms must be
    // accepted. The type decides as well as the value: 2.0 is stored as floating point and reads
    // as 0.
    const std::pair<json, std::uint64_t> cases[] = {
        {json::parse(R"({"n": 5})"), 5},
        {json{{"n", 5}}, 5},  // built in the program: a signed integer
        {json{{"n", 0}}, 0},
        {json{{"n", std::numeric_limits<std::uint64_t>::max()}},
         std::numeric_limits<std::uint64_t>::max()},
        {json::parse(R"({"n": 2.0})"), 0},
        {json::parse(R"({"n": -1})"), 0},
        {json::parse(R"({"n": "3"})"), 0},
        {json::parse(R"({"n": true})"), 0},
        {json::parse(R"({})"), 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_count(value, "n"), expected);
    }
}

// A score read as a sort key: any integer, one past the signed range held at its top.
TEST(JsonMember, IntegersSaturateAndOthersReadAsZero) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    // Values above the signed maximum must clamp, since a plain cast of 9223372036854775808 would
    // turn negative and sort first instead of last.
    const std::pair<json, std::int64_t> cases[] = {
        {json::parse(R"({"n": -7})"), -7},
        {json{{"n", 12}}, 12},
        {json{{"n", static_cast<std::uint64_t>(top)}}, top},
        {json{{"n", static_cast<std::uint64_t>(top) + 1}}, top},
        {json{{"n", std::numeric_limits<std::uint64_t>::max()}}, top},
        {json::parse(R"({"n": 3.5})"), 0},
        {json::parse(R"({"n": "3"})"), 0},
        {json::parse(R"({})"), 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_integer(value, "n"), expected);
    }
    EXPECT_EQ(member_or_null(json{{"a", {1, 2}}}, "a"), json({1, 2}));
    // A missing name and a value that isn't an object both give JSON null, so the result can be
    // compared without checking the container first.
    EXPECT_EQ(member_or_null(json{{"a", 1}}, "b"), nullptr);
    EXPECT_EQ(member_or_null(json::array({1}), "a"), nullptr);
}

TEST(JsonMember, MeasuresAreAnyNumber) {
    const std::pair<json, double> cases[] = {
        {json::parse(R"({"m": 2})"), 2.0},    {json::parse(R"({"m": -1})"), -1.0},
        {json::parse(R"({"m": 2.5})"), 2.5},  {json::parse(R"({"m": 1e300})"), 1e300},
        {json::parse(R"({"m": "2"})"), 0.0},  {json::parse(R"({"m": false})"), 0.0},
        {json::parse(R"({"m": null})"), 0.0}, {json::parse(R"([])"), 0.0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_measure(value, "m"), expected);
    }
}

TEST(JsonMember, TextsFallBack) {
    json value = json::parse(R"({"t": "x", "n": 5, "e": ""})");
    EXPECT_EQ(read_text(value, "t", "?"), "x");
    // An empty string is still a string, so it is returned as it stands; the fallback is for a
    // missing member or another type.
    EXPECT_EQ(read_text(value, "e", "?"), "");
    EXPECT_EQ(read_text(value, "n", "?"), "?");
    EXPECT_EQ(read_text(value, "missing", "dflt"), "dflt");
}

TEST(JsonMember, Addresses) {
    // The document holds both a nested pick/action and a flat member of that very name, so a
    // lookup that confuses the two forms returns the wrong text.
    const json value = json::parse(R"({
        "pick": {"action": "BLINK", "id": "feed-1"},
        "list": ["a", "b"],
        "grid": [[], [{"x": "deep"}, "c"]],
        "a/b": "slash", "m~n": "tilde", "": "empty",
        "pick/action": "flat name"
    })");
    struct Case {
        const char* address;
        const char* expected;  // null: nothing there
    };
    // Array indexes must be plain decimal: no sign, no leading zero, no trailing text, and a
    // number too large for 64 bits finds nothing. In names, ~1 stands for a slash and ~0 for a
    // tilde; any other use of ~ makes the lookup fail.
    const Case cases[] = {
        {"/pick/action", "BLINK"},
        {"pick/action", "flat name"},  // without the leading "/" it is a plain name
        {"/list/0", "a"},
        {"/list/1", "b"},
        {"/list/2", nullptr},
        {"/list/01", nullptr},
        {"/list/-", nullptr},
        {"/list/+1", nullptr},
        {"/list/1x", nullptr},
        {"/grid/1/1", "c"},
        {"/grid/1/0/x", "deep"},
        {"/grid/0/0", nullptr},
        {"/list/0/0", nullptr},  // an index into a string
        {"/list/", nullptr},
        {"/a~1b", "slash"},
        {"/m~0n", "tilde"},
        {"/m~2n", nullptr},
        {"/m~", nullptr},
        {"/", "empty"},
        {"/pick/action/x", nullptr},
        {"/pick/missing", nullptr},
        {"/missing/action", nullptr},
        {"/list/99999999999999999999999", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const json* member = find_member(value, c.address);
        if (c.expected == nullptr) {
            EXPECT_EQ(member, nullptr);
        } else {
            // Must be the fatal form, because the next line dereferences the pointer.
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(*member, c.expected);
        }
    }
    EXPECT_EQ(read_text(value, "/pick/id", "?"), "feed-1");
    // The index finds the number 1, which has no members, so the step to x ends in the fallback.
    EXPECT_EQ(read_text(json::parse("[1]"), "/0/x", "?"), "?");
    EXPECT_EQ(read_count(json::parse(R"({"vs": {"tarn_bytes": 7}})"), "/vs/tarn_bytes"), 7u);
}

}  // namespace
}  // namespace tarn
