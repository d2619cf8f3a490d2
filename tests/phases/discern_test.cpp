#include "phases/discern.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn::discern {
namespace {

using nlohmann::json;
using Labels = std::vector<std::string>;

// --- scoring rules ---

TEST(DiscernScoreTest, TextScoreTable) {
    struct Case {
        std::string text;
        std::int32_t total;
        // Labels come in the order of the rule table, not of the text: a text with "blink" before
        // "tarn" still gives tarn first.
        Labels labels;
        const char* action;
    };
    // Matching ignores case and looks for substrings, which is why "relationships" counts as ship.
    // The total is the sum of all rows that match: in "tarn · VRM" each word gives 2, so 4. The
    // action follows from that total, with KEEP for 11 and SKIP for -6, unless a label forces
    // BLINK.
    const Case cases[] = {
        {"", 0, {}, "HYBRID"},
        {"Verdict=GREEN and honest", 11, {"verdict_green", "honest"}, "KEEP"},
        {"timeout, BLOCKED", -6, {"timeout", "blocked"}, "SKIP"},
        {"tarn · VRM", 4, {"tarn", "vrm"}, "HYBRID"},
        // Overlapping rows each count.
        {"mouth_fail", -7, {"mouth_fail", "fail"}, "SKIP"},
        {"relationships", 3, {"ship"}, "HYBRID"},
        // Underscores are not blanks.
        {"fenn_brain_of_others", -6, {"fenn_others"}, "SKIP"},
        {"Brain of Others", -6, {"brain_others"}, "SKIP"},
        {"PROVE · GREEN", 8, {"prove_green"}, "HYBRID"},
        {"prove · red", -6, {"prove_red"}, "SKIP"},
        {"prove green", 0, {}, "HYBRID"},
        // A reminder or an appointment is BLINK whatever the total.
        {"1/5 appointment timeout blocked fail",
         -5,
         {"one_fifth", "appointment", "fail", "timeout", "blocked"},
         "BLINK"},
        {"Remind", 5, {"remind"}, "BLINK"},
        // Full lower-casing: capital I with a dot becomes "i" and a combining dot.
        {"BLİNK", 0, {}, "HYBRID"},
        {"ΟWN THIS", 0, {}, "HYBRID"},  // a Greek capital omicron, not an O
        {"OWN THIS", 4, {"own_this"}, "HYBRID"},
        // Every row, in table order.
        {"prove · green prove · red verdict=green verdict=red imap ok honest 1/5 mouth_fail "
         "chat_stupid brain of others fenn_brain_of_others appointment remind tuition timeout "
         "blocked ship tarn vrm parachute own this blink",
         11,
         {"prove_green", "prove_red",   "verdict_green", "verdict_red", "imap_ok",
          "honest",      "one_fifth",   "mouth_fail",    "chat_stupid", "brain_others",
          "fenn_others", "appointment", "remind",        "tuition",     "ship",
          "fail",        "timeout",     "blocked",       "tarn",        "vrm",
          "parachute",   "own_this",    "blink"},
         "BLINK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextScore s = score_text(c.text);
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.labels, c.labels);
        EXPECT_EQ(name(action_for(s.total, s.labels)), c.action);
        // Cut after every byte, inside each character too, the text scores as it does whole.
        std::vector<std::string_view> bytes;
        // The view is taken of c.text itself, so the pieces stay valid. Calling substr on the
        // string would make temporaries, and the stored views would dangle.
        for (std::size_t i = 0; i < c.text.size(); ++i)
            bytes.push_back(std::string_view(c.text).substr(i, 1));
        // Scoring piece by piece has to carry partial patterns and partial characters from one
        // piece to the next. One-byte pieces test that at each position, and the empty text tests
        // a list with no pieces.
        TextScore cut = score_pieces(bytes);
        EXPECT_EQ(cut.total, s.total);
        EXPECT_EQ(cut.labels, s.labels);
    }
}

// Pins both edges of each range: 10 and above is KEEP, 9 down to -1 is HYBRID, -2 and below is
// SKIP. The labels are looked at first, so blink turns -40 and appointment turns 40 into BLINK,
// while a label such as honest changes nothing.
TEST(DiscernScoreTest, ActionBoundaries) {
    struct Case {
        std::int64_t score;
        Labels labels;
        const char* action;
    };
    const Case cases[] = {
        {10, {}, "KEEP"},         {9, {}, "HYBRID"},         {-1, {}, "HYBRID"},
        {-2, {}, "SKIP"},         {-40, {"blink"}, "BLINK"}, {40, {"appointment"}, "BLINK"},
        {-2, {"honest"}, "SKIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(name(action_for(c.score, c.labels)), c.action);
    }
}

// The score is cut to a whole number, held within 32 bits and then divided by 50 toward zero. So
// -100.9 becomes -100 and then -2, and 49.99 becomes 49 and then 0.
TEST(DiscernScoreTest, SwitchBaseScore) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json score;
        std::int32_t base;
    };
    // Saturation comes before the division: 1e12 is held at 2147483647, and dividing by 50 gives
    // 42949672. Infinities take the same path. NaN and values that are not JSON numbers, numeric
    // strings and booleans among them, give 0 and raise no error.
    const Case cases[] = {
        {499, 9},
        {-499, -9},        // toward zero
        {1e12, 42949672},  // saturated to 2147483647 first
        {-1e12, -42949672},
        {inf, 42949672},
        {-inf, -42949672},
        {std::nan(""), 0},
        {49.99, 0},
        {-100.9, -2},
        {50u, 1},
        {"500", 0},
        {true, 0},
        {nullptr, 0},
        {json::array({500}), 0},
    };
    for (const auto& c : cases) {
        // JSON has no infinity or NaN, so dump() prints those rows as null. A failure traced as
        // "null" may be one of them and not the nullptr row.
        SCOPED_TRACE(c.score.dump());
        EXPECT_EQ(switch_base_score(c.score), c.base);
    }
}

// --- whole pulses over a scratch bus ---

// A scratch folder for the files a switch item names: their paths are part of the scored text,
// and the usual scratch name holds "tarn" (and random letters), so this one is digits only.
class PlainDir {
  public:
    PlainDir() {
        // The process id keeps test processes running side by side apart, and the counter does so
        // for the fixtures within one process.
        static int made = 0;
        path_ = fs::path("/tmp") /
                ("discern-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::create_directories(path_);
    }
    ~PlainDir() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Names passed here end up in the scored text too. They must avoid the patterns, and a leading
    // 5 after a folder ending in 1 would already form "1/5".
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Sets up the folders and the World shared by the pulse tests. Nothing is cleared between pulses
// of one test, so a later pulse sees earlier files unless the test overwrites them.
class DiscernTest : public ::testing::Test {
  protected:
    fs::path bus() const { return world_.bus_dir(); }
    std::string at(std::string_view name) const { return (bus() / name).string(); }

    // The candidates of a pulse by id, in sorted order, with their scores and actions.
    struct Row {
        std::string id;
        std::int64_t score;
        std::string action;
        // Lets EXPECT_EQ compare whole vectors of rows, which checks order, score and action
        // together.
        bool operator==(const Row&) const = default;
    };
    // Expects complete candidates: the conversions throw when an id, score or action has another
    // JSON type.
    static std::vector<Row> rows_of(const json& list) {
        std::vector<Row> rows;
        for (const json& c : list) rows.push_back({c["id"], c["score"], c["action"]});
        return rows;
    }

    // Ages count back from one moment fixed at set-up, not from the current time. Two files given
    // the same age thus get exactly the same time, which EqualTimesKeepListingOrder needs.
    void set_age(const fs::path& file, int seconds_old) {
        fs::last_write_time(file, base_time_ - std::chrono::seconds(seconds_old));
    }

    // Replaces the whole switch file, so each call starts from a new list. The phase reads its
    // items from the "hybrid" key.
    void write_switch(const json& items) {
        test::write(bus() / "TARN_VRM_SWITCH.json", json{{"hybrid", items}}.dump());
    }

    test::TempDir project_;
    test::TempDir home_;
    PlainDir plain_;
    // Initialised from project_ and home_, so it must stay declared after them: members are built
    // in the order of declaration.
    World world_ = test::test_world(project_.path(), home_.path());
    fs::file_time_type base_time_ = fs::file_time_type::clock::now();
};

TEST_F(DiscernTest, EmptyBusGivesTheFallbackPick) {
    json r = pulse(world_).doc;
    EXPECT_EQ(r["errors"], json::array({"missing TARN_VRM_SWITCH.json"}));
    EXPECT_EQ(r["cites"], json::array());
    EXPECT_EQ(r["candidates_n"], 0);
    EXPECT_EQ(r["top"], json::array());
    EXPECT_EQ(r["pick"], (json{{"id", "fallback"},
                               {"action", "HYBRID"},
                               {"score", 0},
                               {"cite", "tarn · discern · empty corpus"},
                               {"note", "no candidates · pull VRM mail"}}));
    EXPECT_EQ(r["say"], "discern · pick=fallback · score=0 · candidates=0");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["llm"], false);
    EXPECT_EQ(r["version"], "tarn-discern-0.1");
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    EXPECT_EQ(r["not"], json::array({"bodo_gym", "null_pick", "brain_of_others"}));

    EXPECT_EQ(test::read(bus() / "TARN_DISCERN_NOW.txt"),
              "# TARN DISCERN · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=discern\nexit=0\n"
              "pick=fallback\nscore=0\ncandidates_n=0\ncmd=gototarn discern\n");
    const std::string bytes = pretty_json_line(r);
    EXPECT_EQ(test::read(bus() / "TARN_DISCERN_LAST.json"), bytes);
    EXPECT_EQ(test::read(project_ / "releases/discern.json"), bytes);
    // The mirror copy only goes into a mirror folder that is already there.
    EXPECT_FALSE(fs::exists(world_.mirror_dir()));
    fs::create_directories(world_.mirror_dir());
    pulse(world_).doc;
    EXPECT_EQ(test::read(world_.mirror_dir() / "discern.json"), bytes);
}

TEST_F(DiscernTest, SwitchItems) {
    const fs::path mail = plain_ / "mail.txt";
    test::write(mail, "Appointment at nine\n");
    json items = json::array({
        {{"path", mail.string()}, {"kind", "vrm"}, {"score", 499}},
        {{"path", (plain_ / "nowhere.txt").string()}, {"kind", "tarn"}, {"score", -499}},
        {{"path", 5}, {"kind", json::array()}, {"score", "100"}},
        "not an object",
        {{"kind", "x"}, {"score", 1e12}},
    });
    write_switch(items);
    json r = pulse(world_).doc;
    EXPECT_EQ(r["errors"], json::array());
    EXPECT_EQ(r["cites"], json::array({at("TARN_VRM_SWITCH.json")}));
    EXPECT_EQ(rows_of(r["top"]), (std::vector<Row>{
                                     {"switch-4", 42949672, "KEEP"},
                                     // 9 + vrm + appointment; BLINK for the appointment
                                     {"switch-0", 18, "BLINK"},
                                     {"switch-2", 0, "HYBRID"},
                                     {"switch-3", 0, "HYBRID"},
                                     // -9 + tarn
                                     {"switch-1", -7, "SKIP"},
                                 }));
    const json& first = r["top"][1];
    EXPECT_EQ(first, (json{{"id", "switch-0"},
                           {"source", mail.string()},
                           {"kind", "vrm"},
                           {"score", 18},
                           {"tags", {"appointment", "vrm"}},
                           {"action", "BLINK"},
                           {"cite", mail.string()}}));
    EXPECT_EQ(r["top"][2]["source"], "");
    EXPECT_EQ(r["top"][2]["kind"], "");
    // The first BLINK or KEEP in sorted order.
    EXPECT_EQ(r["pick"]["id"], "switch-4");

    // Only the first twelve items count.
    write_switch(json(std::vector<json>(15, json{{"kind", "k"}, {"path", "p"}})));
    EXPECT_EQ(pulse(world_).doc["candidates_n"], 12);
}

TEST_F(DiscernTest, SwitchFileTextIsItsFirst4000Characters) {
    const std::string e_acute = "\xc3\xa9";  // two bytes, one character
    std::string just_in, just_out;
    for (int i = 0; i < 3995; ++i) just_in += e_acute;
    just_out = just_in + e_acute;
    fs::create_directories(plain_ / "folder");
    ASSERT_EQ(::mkfifo((plain_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", plain_ / "zero");
    struct Case {
        const char* name;
        std::string text;  // none written when empty
        std::int32_t score;
    };
    const Case cases[] = {
        {"ends at 4000", just_in + "blink", 4},
        {"ends at 4001", just_out + "blink", 0},
        {"bad byte after the opening", "blink" + std::string(200000, 'x') + "\xff", 0},
        {"cut character at the end", "blink \xe2\x82", 0},
        {"folder", "", 0},
        {"fifo", "", 0},
        {"zero", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = plain_ / c.name;
        if (!c.text.empty()) test::write(file, c.text);
        write_switch(json::array({{{"path", file.string()}, {"kind", "k"}}}));
        json r = pulse(world_).doc;
        ASSERT_EQ(r["candidates_n"], 1);
        EXPECT_EQ(r["top"][0]["score"], c.score);
    }
}

TEST_F(DiscernTest, HonestStats) {
    struct Case {
        std::string text;
        std::int32_t score;
        const char* action;
        json estimate;
    };
    const Case cases[] = {
        {R"({"bodo": {"good_choice_estimate": 0.35}})", 2, "HYBRID", 0.35},
        {R"({"bodo": {"good_choice_estimate": 0.349}})", -8, "SKIP", 0.349},
        {R"({"bodo": {"good_choice_estimate": 1}})", 2, "HYBRID", 1},
        {R"({"bodo": {"good_choice_estimate": "0.9"}})", -8, "SKIP", 0.2},
        {R"({"bodo": {}})", -8, "SKIP", 0.2},
        {"[1, 2]", -8, "SKIP", 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::write(bus() / "BODO_TARN_HONEST_STATS.json", c.text);
        json r = pulse(world_).doc;
        ASSERT_EQ(r["candidates_n"], 1);
        const std::string path = at("BODO_TARN_HONEST_STATS.json");
        EXPECT_EQ(r["top"][0], (json{{"id", "honest-bodo"},
                                     {"source", path},
                                     {"kind", "honest_stats"},
                                     {"score", c.score},
                                     {"tags", {"honest", "one_fifth"}},
                                     {"action", c.action},
                                     {"cite", path},
                                     {"note", "Bodo ~1/5 · do not copy gym judgment"},
                                     {"good_choice_estimate", c.estimate}}));
        EXPECT_EQ(r["cites"], json::array({path}));
    }
    // Not JSON: no candidate, no cite and no error.
    test::write(bus() / "BODO_TARN_HONEST_STATS.json", "{");
    json r = pulse(world_).doc;
    EXPECT_EQ(r["candidates_n"], 0);
    EXPECT_EQ(r["cites"], json::array());
    EXPECT_EQ(r["errors"].size(), 1u);
}

TEST_F(DiscernTest, StampFilesInTheirOrder) {
    test::write(bus() / "TILDA_OPENROUTER_AGENT_FYI.txt", "own this");
    test::write(bus() / "VRM_MAIL_PULL_NOW.txt", "imap ok");
    test::write(bus() / "TARN_VRM_LEARN_NOW.txt", "imap ok");
    // Pulled below -1 by other words, yet BLINK for the appointment.
    test::write(bus() / "LEARN_NOW.txt", "appointment · mouth_fail · brain of others");
    test::write(bus() / "TARN_MARA_MAIL_HOT.txt", "honest \xff");  // not UTF-8
    fs::create_directories(bus() / "TARN_MAIL_DIGEST_NOW.txt");
    ASSERT_EQ(::mkfifo((bus() / "VRM_GMAIL_NOW.txt").c_str(), 0600), 0);
    json r = pulse(world_).doc;
    EXPECT_EQ(r["cites"], json::array({at("TARN_VRM_LEARN_NOW.txt"), at("VRM_MAIL_PULL_NOW.txt"),
                                       at("LEARN_NOW.txt"), at("TILDA_OPENROUTER_AGENT_FYI.txt")}));
    EXPECT_EQ(rows_of(r["top"]), (std::vector<Row>{
                                     {"TARN_VRM_LEARN_NOW.txt", 4, "HYBRID"},
                                     {"VRM_MAIL_PULL_NOW.txt", 4, "HYBRID"},
                                     {"TILDA_OPENROUTER_AGENT_FYI.txt", 4, "HYBRID"},
                                     {"LEARN_NOW.txt", -6, "BLINK"},
                                 }));
    EXPECT_EQ(r["top"][3]["tags"], json({"mouth_fail", "brain_others", "appointment", "fail"}));
    EXPECT_EQ(r["top"][3]["kind"], "stamp");
    EXPECT_EQ(r["pick"]["id"], "LEARN_NOW.txt");
    EXPECT_EQ(r["blink_n"], 1);
    EXPECT_EQ(r["keep_n"], 0);
    EXPECT_EQ(r["skip_n"], 0);
}

TEST_F(DiscernTest, LongFilesScoreAsIfReadWhole) {
    // Stamp and mail files are scored a piece at a time; these put a pattern or a character
    // across the reader's 64 KiB piece boundaries.
    constexpr std::size_t piece = 64 * 1024;
    const auto filler = [](std::size_t n) { return std::string(n, 'x'); };
    struct Case {
        const char* name;
        std::string text;
        Labels labels;
    };
    const Case cases[] = {
        {"pattern across the first boundary", filler(piece - 6) + "appointment", {"appointment"}},
        {"middle dot across it", filler(piece - 7) + "PROVE · GREEN", {"prove_green"}},
        {"character across it", filler(piece - 1) + "\xc3\xa9remind", {"remind"}},
        {"capital I with dot across it", filler(piece - 3) + "BL\xc4\xb0NK", {}},
        {"pattern across the second boundary",
         filler(2 * piece - 10) + "fenn_brain_of_others",
         {"fenn_others"}},
        {"patterns far apart", "blink" + filler(3 * piece) + "tarn", {"tarn", "blink"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write(bus() / "LEARN_NOW.txt", c.text);
        test::write(bus() / "vrm_mail_corpus/m", c.text);
        json r = pulse(world_).doc;
        ASSERT_EQ(r["candidates_n"], 2);
        EXPECT_EQ(r["top"][0]["tags"], json(c.labels));
        EXPECT_EQ(r["top"][1]["tags"], json(c.labels));
        EXPECT_EQ(score_text(c.text).labels, c.labels);
    }
}

TEST_F(DiscernTest, MailCorporaNewestFirstWithinTheirLimits) {
    const fs::path vrm = bus() / "vrm_mail_corpus";
    for (int i = 0; i < 10; ++i) {
        const fs::path file = vrm / ("m" + std::to_string(i));
        test::write(file, i == 7 ? "ship" : "tarn");
        set_age(file, 100 - i);  // m9 is the newest
    }
    // Not regular files: never counted, never given an index.
    fs::create_directories(vrm / "sub");
    ASSERT_EQ(::mkfifo((vrm / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", vrm / "zero");
    fs::create_symlink(vrm / "m0", vrm / "link");  // a link to a mail is that mail
    const fs::path mara = bus() / "tarn_mara_mail_corpus";
    for (int i = 0; i < 5; ++i) test::write(mara / ("n" + std::to_string(i)), "vrm");

    json r = pulse(world_).doc;
    EXPECT_EQ(r["cites"], json::array({vrm.string(), mara.string()}));
    std::vector<std::string> ids, sources;
    for (const json& c : r["top"]) {
        ids.push_back(c["id"]);
        sources.push_back(c["source"]);
    }
    // Score 3 first, then the score-2 mails in collection order: vrm before mara.
    EXPECT_EQ(ids, (std::vector<std::string>{"vrm_mail-2", "vrm_mail-0", "vrm_mail-1", "vrm_mail-3",
                                             "vrm_mail-4", "vrm_mail-5", "vrm_mail-6", "vrm_mail-7",
                                             "mara_mail-0", "mara_mail-1", "mara_mail-2"}));
    EXPECT_EQ(sources[0], (vrm / "m7").string());
    EXPECT_EQ(sources[1], (vrm / "m9").string());
    EXPECT_EQ(sources[7], (vrm / "m2").string());
    EXPECT_EQ(r["top"][8]["kind"], "mara_mail");

    // The newest cannot be read: it keeps its index, and only seven mails are made.
    test::write(vrm / "m9", "\xff");
    set_age(vrm / "m9", 0);
    r = pulse(world_).doc;
    ids.clear();
    for (const json& c : r["top"]) {
        if (c["kind"] == "vrm_mail") ids.push_back(c["id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"vrm_mail-2", "vrm_mail-1", "vrm_mail-3", "vrm_mail-4",
                                             "vrm_mail-5", "vrm_mail-6", "vrm_mail-7"}));
}

TEST_F(DiscernTest, EqualTimesKeepListingOrder) {
    const fs::path vrm = bus() / "vrm_mail_corpus";
    for (int i = 0; i < 12; ++i) {
        const fs::path file = vrm / ("m" + std::to_string(i));
        test::write(file, "x");
        set_age(file, 50);
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(vrm)) listed.push_back(entry.path().string());
    json r = pulse(world_).doc;
    ASSERT_EQ(r["candidates_n"], 8);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r["top"][i]["id"], "vrm_mail-" + std::to_string(i));
        EXPECT_EQ(r["top"][i]["source"], listed[i]);
    }
}

TEST_F(DiscernTest, CorpusPathsThatAreNotFolders) {
    // Something in the folder's place exists, so it is cited, but nothing is listed.
    test::write(bus() / "vrm_mail_corpus", "tarn");
    ASSERT_EQ(::mkfifo((bus() / "tarn_mara_mail_corpus").c_str(), 0600), 0);
    json r = pulse(world_).doc;
    EXPECT_EQ(r["candidates_n"], 0);
    EXPECT_EQ(r["cites"], json::array({at("vrm_mail_corpus"), at("tarn_mara_mail_corpus")}));
}

TEST_F(DiscernTest, MailNamesThatAreNotUtf8StillWriteTheReport) {
    test::write(bus() / "vrm_mail_corpus" / "bad\xff.txt", "tarn");
    json r = pulse(world_).doc;
    ASSERT_EQ(r["candidates_n"], 1);
    EXPECT_EQ(r["top"][0]["source"], at("vrm_mail_corpus") + "/bad\xef\xbf\xbd.txt");
    EXPECT_EQ(test::read(bus() / "TARN_DISCERN_LAST.json"), pretty_json_line(r));
    EXPECT_NE(pretty_json_line(r), "{}\n");
}

TEST_F(DiscernTest, FeedSourcesAndChallenges) {
    json sources = json::array({
        {{"id", "gototarn_wire"},
         {"url", "https://lang.example/lang/wire.json"},
         {"score", 15},
         {"tags", {"http_200", "ok_true"}},
         {"action", "KEEP"},
         {"http", 200}},
        {{"id", 7}, {"score", 2.5}, {"action", 3}, {"tags", "http_200"}},
    });
    for (int i = 0; i < 20; ++i) sources.push_back({{"id", "row"}, {"score", -20}});
    json challenges =
        json::array({{{"kind", "door_down"}, {"id", "x"}, {"http", 0}}, {{"kind", "spa_silt"}}});
    test::write(bus() / "TARN_FEED_LAST.json",
                json{{"sources", sources}, {"challenge", challenges}}.dump());
    json r = pulse(world_).doc;
    const std::string feed = at("TARN_FEED_LAST.json");
    EXPECT_EQ(r["cites"], json::array({feed}));
    EXPECT_EQ(r["candidates_n"], 16 + 2);
    EXPECT_EQ(r["top"][0], (json{{"id", "feed-0-gototarn_wire"},
                                 {"source", "https://lang.example/lang/wire.json"},
                                 {"kind", "internet_feed"},
                                 {"score", 15},
                                 {"tags", {"http_200", "ok_true"}},
                                 {"action", "KEEP"},
                                 {"cite", "https://lang.example/lang/wire.json"},
                                 {"http", 200}}));
    EXPECT_EQ(r["top"][1], (json{{"id", "feed-1-feed"},
                                 {"source", ""},
                                 {"kind", "internet_feed"},
                                 {"score", 0},
                                 {"tags", json::array()},
                                 {"action", "HYBRID"},
                                 {"cite", ""},
                                 {"http", nullptr}}));
    EXPECT_EQ(r["top"][2], (json{{"id", "challenge-0"},
                                 {"source", "tarn_feed_challenge"},
                                 {"kind", "source_challenge"},
                                 {"score", -3},
                                 {"tags", {"challenge", "phase_mismatch"}},
                                 {"action", "BLINK"},
                                 {"cite", feed},
                                 {"detail", challenges[0]}}));
    EXPECT_EQ(r["top"][3]["id"], "challenge-1");
    EXPECT_EQ(r["top"][4]["id"], "feed-2-row");
    EXPECT_EQ(r["top"].size(), 12u);
    EXPECT_EQ(r["blink_n"], 2);
    EXPECT_EQ(r["keep_n"], 1);
    EXPECT_EQ(r["say"], "discern · pick=feed-0-gototarn_wire · score=15 · candidates=18");
    EXPECT_EQ(test::read(bus() / "TARN_DISCERN_NOW.txt"),
              "# TARN DISCERN · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=discern\nexit=0\n"
              "pick=feed-0-gototarn_wire\nscore=15\ncandidates_n=18\ncmd=gototarn discern\n");
}

TEST_F(DiscernTest, PickRule) {
    struct Source {
        std::int64_t score;
        const char* action;
    };
    struct Case {
        const char* name;
        std::vector<Source> sources;
        const char* pick;  // feed-<index>-s
    };
    const Case cases[] = {
        {"a higher BLINK beats a KEEP", {{12, "KEEP"}, {15, "BLINK"}}, "feed-1-s"},
        {"a higher KEEP beats a BLINK", {{12, "BLINK"}, {15, "KEEP"}}, "feed-1-s"},
        {"HYBRID over a higher SKIP", {{20, "SKIP"}, {1, "HYBRID"}, {5, "HYBRID"}}, "feed-2-s"},
        {"only SKIP: the highest", {{-9, "SKIP"}, {-2, "SKIP"}}, "feed-1-s"},
        {"other words: the first", {{-9, "READ"}, {4, "WAIT"}}, "feed-1-s"},
        {"equal scores keep their order", {{7, "BLINK"}, {7, "BLINK"}}, "feed-0-s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json sources = json::array();
        for (const Source& s : c.sources)
            sources.push_back({{"id", "s"}, {"score", s.score}, {"action", s.action}});
        test::write(bus() / "TARN_FEED_LAST.json", json{{"sources", sources}}.dump());
        EXPECT_EQ(pulse(world_).doc["pick"]["id"], c.pick);
    }
}

TEST_F(DiscernTest, EqualScoresKeepCollectionOrder) {
    // Score 4 each: a switch item, a stamp, a mail and a feed source, collected in that order.
    write_switch(json::array({{{"kind", "tarn"}, {"path", "vrm"}}}));
    test::write(bus() / "LEARN_NOW.txt", "imap ok");
    test::write(bus() / "vrm_mail_corpus" / "m", "own this");
    test::write(bus() / "TARN_FEED_LAST.json",
                R"({"sources": [{"id": "s", "score": 4, "action": "HYBRID"}]})");
    json r = pulse(world_).doc;
    EXPECT_EQ(rows_of(r["top"]), (std::vector<Row>{{"switch-0", 4, "HYBRID"},
                                                   {"LEARN_NOW.txt", 4, "HYBRID"},
                                                   {"vrm_mail-0", 4, "HYBRID"},
                                                   {"feed-0-s", 4, "HYBRID"}}));
    EXPECT_EQ(r["pick"]["id"], "switch-0");
    EXPECT_EQ(r["cites"], json::array({at("TARN_VRM_SWITCH.json"), at("LEARN_NOW.txt"),
                                       at("vrm_mail_corpus"), at("TARN_FEED_LAST.json")}));
}

TEST_F(DiscernTest, InputsThatAreNotFilesCountAsMissing) {
    fs::create_directories(bus());
    ASSERT_EQ(::mkfifo((bus() / "TARN_VRM_SWITCH.json").c_str(), 0600), 0);
    fs::create_directories(bus() / "TARN_FEED_LAST.json");
    fs::create_symlink("/dev/zero", bus() / "BODO_TARN_HONEST_STATS.json");
    json r = pulse(world_).doc;
    EXPECT_EQ(r["errors"], json::array({"missing TARN_VRM_SWITCH.json"}));
    EXPECT_EQ(r["cites"], json::array());
    EXPECT_EQ(r["candidates_n"], 0);
    EXPECT_EQ(r["pick"]["id"], "fallback");
}

}  // namespace
}  // namespace tarn::discern
