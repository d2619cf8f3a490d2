#include "lsp/message_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarn::lsp {
namespace {

using nlohmann::json;

// A message whose text member is long enough to be decoded outside the JSON library: the
// result is the library's own, value for value, or refused alike.
TEST(MessageJson, LongStringsReadAsTheLibraryReadsThem) {
    const std::string filler(70 * 1024, 'a');
    const std::string cases[] = {
        "plain",
        R"(escapes \" \\ \/ \b \f \n \r \t)",
        R"(\u00e9 \u20ac \ud83d\ude00 and é😀 as they are)",
        R"(a lone surrogate \ud83d here)",
        R"(a low one first \ude00)",
        R"(bad escape \x)",
        R"(short \u12)",
        "a raw\ttab",
        "\xff not UTF-8",
    };
    for (const std::string& inner : cases) {
        SCOPED_TRACE(inner);
        const std::string body = R"({"jsonrpc":"2.0","method":"m","params":{"text":")" + filler +
                                 inner + R"(","other":"x"}})";
        const json wanted = json::parse(body, nullptr, false);
        const json got = parse_message(body);
        EXPECT_EQ(got.is_discarded(), wanted.is_discarded());
        if (!wanted.is_discarded()) {
            EXPECT_EQ(got, wanted);
        }
    }
    // The stand-in for the long string, sent as a string of its own.
    const std::string twice =
        R"({"text":")" + filler + R"(","x":"\u0001tarn-lsp long string\u0001"})";
    EXPECT_EQ(parse_message(twice), json::parse(twice));
    // Not JSON around a long string that is.
    const std::string broken = R"({"text":")" + filler + R"(" "x"})";
    EXPECT_TRUE(parse_message(broken).is_discarded());
}

}  // namespace
}  // namespace tarn::lsp
