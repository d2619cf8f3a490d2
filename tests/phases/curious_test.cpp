#include "phases/curious.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/pretty_json.hpp"
#include "test_support.hpp"

namespace tarn::curious {
namespace {

using nlohmann::json;
using Files = std::map<std::string, std::string>;

// Bus entries that are not files with text.
const std::string fifo = "<fifo>";
// lay() compares the whole content of an entry with these two markers, so a row cannot use either
// string as real file text.
const std::string folder = "<folder>";

// A scratch project and HOME with a bus laid out from a table row.
class CuriousTest : public ::testing::Test {
  protected:
    // Must name the same folder that pulse() derives from HOME, since tests both lay input here
    // and read the phase's output back from here.
    fs::path bus() const { return home_ / "fleet/bus/mara"; }

    // Each call builds a new World over the same two folders. A test can therefore change its own
    // copy, as the other_carver case does, while files on disk carry over from one pulse to the
    // next.
    World world(std::map<std::string, std::string> env = {}) const {
        return test::test_world(project_.path(), home_.path(), std::move(env));
    }

    // Adds to what is already on disk and clears nothing. VERSION goes to the project root, every
    // other name to the bus. A failed ASSERT in here leaves lay() alone, not the calling test,
    // which then runs on with the remaining entries not laid.
    void lay(const Files& files) {
        fs::create_directories(bus());
        for (const auto& [name, content] : files) {
            const fs::path path = name == "VERSION" ? project_ / name : bus() / name;
            if (content == fifo) {
                // mkfifo fails when the path exists, so a row that lays a FIFO needs the bus
                // removed beforehand.
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else if (content == folder) {
                fs::create_directories(path);
            } else {
                test::write(path, content);
            }
        }
    }

    // "@NAME" stands for the path of NAME in the bus, "@carver" for the default carver link.
    std::string resolve(const std::string& text) const {
        // The exact match has to come before the prefix test, or "@carver" would become a file
        // path in the bus. The host is taken from a default world(), so a test that sets another
        // carver host must spell its link out.
        if (text == "@carver") return "https://" + world().hosts.of(HostRole::carver) + "/link";
        if (text.starts_with('@')) return (bus() / text.substr(1)).string();
        // Text without a mark passes unchanged, which is how "VERSION", full links and the empty
        // cite get through the same call.
        return text;
    }

    // GoogleTest builds a new fixture for each test, so tests cannot see each other's files. The
    // rows of one table share these folders.
    test::TempDir project_;
    test::TempDir home_;
};

// These names serve twice: as keys for lay() and, with "@" in front, as the cite expected from the
// question the file causes.
const std::string mail = "TARN_MARA_MAIL_NOW.txt";
const std::string digest = "TARN_MAIL_DIGEST_NOW.txt";
const std::string feed = "TARN_FEED_NOW.txt";
const std::string discern = "TARN_DISCERN_NOW.txt";
const std::string fyi = "TILDA_OPENROUTER_AGENT_FYI.txt";
const std::string steal = "TARN_DEV_COMMUNITY_STEAL.txt";

// The content of the note plays no part in this question: "anything" and "x" in the rows below
// lead to the same text.
const std::string q_fyi =
    "OpenRouter agent is behind · what would Tarn learn cheaper from her own corpus first?";
const std::string q_carver = "Did carver /link yield a searchable moment · or only a URL stamp?";
// Both values are text because "?" takes the place of one that could not be read: a mail file
// holding just "n=3" gives q_mail("3", "?").
std::string q_mail(std::string_view n, std::string_view works) {
    return "Do the last " + std::string(n) + " digests work (" + std::string(works) +
           ") · what context carries to next tick?";
}
std::string q_wedge(std::string_view wedge) {
    return "What ONE technique in " + std::string(wedge) +
           " can Tarn learn without becoming that channel?";
}
// Takes the phase as text, not as a number, because values such as "+7", "4x" or an empty one
// appear in the question just as they were written.
std::string q_default(std::string_view phase) {
    return "Phase " + std::string(phase) +
           " · what door is still closed that a small tick could "
           "open?";
}

// Builds a whole question object. Comparing whole objects means that a key added to, or dropped
// from, the phase's questions fails the test as well as a changed value.
json question(std::string q, std::string why, std::string cite, std::string heat,
              std::string lane) {
    return {{"q", q}, {"why", why}, {"cite", cite}, {"heat", heat}, {"lane", lane}};
}

TEST_F(CuriousTest, WhichQuestionsTheBusAsks) {
    struct Case {
        const char* name;
        Files files;
        std::map<std::string, std::string> env;
        // (q, cite) of each kept question, in order.
        std::vector<std::pair<std::string, std::string>> questions;
        std::vector<std::string> cites;
    };
    const Case cases[] = {
        {"empty bus: the default only, with no experiment question",
         {},
         {},
         {{q_default("?"), "VERSION"}},
         {}},
        {"mail counts",
         {{mail, "n=2\nworks=yes\n"}},
         {},
         {{q_mail("2", "yes"), "@" + mail}},
         {"@" + mail}},
        {"digest alone",
         {{digest, "n=9\nworks=no\n"}},
         {},
         {{q_mail("?", "?"), "@" + digest}},
         {"@" + digest}},
        {"digest cited, counts from the mail file",
         {{mail, "n=3\n"}, {digest, "x\n"}},
         {},
         {{q_mail("3", "?"), "@" + digest}},
         {"@" + digest}},
        {"mail file that is not text still asks",
         {{mail, "n=2\xff\n"}},
         {},
         {{q_mail("?", "?"), "@" + mail}},
         {"@" + mail}},
        {"feed and discern picks",
         {{feed, "# TARN FEED · t\npick=rfc_9110\n"}, {discern, "pick=vrm_04\n"}},
         {},
         {{"Why keep rfc_9110 · what would challenge it next tick?", "@" + feed},
          {"If pick=vrm_04 is wrong · what disk cite proves it?", "@" + discern}},
         {"@" + feed, "@" + discern}},
        {"feed and discern without picks",
         {{feed, "verdict=GREEN\n  pick=indented\n"}, {discern, ""}},
         {},
         {{"Why keep feed · what would challenge it next tick?", "@" + feed},
          {"If pick=discern is wrong · what disk cite proves it?", "@" + discern}},
         {"@" + feed, "@" + discern}},
        {"FYI note", {{fyi, "anything"}}, {}, {{q_fyi, "@" + fyi}}, {"@" + fyi}},
        {"open wedge",
         {{steal, "wedge=agent_loops\nurl=https://v.example/1\n"}},
         {},
         {{q_wedge("agent_loops"), "https://v.example/1"}, {q_carver, "@carver"}},
         {"@" + steal}},
        {"answered by a technique key: no wedge question, default carver link",
         {{steal, "technique=x\n"}},
         {},
         {{q_carver, "@carver"}},
         {"@" + steal}},
        {"answered key, own carver link",
         {{steal, "wedge=w\nanswered=\ncarver_link=https://c.example/m/7\n"}},
         {},
         {{q_carver, "https://c.example/m/7"}},
         {"@" + steal}},
        {"steal file without key=value lines",
         {{steal, "just prose\n"}},
         {},
         {{q_wedge("unknown"), ""}, {q_carver, "@carver"}},
         {"@" + steal}},
        {"experiments off",
         {{steal, "wedge=w\n"}},
         {{"TARN_CURIOUS_EXPERIMENT", "0"}},
         {{q_default("?"), "VERSION"}},
         {}},
        {"experiments on for false",
         {{steal, "technique=x\n"}},
         {{"TARN_CURIOUS_EXPERIMENT", "false"}},
         {{q_carver, "@carver"}},
         {"@" + steal}},
        {"experiments on for 00",
         {{steal, "technique=x\n"}},
         {{"TARN_CURIOUS_EXPERIMENT", "00"}},
         {{q_carver, "@carver"}},
         {"@" + steal}},
        {"every kind: the carver question is the one cut",
         {{mail, "n=1\nworks=yes\n"},
          {feed, "pick=a\n"},
          {discern, "pick=b\n"},
          {fyi, "x"},
          {steal, "wedge=w\n"}},
         {},
         {{q_mail("1", "yes"), "@" + mail},
          {"Why keep a · what would challenge it next tick?", "@" + feed},
          {"If pick=b is wrong · what disk cite proves it?", "@" + discern},
          {q_fyi, "@" + fyi},
          {q_wedge("w"), ""}},
         {"@" + mail, "@" + feed, "@" + discern, "@" + fyi, "@" + steal}},
        // Entries that are not files are no reason to ask, and are never opened (a FIFO with
        // no writer would hang a plain read). The steal file counts as there when anything is.
        {"FIFOs and folders",
         {{mail, fifo}, {digest, folder}, {feed, fifo}, {discern, folder}, {fyi, fifo}},
         {},
         {{q_default("?"), "VERSION"}},
         {}},
        {"a FIFO as the steal file is there but says nothing",
         {{steal, fifo}},
         {},
         {{q_wedge("unknown"), ""}, {q_carver, "@carver"}},
         {"@" + steal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bus());
        lay(c.files);
        json r = pulse(world(c.env)).doc;
        std::vector<std::pair<std::string, std::string>> asked;
        for (const json& q : r["questions"]) asked.emplace_back(q["q"], q["cite"]);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& [q, cite] : c.questions) expected.emplace_back(q, resolve(cite));
        EXPECT_EQ(asked, expected);
        std::vector<std::string> cites;
        for (const std::string& cite : c.cites) cites.push_back(resolve(cite));
        EXPECT_EQ(r["cites"], json(cites));
        EXPECT_EQ(r["n"], expected.size());
    }
}

TEST_F(CuriousTest, EveryKindInFull) {
    lay({{mail, "n=1\nworks=yes\n"},
         {feed, "pick=a\n"},
         {discern, "pick=b\n"},
         {fyi, "x"},
         {steal, "wedge=w\nurl=u\n"}});
    json full = pulse(world()).doc;
    EXPECT_EQ(
        full["questions"],
        json::array({
            question(q_mail("1", "yes"),
                     "lane1 auto learn · last 1–3 mails · digest · understand · context · "
                     "repeat",
                     resolve("@" + mail), "high", "auto_learn"),
            question("Why keep a · what would challenge it next tick?",
                     "lane1 auto learn · internet feed", resolve("@" + feed), "med", "auto_learn"),
            question("If pick=b is wrong · what disk cite proves it?",
                     "lane1 auto learn · never null", resolve("@" + discern), "med", "auto_learn"),
            question(q_fyi, "lane1 · Oskar FYI · no chase", resolve("@" + fyi), "low",
                     "auto_learn"),
            question(q_wedge("w"), "lane2 experiment · one video · not auto", "u", "low",
                     "experiment"),
        }));

    fs::remove_all(bus());
    lay({{steal, "answered=yes\n"}});
    World other_carver = world();
    other_carver.hosts.set(HostRole::carver, "carver.example:8443");
    EXPECT_EQ(pulse(other_carver).doc["questions"],
              json::array({question(q_carver, "lane2 experiment · carver eyes · not auto",
                                    "https://carver.example:8443/link", "low", "experiment")}));

    fs::remove_all(bus());
    lay({{"VERSION", "release=2\nphase=41\n"}});
    EXPECT_EQ(pulse(world()).doc["questions"],
              json::array({question(q_default("41"), "lane1 curious default · gate_next", "VERSION",
                                    "med", "auto_learn")}));
}

TEST_F(CuriousTest, ResultAndTextReport) {
    lay({{"VERSION", "phase=41\n"}, {feed, "pick=rfc\n"}, {discern, "pick=vrm\n"}});
    json r = pulse(world()).doc;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["version"], "tarn-curious-0.1");
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    EXPECT_EQ(r["law"], "curious · ask from disk cites · want to know · not wait · not LLM");
    EXPECT_EQ(r["agent"], "tarn");
    EXPECT_EQ(r["kind"], "curious");
    EXPECT_EQ(r["phase"], 41);
    EXPECT_EQ(r["llm"], false);
    EXPECT_EQ(r["say"], "curious · 2 asks · phase=41 · want to know · not LLM");
    EXPECT_EQ(r.size(), 12u);

    EXPECT_EQ(test::read(bus() / "TARN_CURIOUS_LAST.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(bus() / "TARN_CURIOUS_NOW.txt"),
              "# TARN CURIOUS · 2026-12-14T13:05:00Z\n"
              "verdict=GREEN\n"
              "phase=41\n"
              "n=2\n"
              "cmd=gototarn curious\n"
              "law=curious · ask from disk cites · want to know · not wait · not LLM\n"
              "----\n"
              "Q1 · Why keep rfc · what would challenge it next tick? · why=lane1 auto learn · "
              "internet feed\n"
              "Q2 · If pick=vrm is wrong · what disk cite proves it? · why=lane1 auto learn · "
              "never null\n");
    // No releases or mirror copy for this phase.
    fs::create_directories(world().mirror_dir());
    pulse(world()).doc;
    EXPECT_FALSE(fs::exists(project_ / "releases"));
    EXPECT_TRUE(fs::is_empty(world().mirror_dir()));
}

TEST_F(CuriousTest, PhaseTextAndNumber) {
    struct Case {
        const char* version;  // nullptr: no VERSION file
        std::string text;
        int number;
    };
    const Case cases[] = {
        {nullptr, "?", 34},          {"release=1\n", "?", 34},      {"phase=41\n", "41", 41},
        {"phase= +7 \r\n", "+7", 7}, {"phase=\nphase=9\n", "", 34}, {"phase=4x\n", "4x", 34},
        {"phase=-2\n", "-2", 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "none");
        fs::remove(project_ / "VERSION");
        if (c.version) test::write(project_ / "VERSION", c.version);
        json r = pulse(world()).doc;
        EXPECT_EQ(r["phase"], c.number);
        EXPECT_EQ(r["say"], "curious · 1 asks · phase=" + c.text + " · want to know · not LLM");
        EXPECT_EQ(r["questions"][0]["q"], q_default(c.text));
        EXPECT_NE(test::read(bus() / "TARN_CURIOUS_NOW.txt").find("\nphase=" + c.text + "\n"),
                  std::string::npos);
    }
}

TEST_F(CuriousTest, AlwaysGrowKeepsOtherLinesAndMovesItsPairToTheEnd) {
    const std::string top = q_default("?");
    const std::string pair = "curious_n=1\ncurious_top=" + top + "\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::optional<std::string> second = std::nullopt;  // after a second run, when it differs
    };
    const Case cases[] = {
        {"missing: written anew",
         "",  // not laid
         "# TARN ALWAYS GROW · 2026-12-14T13:05:00Z\n"
         "law=curious · ask from disk cites · want to know · not wait · not LLM\n"
         "phase=?\n" +
             pair + "\n"},
        {"heading, chore line and an old pair in the middle",
         "# TARN ALWAYS GROW · t\ncurious_top=old\nchore=feed\ncurious_n=4\nlast=1",
         "# TARN ALWAYS GROW · t\nchore=feed\nlast=1\n" + pair},
        {"every curious_ line goes, only those",
         "curious_extra=1\n curious_n=indented\ncuriosity=keep\n\nend\n",
         " curious_n=indented\ncuriosity=keep\n\nend\n" + pair},
        // Lines split at line feeds, one carriage return before each dropped, joined with line
        // feeds: what is kept is each line's text, not its ending.
        {"CRLF line endings", "a=1\r\ncurious_n=2\r\nb=2\r\n", "a=1\nb=2\n" + pair},
        {"a lone carriage return inside a line stays", "a=1\rb=2\ncurious_n=2\n",
         "a=1\rb=2\n" + pair},
        {"CRCR: only the carriage return before the line feed goes", "keep me\r\r\ncurious_n=1\r\n",
         "keep me\r\n" + pair, "keep me\n" + pair},
        {"empty", "", pair},
        {"a line that is not UTF-8 is kept, not the file lost", "chore=x\xff\ncurious_n=3\nz=1\n",
         "chore=x\xff\nz=1\n" + pair},
    };
    const fs::path grow = bus() / "TARN_ALWAYS_GROW.txt";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        fs::remove_all(bus());
        fs::create_directories(bus());
        if (i > 0) test::write(grow, c.before);
        pulse(world()).doc;
        EXPECT_EQ(test::read(grow), c.after);
        // Once there, the file keeps one pair, always last.
        pulse(world()).doc;
        std::string again = c.second.value_or(c.after);
        if (i == 0) again.erase(again.find("curious_n="), pair.size());
        if (i == 0) again += pair;
        EXPECT_EQ(test::read(grow), again);
    }
}

// A file larger than the pieces it is read and written in: lines cut at piece ends, pairs
// scattered through it, a last line without its line feed.
TEST_F(CuriousTest, AlwaysGrowLargeFileKeepsEveryOtherLine) {
    std::string before;
    std::string kept;
    for (int i = 0; i < 30000; ++i) {
        std::string line =
            i % 997 == 0 ? fmt::format("curious_n={}", i) : fmt::format("chore={}", i);
        before += line + (i % 2 ? "\r\n" : "\n");
        if (!line.starts_with("curious_")) kept += line + "\n";
    }
    before += "tail without end";
    kept += "tail without end\n";
    const fs::path grow = bus() / "TARN_ALWAYS_GROW.txt";
    test::write(grow, before);
    pulse(world()).doc;
    EXPECT_EQ(test::read(grow), kept + "curious_n=1\ncurious_top=" + q_default("?") + "\n");
}

// A file with a second name is written in place, so both names see the new lines.
TEST_F(CuriousTest, AlwaysGrowWithASecondNameKeepsIt) {
    const fs::path grow = bus() / "TARN_ALWAYS_GROW.txt";
    const fs::path other = bus() / "grow-link.txt";
    test::write(grow, "chore=feed\ncurious_n=9\n");
    fs::create_hard_link(grow, other);
    pulse(world()).doc;
    const std::string want = "chore=feed\ncurious_n=1\ncurious_top=" + q_default("?") + "\n";
    EXPECT_EQ(test::read(grow), want);
    EXPECT_EQ(test::read(other), want);
}

TEST_F(CuriousTest, AlwaysGrowThatIsNotAFileIsLeftAlone) {
    const fs::path grow = bus() / "TARN_ALWAYS_GROW.txt";
    for (const std::string& kind : {fifo, folder}) {
        SCOPED_TRACE(kind);
        fs::remove_all(bus());
        lay({{"TARN_ALWAYS_GROW.txt", kind}});
        json r = pulse(world()).doc;  // returns: nothing waits on the FIFO
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(fs::is_fifo(grow), kind == fifo);
        EXPECT_EQ(fs::is_directory(grow), kind == folder);
        EXPECT_TRUE(fs::exists(bus() / "TARN_CURIOUS_NOW.txt"));
    }
}

TEST_F(CuriousTest, MakesTheBusFolder) {
    json r = pulse(world()).doc;
    EXPECT_EQ(r["n"], 1);
    EXPECT_EQ(r["cites"], json::array());
    EXPECT_TRUE(fs::exists(bus() / "TARN_CURIOUS_LAST.json"));
    EXPECT_TRUE(fs::exists(bus() / "TARN_ALWAYS_GROW.txt"));
}

}  // namespace
}  // namespace tarn::curious
