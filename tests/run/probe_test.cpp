/*
 * Feeds hand-built step lists to eval_probe, with no parser involved, and checks both the verdict
 * and the exact list of URLs fetched. The small helpers build the steps, and a FakeGetter answers
 * from a table while recording each request. The recorded list matters as much as the message,
 * since it shows where a probe stopped.
 */
#include "run/probe.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarn {
namespace {

using namespace std::string_literals;

// Steps view their texts: these are made from string literals, which outlive them.
ProbeStep get(std::string_view url) { return {ProbeStep::Get{url}}; }
ProbeStep expect(Expectation expectation) {
    ProbeStep step;
    step.v = ProbeStep::Expect{std::move(expectation)};
    return step;
}
// The code is 64 bits wide, so rows can pass -1 and 65736 without shortening them.
ProbeStep status(std::int64_t code) { return expect({Expectation::Status{code}}); }
ProbeStep body(std::string_view text) { return expect({Expectation::BodyContains{text}}); }

// Answers from a table and remembers what was asked.
struct FakeGetter {
    std::map<std::string, HttpResult> answers;
    // Order and repeats are kept, so a URL fetched twice would show up twice.
    std::vector<std::string> asked;

    HttpGet getter() {
        // The closure points at this object, which must stay in place for as long as the getter is
        // used.
        return [this](const std::string& url) -> HttpResult {
            // Recorded before the lookup, so a request that fails is still counted.
            asked.push_back(url);
            auto it = answers.find(url);
            if (it == answers.end()) return std::unexpected("unexpected url " + url);
            return it->second;
        };
    }
};

TEST(EvalProbe, StepsAndMessages) {
    // The getter's text already begins with its own "get", and eval_probe must hand it on as it
    // is, without a second prefix.
    const std::string not_found = "get http://h/404: http://h/404: status code 404";
    // Steps view their texts, so this one outlives the table.
    const std::string odd_text = "\t\r\n\\'\0\x01\u200b"s;
    // The s suffix keeps the part behind the NUL. As a plain literal this would be the ordinary
    // hello URL.
    const std::string nul_url = "http://h/hello\0/../404"s;
    struct Case {
        std::string name;
        std::vector<ProbeStep> steps;
        std::string error;  // empty: the probe passes
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"no steps", {}, "", {}},
        {"status before get", {status(200), get("http://h/hello")}, "expect status before get", {}},
        {"body before get", {body("x")}, "expect body before get", {}},
        {"empty text before get", {body("")}, "expect body before get", {}},
        {"hello passes",
         {get("http://h/hello"), status(200), body("lo w"), body("")},
         "",
         {"http://h/hello"}},
        {"wrong status",
         {get("http://h/hello"), status(201)},
         "expect status 201 got 200",
         {"http://h/hello"}},
        {"negative status",
         {get("http://h/hello"), status(-1)},
         "expect status -1 got 200",
         {"http://h/hello"}},
        // 200 + 65536 must not wrap round to 200.
        {"status beyond 16 bits",
         {get("http://h/hello"), status(65736)},
         "expect status 65736 got 200",
         {"http://h/hello"}},
        {"quoted expectation",
         {get("http://h/hello"), body("a\"b")},
         "expect body contains \"a\\\"b\"",
         {"http://h/hello"}},
        {"escaped expectation",
         {get("http://h/hello"), body(odd_text)},
         "expect body contains \"\\t\\r\\n\\\\'\\0\\u{1}\\u{200b}\"",
         {"http://h/hello"}},
        {"getter error unchanged, later steps skipped",
         {get("http://h/404"), get("http://h/hello")},
         not_found,
         {"http://h/404"}},
        {"first failure ends the probe",
         {get("http://h/hello"), status(500), get("http://h/second")},
         "expect status 500 got 200",
         {"http://h/hello"}},
        {"expectations test the second get",
         {get("http://h/hello"), get("http://h/second"), status(201), body("second")},
         "",
         {"http://h/hello", "http://h/second"}},
        {"first body forgotten",
         {get("http://h/hello"), get("http://h/second"), body("world")},
         "expect body contains \"world\"",
         {"http://h/hello", "http://h/second"}},
        // Asked for up to its NUL, the URL would fetch another page.
        {"NUL in a url",
         {get(nul_url), status(200)},
         "get \"http://h/hello\\0/../404\": URL holds U+0000",
         {}},
        {"failed get after a good one",
         {get("http://h/hello"), get("http://h/404"), status(200)},
         not_found,
         {"http://h/hello", "http://h/404"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new getter for each row, so asked holds this row's requests alone.
        FakeGetter fake;
        fake.answers = {
            {"http://h/hello", HttpResponse{200, "hello world"}},
            {"http://h/second", HttpResponse{201, "second page"}},
            {"http://h/404", std::unexpected(not_found)},
        };
        auto result = eval_probe(ProbeDef{"p", c.steps}, fake.getter());
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            // error() may be read only when there is no value, so an unexpected pass has to leave
            // the test here.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        // Checked for failing rows too. An expectation before any get must leave this empty, and
        // so must a URL with a NUL, which is refused before the getter is called.
        EXPECT_EQ(fake.asked, c.asked);
    }
}

}  // namespace
}  // namespace tarn
