// A failed tick step's reason, taken from its phase's result.
#include "phases/reports/step_reason.hpp"

#include <gtest/gtest.h>

namespace tarn::reports {
namespace {

using nlohmann::json;

TEST(StepReason, TheMostTellingTextOfTheResult) {
    struct Case {
        const char* what;
        json result;
        std::string want;
    };
    // The cases fix the order of preference: a text in error wins, then what a failed nested
    // member or a list of errors says, and last the first line of say. A nested member that passed
    // is passed over, as the first door is, and so is an empty entry in the errors list.
    const Case cases[] = {
        {"error before all",
         {{"ok", false}, {"error", "feed: out of memory"}, {"say", "x"}},
         "feed: out of memory"},
        {"a failed door of three",
         {{"ok", false},
          {"say", "watch · house doors · left=3"},
          {"left",
           {{{"ok", true}, {"say", "watch · LEFT"}},
            {{"ok", false}, {"say", "watch · RED · job=j · status 503"}}}}},
         "watch · RED · job=j · status 503"},
        {"the chore's detail",
         {{"ok", false},
          {"say", "chore · feed · RED"},
          {"detail", {{"ok", false}, {"error", "feed is not built in"}}}},
         "feed is not built in"},
        {"a failed member with nothing to say gives way to the verdict line",
         {{"ok", false}, {"say", "chore · say · RED"}, {"detail", {{"ok", false}}}},
         "chore · say · RED"},
        {"a list of errors",
         {{"ok", false}, {"errors", {"", "read x: denied"}}, {"say", "s"}},
         "read x: denied"},
        {"the verdict line",
         {{"ok", false}, {"say", "compress · RED\nsecond line"}},
         "compress · RED"},
        {"nothing", {{"ok", false}}, ""},
        {"not an object", json::array({1}), ""},
        {"an error that is not text", {{"ok", false}, {"error", 3}, {"say", "s"}}, "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(phase_reason(c.result), c.want);
    }
}

TEST(StepReason, LongOrBrokenTextIsOneBoundedLine) {
    // The text is 602 bytes, with a two-byte character in its middle. The bound allows three bytes
    // more than the maximum because the ellipsis added after the cut takes three bytes in UTF-8.
    const std::string reason = phase_reason(
        {{"ok", false}, {"error", std::string(300, 'a') + "\xC2\xB7" + std::string(300, 'b')}});
    EXPECT_LE(reason.size(), reason_max_bytes + 3);
    EXPECT_TRUE(reason.ends_with("…"));
    // A byte that is not valid UTF-8 becomes the replacement character, so the reason can still go
    // into JSON and the page.
    EXPECT_EQ(phase_reason({{"ok", false}, {"error", "bad \xff byte"}}), "bad \xEF\xBF\xBD byte");
    // A result nested deeper than any phase nests is not followed to its bottom.
    json deep = {{"ok", false}, {"error", "deepest"}};
    // Ten wrappers put the only text below the depth that is searched. No wrapper has a say of its
    // own, so the answer is empty instead of a fallback line.
    for (int i = 0; i < 10; ++i) deep = {{"ok", false}, {"inner", deep}};
    EXPECT_EQ(phase_reason(deep), "");
}

}  // namespace
}  // namespace tarn::reports
