/*
 * Checks the feed step from its small pure functions up to a whole pulse. Settings parsing,
 * cutting, judging, challenges and the pick are run on literal inputs, mostly as tables of cases.
 * The pulse is then driven through a replaceable fetcher: a fake one hands back an outcome per
 * request index, and a real HTTPS client talks to a local server. Both kinds of pulse test share a
 * fixture that owns temporary directories and the world handed to the pulse, so reports and row
 * files can be read back from disk. Hosts, environment and fetcher must be set on that world
 * before the pulse runs.
 */
#include "phases/feed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "base/pretty_json.hpp"
#include "local_server.hpp"
#include "test_support.hpp"

namespace tarn::feed {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Tags = std::vector<std::string>;

// --- Switches ---

TEST(FeedSwitches, TimeoutAndSlowRows) {
    // Whole seconds clamped to 1..30, with 3 as the default for whatever does not parse. One
    // leading plus is allowed, blanks, units and minus signs are not. The last two rows sit on the
    // 64-bit edge: the largest unsigned value still parses and is clamped to 30, while one more
    // overflows and counts as unparsable, giving 3.
    const std::vector<std::pair<std::optional<std::string>, int>> timeouts = {
        {std::nullopt, 3},
        {"", 3},
        {"abc", 3},
        {"0", 1},
        {"1", 1},
        {"+7", 7},
        {"7", 7},
        {"30", 30},
        {"45", 30},
        {"-1", 3},
        {"+", 3},
        {"-", 3},
        {"++7", 3},
        {" 7", 3},
        {"7s", 3},
        {"007", 7},
        {"18446744073709551615", 30},
        {"18446744073709551616", 3},
    };
    for (const auto& [text, seconds] : timeouts) {
        SCOPED_TRACE(text.value_or("(unset)"));
        EXPECT_EQ(timeout_from(text), std::chrono::seconds(seconds));
    }
    // The switch is an exact match on the text "1", not a general truth value, so "true", "01" and
    // a padded "1 " all leave the slow sources off.
    EXPECT_TRUE(slow_from("1"));
    for (std::optional<std::string> text :
         {std::optional<std::string>{}, {"0"}, {"true"}, {" 1"}, {"1 "}, {"01"}, {""}}) {
        EXPECT_FALSE(slow_from(text)) << text.value_or("(unset)");
    }
    // The slow sources come after the usual fourteen, so positions 0 to 13 mean the same source in
    // both lists. Later tests rely on those positions when they index into the records.
    EXPECT_EQ(sources(false).size(), 14u);
    EXPECT_EQ(sources(true).size(), 16u);
    EXPECT_EQ(sources(true)[15].id, "bimo_root");
}

// --- Cutting and judging one answer ---

FetchOutcome answered(int status, std::string body) {
    // Wraps a status and body as a completed fetch. The fixed 12 ms is what the elapsed-time check
    // below expects to find in the result.
    return {HttpResponse{static_cast<std::uint16_t>(status), std::move(body)}, 12ms};
}

TEST(FeedFetched, BodiesAreCutByCharacterAndFailuresKeepTheirStatus) {
    // "€" takes three bytes: the cut falls between characters, never inside one.
    std::string long_body = std::string(11995, 'a') + "€€€€€€€€€€";
    // The input has 11995 + 10 = 12005 characters and the limit is 12000, so five of the ten euro
    // signs survive. Counted in bytes the result is 12010, which shows that the limit is on
    // characters.
    Fetched cut = fetched_from(answered(200, long_body));
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body, std::string(11995, 'a') + "€€€€€");
    EXPECT_EQ(cut.ms, 12u);
    EXPECT_FALSE(cut.err);

    // A body of exactly the limit must come through whole; an off-by-one in the cut would show
    // here.
    EXPECT_EQ(fetched_from(answered(200, std::string(12000, 'b'))).body.size(), 12000u);
    // A fetcher that hands over raw bytes is repaired before anything reads them.
    EXPECT_EQ(fetched_from(answered(200, "caf\xe9!")).body, "caf\uFFFD!");

    // A body that broke off keeps the status it arrived with but yields an empty body and an error
    // text. The error, not the status, is what marks the fetch as failed later on.
    Fetched unread = fetched_from({BodyReadError{200, "transfer closed"}, 40ms});
    EXPECT_EQ(unread.status, 200);
    EXPECT_EQ(unread.body, "");
    EXPECT_EQ(unread.err, "transfer closed");

    // With no response at all the status is 0, which the challenge step also uses as its sign of a
    // door that is down.
    Fetched none = fetched_from({NoResponse{"Could not resolve host"}, 5ms});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "Could not resolve host");
    EXPECT_EQ(none.ms, 5u);
    // Error texts are repaired like bodies, or the record holding them could not be written.
    EXPECT_EQ(fetched_from({NoResponse{"r\xe9seau"}, 5ms}).err, "r\uFFFDseau");
    EXPECT_EQ(fetched_from({BodyReadError{200, "\xfc"}, 5ms}).err, "\uFFFD");

    // The four kept characters take one, two, three and four bytes, so a cut that counted bytes or
    // UTF-16 units would fail. A limit beyond the end returns the text unchanged.
    EXPECT_EQ(first_chars("aé€😀b", 4), "aé€😀");
    EXPECT_EQ(first_chars("ab", 240), "ab");
}

TEST(FeedJudge, ScoresTagsAndActions) {
    // One answer and the verdict expected for it. The error defaults to none, so just the failed
    // fetches at the end of the table have to spell it out.
    struct Case {
        std::string id;
        int status;
        std::string body;
        std::int32_t score;
        Tags tags;
        std::string action;
        std::optional<std::string> err = std::nullopt;
    };
    // The leading blanks and newline check that an HTML page is recognised even when the doctype
    // is not the first byte.
    const std::string doctype = "  \n<!DOCTYPE html><html><body>app</body></html>";
    // The scores are sums that can be read off the rows: a 200 gives 6, ok_true 4, green 5,
    // has_phase 2, thin_body -2, red -6, spa_silt -7, brain_others -6 and null_pick -8. So the
    // full green answer is 6 + 4 + 5 + 2 = 17. Other bases are -5 for 404, -8 for 503, -2 for 204
    // and -10 for a failed fetch. Thin bodies cost points on a 200 but not on the 404 or 204 rows.
    // HTML and a null pick count against certain source ids, which is why equal bodies score
    // differently.
    const Case cases[] = {
        {"tapme_root",
         200,
         R"({"ok": true, "status": "green"})",
         15,
         {"http_200", "ok_true", "green"},
         "KEEP"},
        {"tapme_root", 200, std::string(100, 'x'), 6, {"http_200"}, "HYBRID"},
        {"tapme_root", 200, "ok", 4, {"http_200", "thin_body"}, "HYBRID"},
        // Exactly 19 bytes is still thin; 20 is not.
        {"tapme_root", 200, std::string(19, 'x'), 4, {"http_200", "thin_body"}, "HYBRID"},
        {"tapme_root", 200, std::string(20, 'x'), 6, {"http_200"}, "HYBRID"},
        {"tapme_root", 200, R"({"ok":true})", 8, {"http_200", "ok_true", "thin_body"}, "HYBRID"},
        {"tapme_root", 200, R"({"ok":true,"pad":"xxxx"})", 10, {"http_200", "ok_true"}, "KEEP"},
        {"gototarn_wire", 200, doctype, -1, {"http_200", "spa_silt"}, "BLINK"},
        {"gototarn_idle", 200, doctype, 6, {"http_200"}, "HYBRID"},
        {"gototarn_feed", 200, doctype, 6, {"http_200"}, "HYBRID"},
        {"tarn_chat", 200, doctype, 6, {"http_200"}, "HYBRID"},
        {"gototarn_health", 503, "down for maintenance", -8, {"http_5xx"}, "SKIP"},
        {"gototarn_health",
         503,
         "\"ok\": true · status=green",
         1,
         {"http_5xx", "ok_true", "green"},
         "SKIP"},
        {"tapme_root", 404, "no such page", -5, {"http_4xx"}, "BLINK"},
        {"tapme_root", 404, "verdict=red", -11, {"http_4xx", "red"}, "SKIP"},
        {"tapme_root", 204, "", -2, {"http_other"}, "BLINK"},
        // Markers are matched on the lower-cased text.
        {"tapme_root",
         200,
         "VERDICT=GREEN · PROVE · RED · Phase=3",
         7,
         {"http_200", "green", "red", "has_phase"},
         "HYBRID"},
        {"fenn_alive",
         200,
         "the Brain Of Others speaks here",
         0,
         {"http_200", "brain_others"},
         "BLINK"},
        {"gototarn_need",
         200,
         R"({"need": "x", "pick": null, "phase": 22})",
         0,
         {"http_200", "has_phase", "null_pick"},
         "BLINK"},
        {"tapme_root", 200, R"({"need": "x", "pick": null})", 6, {"http_200"}, "HYBRID"},
        {"tapme_root",
         200,
         R"({"ok": true, "status": "green", "phase": 22})",
         17,
         {"http_200", "ok_true", "green", "has_phase"},
         "KEEP"},
        {"fenn_alive", 0, "", -10, {"fetch_fail"}, "SKIP", "Could not resolve host"},
        // A response whose body broke off is a failed fetch, whatever its status.
        {"fenn_alive", 200, "", -10, {"fetch_fail"}, "SKIP", "transfer closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.status) + " " + c.body);
        // The fields are filled by position: status, body, error, elapsed milliseconds. Reordering
        // the struct would silently change what these cases test or stop them compiling.
        Fetched fetched{static_cast<std::uint16_t>(c.status), c.body, c.err, 0};
        Judged j = judge(c.id, fetched);
        EXPECT_EQ(j.score, c.score);
        // Tags are compared as an ordered list, so the sequence in which the judge appends them is
        // part of the expected result.
        EXPECT_EQ(j.tags, c.tags);
        EXPECT_EQ(name(j.action), c.action);
    }
}

TEST(FeedJudge, ActionThresholds) {
    // Pairs on both sides of each boundary: 10 and up is KEEP, 4 to 9 HYBRID, -5 to 3 BLINK, and
    // lower is SKIP. A server error or failed fetch turns what would be BLINK into SKIP, yet a
    // score of 10 with http_5xx is still KEEP, so the KEEP threshold has to be tested before those
    // tags.
    const std::vector<std::tuple<std::int32_t, Tags, std::string>> cases = {
        {10, {"http_200"}, "KEEP"}, {9, {"http_200"}, "HYBRID"},  {4, {"http_200"}, "HYBRID"},
        {3, {"http_200"}, "BLINK"}, {-5, {"http_4xx"}, "BLINK"},  {-6, {"http_4xx"}, "SKIP"},
        {3, {"http_5xx"}, "SKIP"},  {-5, {"fetch_fail"}, "SKIP"}, {10, {"http_5xx"}, "KEEP"},
    };
    for (const auto& [score, tags, action] : cases) {
        SCOPED_TRACE(score);
        EXPECT_EQ(name(action_for(score, tags)), action);
    }
}

TEST(FeedJudge, PhaseAndVersion) {
    using Opt = std::optional<std::string>;
    // One body and what both finders should take from it. An absent value and an empty one are
    // different results: "phase=" with nothing after it gives an empty string, not none.
    struct Case {
        std::string body;
        Opt phase;
        Opt version;
    };
    // Lines are trimmed and the key must start the line, so "xphase=3" is ignored. A bare tt- line
    // serves as a version, but one containing "=" does not. JSON must be one complete object: an
    // array or trailing text gives nothing. A top-level phase may be a string or a non-negative
    // integer, and 2.5 and even 22.0 are refused. When it is unusable, as with -1, a string phase
    // inside "need" is taken; a number there is not. A JSON version must be a string.
    const Case cases[] = {
        {"phase=22\n", "22", std::nullopt},
        {"  phase= 21 \r\nversion=  tt-2.0  \r\n", "21", "tt-2.0"},
        {"tt-2.0=x\nversion=  1.2  \n", std::nullopt, "1.2"},
        {"language=Tarn\n tt-2.1 \nversion=9\n", std::nullopt, "tt-2.1"},
        {"phase=\nversion=\n", "", ""},
        {"xphase=3\nmy version=2\n", std::nullopt, std::nullopt},
        {R"({"phase": 22, "version": "0.3"})", "22", "0.3"},
        {R"({"phase": "23", "version": 4})", "23", std::nullopt},
        {R"({"phase": -1, "need": {"phase": "24"}})", "24", std::nullopt},
        {R"({"phase": 2.5})", std::nullopt, std::nullopt},
        {R"({"phase": 22.0})", std::nullopt, std::nullopt},
        {R"({"phase": -0})", "0", std::nullopt},
        {R"({"need": {"phase": 7}})", std::nullopt, std::nullopt},
        {R"({"need": ["phase"]})", std::nullopt, std::nullopt},
        {R"([{"phase": "1"}])", std::nullopt, std::nullopt},
        {R"({"phase": "1"} trailing)", std::nullopt, std::nullopt},
        // A line of the JSON text that only holds "phase=" further on is no phase line.
        {"{\"note\": \"phase=9\",\n \"phase\": 1}", "1", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(find_phase(c.body), c.phase);
        EXPECT_EQ(find_version(c.body), c.version);
    }
}

// --- Challenges and the pick ---

Row row(std::string id, int status, std::string action, std::optional<std::string> phase = {},
        std::optional<std::string> version = {}, std::string_view body = "") {
    // The parsed action is dereferenced without a check, so callers must pass one of the known
    // action names such as "KEEP" or "SKIP".
    return row_from(std::move(id), body, static_cast<std::uint16_t>(status), *action_named(action),
                    std::move(phase), std::move(version));
}

// Reduces a challenge list to its kinds, in order, so that a test can check the sequence without
// spelling out each entry.
std::vector<std::string> kinds(const json& challenge) {
    std::vector<std::string> out;
    for (const json& c : challenge) out.push_back(c["kind"]);
    return out;
}

TEST(FeedChallenges, MismatchesAgainstTheFirstSayer) {
    const std::vector<SourceRecord> none;
    // Each later row that names a different phase is set against the first row that names one. Row
    // b says nothing and is passed over, while c and d agree with each other but still give one
    // entry each, both against a.
    json got = challenges({row("a", 200, "HYBRID", "21"), row("b", 200, "HYBRID"),
                           row("c", 200, "HYBRID", "22"), row("d", 200, "HYBRID", "22")},
                          none);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              (json{{"kind", "phase_mismatch"},
                    {"a", "a"},
                    {"a_phase", "21"},
                    {"b", "c"},
                    {"b_phase", "22"},
                    {"action", "BLINK"},
                    {"law", "challenge · sources disagree · cite both · do not silent merge"}}));
    EXPECT_EQ(got[1]["b"], "d");

    // A single sayer has nobody to disagree with, and two rows with the same phase are no
    // conflict.
    EXPECT_TRUE(challenges({row("a", 200, "HYBRID", "21")}, none).empty());
    EXPECT_TRUE(
        challenges({row("a", 200, "HYBRID", "21"), row("b", 200, "BLINK", "21")}, none).empty());

    got = challenges({row("a", 200, "HYBRID", std::nullopt, "tt-2.0"),
                      row("b", 200, "HYBRID", std::nullopt, "tt-2.1")},
                     none);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (json{{"kind", "version_mismatch"},
                            {"a", "a"},
                            {"a_version", "tt-2.0"},
                            {"b", "b"},
                            {"b_version", "tt-2.1"},
                            {"action", "BLINK"},
                            {"law", "challenge · versions disagree · cite both"}}));
}

TEST(FeedChallenges, DoorsDown) {
    // Two doors count as down here: the one that never answered and the 503 judged SKIP. A 404
    // does not count even with SKIP, since the host did answer, and a 500 judged BLINK does not
    // count either, so status and action are both weighed.
    json got =
        challenges({row("gone", 0, "SKIP"), row("broken", 503, "SKIP"), row("missing", 404, "SKIP"),
                    row("odd", 500, "BLINK"), row("fine", 200, "KEEP")},
                   {});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (json{{"kind", "door_down"},
                            {"id", "gone"},
                            {"http", 0},
                            {"action", "BLINK"},
                            {"law", "challenge · house door down · cite · do not pretend green"}}));
    EXPECT_EQ(got[1]["id"], "broken");
    EXPECT_EQ(got[1]["http"], 503);
}

TEST(FeedChallenges, OpenNeedBesideAGreenStatus) {
    struct Case {
        std::string need;
        std::string status;
        bool heat;
    };
    // A need is open when its JSON has "open" as the boolean true, or a "need" that is not null;
    // even an empty object will do, but the string "true" will not. Plain text such as "open=true"
    // is not JSON and never opens it. The status side is matched without regard to case, and it
    // has to be green for the challenge to appear.
    const Case cases[] = {
        {R"({"open": true})", R"({"STATUS": "GREEN"})", true},
        {R"({"need": "ship the feed"})", "verdict=green", true},
        {R"({"need": {}})", "status=green", true},
        {R"({"need": null})", "status=green", false},
        {R"({"open": "true"})", "status=green", false},
        {R"({"open": false})", "status=green", false},
        {R"({"open": true})", "status=red", false},
        {"open=true", "status=green", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.need + " / " + c.status);
        json got = challenges({row("gototarn_status", 200, "HYBRID", {}, {}, c.status),
                               row("gototarn_need", 200, "BLINK", {}, {}, c.need)},
                              {});
        // The two rows agree on everything except their bodies, so the need_open_heat entry is the
        // one challenge that can arise.
        EXPECT_EQ(got.size(), c.heat ? 1u : 0u);
        if (c.heat) {
            EXPECT_EQ(
                got[0],
                (json{
                    {"kind", "need_open_heat"},
                    {"need", "gototarn_need"},
                    {"status", "gototarn_status"},
                    {"action", "HYBRID"},
                    {"law", "challenge · NEED open · status GREEN · idle must prove · not done"}}));
        }
    }
    // Without a status row there is nothing to weigh the need against.
    EXPECT_TRUE(
        challenges({row("gototarn_need", 200, "BLINK", {}, {}, R"({"open": true})")}, {}).empty());
}

TEST(FeedChallenges, AllKindsInTheirOrder) {
    // The spa_silt entries are drawn from the tags on the records, not from the rows, which is why
    // the two lists can be unrelated here. The first two records carry the tag and the third does
    // not.
    const std::vector<SourceRecord> records = {
        {.id = "gototarn_wire", .url = "https://h/lang/wire.json", .tags = {"spa_silt"}},
        {.id = "x", .tags = {"http_200", "spa_silt"}},
        {.id = "y", .tags = {"http_200"}},
    };
    // Two rows are enough to set off every row-based kind at once. The status row has http 0 and
    // is down, yet its body still says green, so it yields both door_down and need_open_heat.
    json got = challenges({row("gototarn_status", 0, "SKIP", "21", "tt-1", "status=green"),
                           row("gototarn_need", 200, "BLINK", "22", "tt-2", R"({"open": true})")},
                          records);
    EXPECT_EQ(kinds(got),
              (std::vector<std::string>{"phase_mismatch", "version_mismatch", "door_down",
                                        "need_open_heat", "spa_silt", "spa_silt"}));
    EXPECT_EQ(got[4], (json{{"kind", "spa_silt"},
                            {"id", "gototarn_wire"},
                            {"cite", "https://h/lang/wire.json"},
                            {"action", "SKIP"},
                            {"law", "challenge · JSON door returned HTML · silt · fix mirror"}}));
    // Silt entries follow the order of the records, and a record without a url is cited as an
    // empty string instead of being left out.
    EXPECT_EQ(got[5]["id"], "x");
    EXPECT_EQ(got[5]["cite"], "");
}

TEST(FeedPick, BestKeptThenBestOfAllThenFallback) {
    auto rec = [](std::string id, Action action, std::int32_t score) {
        return SourceRecord{.id = std::move(id), .score = score, .action = action};
    };
    using enum Action;
    struct Case {
        std::string name;
        std::vector<SourceRecord> records;
        std::string picked;
    };
    // KEEP and HYBRID records form the kept group, and BLINK and SKIP are looked at when that
    // group is empty. In the first case c wins with 12 although a skipped record has 20. In the
    // second the BLINK at 9 is ignored, and b and c tie at 6: the earlier one wins, so KEEP has no
    // edge over HYBRID.
    const Case cases[] = {
        {"kept beats a higher skip",
         {rec("a", skip, 20), rec("b", hybrid, 5), rec("c", keep, 12)},
         "c"},
        {"earliest on equal scores",
         {rec("a", blink, 9), rec("b", hybrid, 6), rec("c", keep, 6)},
         "b"},
        {"no kept record: best of all",
         {rec("a", skip, -10), rec("b", blink, 3), rec("c", blink, 3)},
         "b"},
        {"all failed: the first", {rec("a", skip, -10), rec("b", skip, -10)}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json got = pick(c.records);
        EXPECT_EQ(got["id"], c.picked);
        for (const SourceRecord& r : c.records) {
            if (r.id == c.picked) {
                // The pick is the chosen record in full, in the same JSON form as in the source
                // list, not a summary of it.
                EXPECT_EQ(got, json(r));
            }
        }
    }
    // With no records the pick is still an object with id, action, cite and score, so code that
    // reads those fields needs no separate path for an empty list.
    EXPECT_EQ(pick({}), (json{{"id", "feed-fallback"},
                              {"action", "BLINK"},
                              {"cite", "notes/PHASE22_CHALLENGE.md"},
                              {"score", 0},
                              {"note", "no live sources · blink for Mara"}}));
}

// --- The pulse over a fake fetcher ---

class FeedPulse : public testing::Test {
  protected:
    // Row files and the bus copies of the report are looked up beneath this directory, which
    // belongs to the test world.
    fs::path bus() const { return world_.bus_dir(); }
    fs::path row_file(std::string_view id) const {
        return bus() / "tarn_feed" / (std::string(id) + ".json");
    }
    void fetch_with(HttpFetch fetch) { world_.http.fetch_all = std::move(fetch); }

    // The two directories must stay declared before the world: members are initialised in
    // declaration order and the world's initialiser reads both paths. Destruction runs in reverse,
    // so the directories also outlive it.
    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
    void set_env(std::map<std::string, std::string> env) {
        // Builds a second world just to obtain its environment and copies that one field across.
        // Hosts and the fetcher already set on the fixture's world are left alone, so the calls
        // can come in either order.
        World fresh = test::test_world(project_.path(), home_.path(), std::move(env));
        world_.env = fresh.env;
    }
};

// Every request fails without an answer.
void all_fail(std::span<const FetchRequest> requests, const FetchDone& done) {
    // Reports go through the callback by request index, and it is called for each request before
    // this returns.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        done(i, {NoResponse{"Could not resolve host"}, 1ms});
    }
}

TEST_F(FeedPulse, AskedHostsPathsAndTimeout) {
    const std::vector<std::pair<HostRole, std::string>> roles = {
        {HostRole::lang, "lang.test"},    {HostRole::chat, "chat.test:8443"},
        {HostRole::wordmiser, "wm.test"}, {HostRole::main, "main.test"},
        {HostRole::fenn, "fenn.test"},    {HostRole::rolf, "rolf.test"},
        {HostRole::bimo, "bimo.test"}};
    // Every role gets its own host name, so a source wired to the wrong role shows up as a wrong
    // URL. The chat host carries a port to check that it survives into the address.
    for (const auto& [role, host] : roles) world_.hosts.set(role, host);
    std::vector<FetchRequest> asked;
    // Records what the pulse asked for and then fails it all. The list is overwritten on each
    // pulse, so the second half of the test sees the new requests alone.
    fetch_with([&](std::span<const FetchRequest> requests, const FetchDone& done) {
        asked.assign(requests.begin(), requests.end());
        all_fail(requests, done);
    });

    // Checks that the parsed settings really reach the requests: "+7" becomes a limit of 7 s on
    // each, and "1" adds the two slow sources for 16.
    set_env({{"TARN_FEED_SLOW", "1"}, {"TARN_FEED_TIMEOUT", "+7"}});
    json r = pulse(world_).doc;
    const std::vector<std::string> urls = {
        "https://lang.test/lang/VERSION",
        "https://lang.test/lang/wire.json",
        "https://lang.test/lang/status.json",
        "https://lang.test/lang/brain.json",
        "https://lang.test/lang/feed.json",
        "https://lang.test/api/gototarn/health",
        "https://lang.test/api/gototarn/email_disk",
        "https://lang.test/api/gototarn/need",
        "https://lang.test/api/open.json",
        "https://lang.test/idle/",
        "https://chat.test:8443/",
        "https://wm.test/",
        "https://main.test/",
        "https://fenn.test/api/alive",
        "https://rolf.test/",
        "https://bimo.test/",
    };
    // Asserted, not merely expected, because the loop indexes the requests by position and must
    // not run past a shorter list.
    ASSERT_EQ(asked.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(asked[i].url, urls[i]);
        EXPECT_EQ(asked[i].time_limit, 7s);
        EXPECT_EQ(r["sources"][i]["url"], urls[i]);
        EXPECT_EQ(r["sources"][i]["cite"], urls[i]);
    }
    EXPECT_EQ(r["sources_n"], 16);

    // Neither value is accepted, so the run falls back to the 14 usual sources and the 3 s
    // default.
    set_env({{"TARN_FEED_SLOW", "yes"}, {"TARN_FEED_TIMEOUT", "-2"}});
    r = pulse(world_).doc;
    EXPECT_EQ(asked.size(), 14u);
    EXPECT_EQ(asked[0].time_limit, 3s);
    EXPECT_EQ(r["sources_n"], 14);
}

// Every source down: all SKIP, a door_down for each, the first row picked, and the whole
// report set written.
TEST_F(FeedPulse, EverySourceDown) {
    fetch_with(all_fail);
    // The mirror directory is made before the pulse because a copy of the report is expected in it
    // further down.
    fs::create_directories(world_.mirror_dir());
    json r = pulse(world_).doc;

    // Failed sources do not fail the pulse. It reports ok, and the text summary below still says
    // GREEN with exit 0, even though each source was skipped.
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["version"], "tarn-feed-0.2");
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    EXPECT_EQ(r["law"],
              "feed · real internet allowlist · challenge sources · cite best · not crawl · not "
              "LLM");
    EXPECT_EQ(r["agent"], "tarn");
    EXPECT_EQ(r["kind"], "feed_challenge");
    EXPECT_EQ(r["phase"], 22);
    EXPECT_EQ(r["llm"], false);
    EXPECT_EQ(r["sources_n"], 14);
    EXPECT_EQ(r["keep_n"], 0);
    EXPECT_EQ(r["skip_n"], 14);
    EXPECT_EQ(r["challenge_n"], 14);
    // The blink count adds the BLINK records to the number of challenges: 0 + 14 here, and 4 + 7
    // in the HTTPS test, where challenges with other actions are counted too.
    EXPECT_EQ(r["blink_n"], 14);
    EXPECT_EQ(kinds(r["challenge"]), std::vector<std::string>(14, "door_down"));
    const std::string url = "https://lang.tarn.invalid/lang/VERSION";
    // The record keeps its full set of keys after a failure, with null for the unknown phase and
    // version, so readers can rely on each key being there.
    const json first = {{"id", "gototarn_version"},
                        {"url", url},
                        {"cite", url},
                        {"http", 0},
                        {"ms", 1},
                        {"score", -10},
                        {"tags", {"fetch_fail"}},
                        {"action", "SKIP"},
                        {"phase", nullptr},
                        {"version", nullptr},
                        {"err", "Could not resolve host"},
                        {"bytes", 0},
                        {"snippet", ""}};
    EXPECT_EQ(r["sources"][0], first);
    // All 14 records tie at -10 with none kept, so the earliest one is picked.
    EXPECT_EQ(r["pick"], first);

    // One rendering is compared with the release, bus and mirror files, which must therefore match
    // byte for byte.
    const std::string bytes = pretty_json_line(r);
    EXPECT_EQ(test::read(project_ / "releases/feed.json"), bytes);
    EXPECT_EQ(test::read(bus() / "TARN_FEED_LAST.json"), bytes);
    EXPECT_EQ(test::read(world_.mirror_dir() / "feed.json"), bytes);
    EXPECT_EQ(test::read(bus() / "TARN_FEED_NOW.txt"),
              "# TARN FEED · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=22\nexit=0\n"
              "pick=gototarn_version\naction=SKIP\ncite=" +
                  url +
                  "\nsources_n=14\nkeep_n=0\nskip_n=14\nchallenge_n=14\ncmd=gototarn feed\n"
                  "law=real internet allowlist · challenge sources · cite best · Phase 22 harder "
                  "challenges\n");
    for (const json& record : r["sources"]) {
        EXPECT_EQ(test::read(row_file(record["id"].get<std::string>())), pretty_json_line(record));
    }
    // The slow rows were not fetched, so no files of theirs.
    EXPECT_FALSE(fs::exists(row_file("rolf_root")));
}

// A row's file is there as soon as the fetcher says the row is done, before the rest are; a
// row the fetcher says nothing of fails, and still has its file.
TEST_F(FeedPulse, RowFilesAsRowsFinish) {
    std::vector<std::string> seen_early;
    fetch_with([&](std::span<const FetchRequest> requests, const FetchDone& done) {
        // Answers arrive last row first, so that finish order and source order differ. The loop
        // decrements inside its condition because the index is unsigned and would wrap around
        // below zero.
        for (std::size_t k = requests.size(); k-- > 0;) {
            done(k, answered(200, "answer " + std::to_string(k)));
            done(k, answered(500, "told twice: the first word counts"));
            // Row 12 is tapme_root and row 0 is gototarn_version. The condition thus holds from
            // the moment row 12 is done until row 0 is, which is for k = 12 down to 1.
            if (fs::exists(row_file("tapme_root")) && !fs::exists(row_file("gototarn_version")))
                seen_early.push_back(std::to_string(k));
        }
        // An index past the end of the requests must be ignored, neither crashing the pulse nor
        // adding a record.
        done(requests.size() + 3, answered(200, "no such row"));
    });
    json r = pulse(world_).doc;
    // Rows 13 down to 1 (0-based 12..1) were done while the first row was still out.
    EXPECT_EQ(seen_early.size(), 12u);
    // Results are placed by index, so row 5 holds its own answer despite the reversed order, and
    // the later 500 has not replaced the first 200.
    EXPECT_EQ(r["sources"][5]["snippet"], "answer 5");
    EXPECT_EQ(r["sources"][5]["http"], 200);

    // Clears the row files of the first pulse; otherwise the existence check at the end would pass
    // on leftovers.
    fs::remove_all(bus() / "tarn_feed");
    fetch_with([](std::span<const FetchRequest> requests, const FetchDone& done) {
        // Stops one short of the end, so the last row is never reported and the pulse has to fill
        // in a failure for it.
        for (std::size_t k = 0; k + 1 < requests.size(); ++k) done(k, answered(200, "fine"));
    });
    r = pulse(world_).doc;
    EXPECT_EQ(r["sources"][0]["snippet"], "fine");
    EXPECT_EQ(r["sources"][13]["err"], "no answer from the fetcher");
    for (const Source& source : sources(false)) EXPECT_TRUE(fs::exists(row_file(source.id)));
}

// --- The pulse against a real local HTTPS server ---

class FeedOverHttps : public FeedPulse {
  protected:
    // The certificates are made once and shared by the tests of the suite. If they cannot be made
    // the pointer stays null, and SetUp turns that into a skip instead of a failure.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        auto made = test::make_test_pki(dir_->path());
        if (made) pki_ = std::make_unique<test::TestPki>(*made);
    }
    static void TearDownTestSuite() {
        // The certificates go first because their files live in the directory that is removed
        // next.
        pki_.reset();
        dir_.reset();
    }
    void SetUp() override {
        // The skip returns from SetUp at once, so the null pointer is not dereferenced below, and
        // the test body does not run.
        if (!pki_) GTEST_SKIP() << "no test certificate authority";
        HttpOptions options;
        // The client has to trust the test authority, or the local server's certificate would be
        // refused and every fetch would fail.
        options.ca_file = pki_->ca_cert.string();
        world_.http = http_client(options);
    }
    // Test bodies are classes derived from the fixture and cannot touch its private members, so
    // they reach the certificates through here.
    static const test::TestPki* pki() { return pki_.get(); }

  private:
    static inline std::unique_ptr<test::TempDir> dir_;
    static inline std::unique_ptr<test::TestPki> pki_;
};

TEST_F(FeedOverHttps, OnePassOverLiveDoors) {
    using test::http_response;
    // 11995 ASCII characters, then three-byte characters across the cut, then a red verdict
    // that lies beyond it and must not count.
    std::string big = "version=tt-1.9\nphase=22\n";
    // Pads the 24 bytes of header lines up to 11995 characters. With five euro signs the 12000
    // limit is reached, leaving the closing verdict outside. Had it counted, the score would be 8
    // - 6 = 2 and the action BLINK instead of HYBRID.
    big += std::string(11995 - big.size(), 'a');
    for (int i = 0; i < 10; ++i) big += "€";
    big += "\nverdict=red\n";
    // The routes cover the main outcomes: no content, a redirect to another path, a server error,
    // broken UTF-8 and a door that never answers. The brain path has no route and comes back as
    // 404. The 300 ms pauses stay well inside the 1 s limit set below.
    test::LocalHttpServer server(
        {
            {"/lang/VERSION", {http_response(200, "tt-2.0\nlanguage=Tarn\nphase=22\n")}},
            {"/lang/wire.json", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}},
            {"/lang/status.json",
             {http_response(200, R"({"ok": true, "status": "green", "phase": 21})")}},
            {"/lang/feed.json", {http_response(200, big)}},
            {"/api/gototarn/health", {http_response(503, R"({"ok": false})")}},
            {"/api/gototarn/email_disk",
             {http_response(302, "", "Location: /moved/email_disk\r\n")}},
            {"/moved/email_disk", {http_response(200, R"({"ok": true, "free_gb": 120})")}},
            {"/api/gototarn/need", {http_response(200, R"({"open": true, "pick": null})")}},
            {"/api/open.json", {http_response(200, "<!DOCTYPE html>caf\xe9 \xff open page")}},
            {"/idle/", {"", true}},
            // Two doors answer after a pause, so that answers sent at once overlap even when
            // a busy machine is slow to hand each connection over.
            {"/", {http_response(200, "<html>the house front page</html>"), false, 300ms}},
            {"/api/alive", {http_response(200, "alive"), false, 300ms}},
        },
        pki());
    test::RefusingPort refusing;
    // The host setting takes a name and port without a scheme, so the prefix is stripped from the
    // server's URL.
    const std::string host = server.url("").substr(std::string_view("https://").size());
    world_.hosts = HostSettings::all_on(host);
    // Moves chat off the shared server to a port that refuses connections, giving a quick failure
    // beside the slow timeout of the idle door.
    world_.hosts.set(HostRole::chat, "127.0.0.1:" + std::to_string(refusing.port()));
    set_env({{"TARN_FEED_TIMEOUT", "1"}});

    json r = pulse(world_).doc;
    const json& s = r["sources"];
    // Ends the test on a wrong count, since the loop below uses the same index into the table of
    // 14 expected rows.
    ASSERT_EQ(s.size(), 14u);
    struct Want {
        std::string id;
        int http;
        int score;
        std::string action;
    };
    // The totals follow the same sums as the judge's table: the version file gets 6 + 2 for its
    // phase, status 6 + 4 + 5 + 2 = 17, the open page 6 - 7 = -1, and "alive" 6 - 2 = 4 for being
    // thin. The email_disk row shows 200 because the redirect was followed.
    const Want want[] = {
        {"gototarn_version", 200, 8, "HYBRID"},
        {"gototarn_wire", 204, -2, "BLINK"},
        {"gototarn_status", 200, 17, "KEEP"},
        {"gototarn_brain", 404, -5, "BLINK"},
        {"gototarn_feed", 200, 8, "HYBRID"},
        {"gototarn_health", 503, -8, "SKIP"},
        {"gototarn_email_disk", 200, 10, "KEEP"},
        {"gototarn_need", 200, -2, "BLINK"},
        {"gototarn_open", 200, -1, "BLINK"},
        {"gototarn_idle", 0, -10, "SKIP"},
        {"tarn_chat", 0, -10, "SKIP"},
        {"wordmiser", 200, 6, "HYBRID"},
        {"tapme_root", 200, 6, "HYBRID"},
        {"fenn_alive", 200, 4, "HYBRID"},
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(s[i]["id"], want[i].id);
        EXPECT_EQ(s[i]["http"], want[i].http);
        EXPECT_EQ(s[i]["score"], want[i].score);
        EXPECT_EQ(s[i]["action"], want[i].action);
        EXPECT_EQ(test::read(row_file(want[i].id)), pretty_json_line(s[i]));
    }
    EXPECT_EQ(s[0]["phase"], "22");
    EXPECT_EQ(s[0]["version"], "tt-2.0");
    EXPECT_EQ(s[0]["err"], nullptr);
    EXPECT_EQ(s[2]["phase"], "21");

    const json& feed = s[4];
    // Bytes are counted after the cut: 11995 ASCII characters and five three-byte ones make 12010.
    EXPECT_EQ(feed["bytes"], 11995 + 5 * 3);
    EXPECT_EQ(feed["tags"], (json{"http_200", "has_phase"}));
    EXPECT_EQ(feed["version"], "tt-1.9");
    // Cutting by bytes matches the 240-character snippet here because the start of this body is
    // pure ASCII.
    EXPECT_EQ(feed["snippet"], big.substr(0, 240));

    EXPECT_EQ(s[8]["tags"], (json{"http_200", "spa_silt"}));
    EXPECT_EQ(s[8]["snippet"], "<!DOCTYPE html>caf\uFFFD \uFFFD open page");

    const json& idle = s[9];
    EXPECT_TRUE(idle["err"].get<std::string>().find("timed out") != std::string::npos)
        << idle["err"];
    // The idle door is held until the 1 s limit, so the time recorded must be close to it; the 10
    // ms of slack keep the check from being exact.
    EXPECT_GE(idle["ms"].get<std::int64_t>(), 990);
    EXPECT_TRUE(s[10]["err"].get<std::string>().starts_with("Failed to connect")) << s[10]["err"];

    EXPECT_EQ(kinds(r["challenge"]),
              (std::vector<std::string>{"phase_mismatch", "version_mismatch", "door_down",
                                        "door_down", "door_down", "need_open_heat", "spa_silt"}));
    // The version file speaks first with phase 22 and tt-2.0. Status says 21, and the feed agrees
    // on the phase but says tt-1.9, so each mismatch has a different second party.
    EXPECT_EQ(r["challenge"][0]["b"], "gototarn_status");
    EXPECT_EQ(r["challenge"][1]["b"], "gototarn_feed");
    EXPECT_EQ(r["challenge"][2]["id"], "gototarn_health");
    EXPECT_EQ(r["challenge"][2]["http"], 503);
    EXPECT_EQ(r["challenge"][6]["id"], "gototarn_open");
    EXPECT_EQ(r["keep_n"], 2);
    EXPECT_EQ(r["skip_n"], 3);
    EXPECT_EQ(r["challenge_n"], 7);
    EXPECT_EQ(r["blink_n"], 4 + 7);
    // Status has the highest score, 17, against 10 for the other kept record marked KEEP.
    EXPECT_EQ(r["pick"], s[2]);
    // Sent at once: the quick doors were answered while the silent one was still held.
    EXPECT_GE(server.most_at_once(), 2u);
}

}  // namespace
}  // namespace tarn::feed
