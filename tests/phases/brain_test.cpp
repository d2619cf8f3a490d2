/*
 * Checks how the brain phase turns files on disk into a list of facts, each with a key, a value, a
 * source and a cite. The facts come from the VERSION file, bus reports, release files, a learn
 * report, the tile cache and the discern result, beside some fixed law facts. A pulse stores the
 * list in the release folder and on the bus, and last_or_pulse can serve the release copy without
 * running one. The tests place files in scratch folders, run a pulse and pick facts out by key
 * prefix, so they check order and repeats as well as values.
 */
#include "phases/brain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn::brain {
namespace {

using nlohmann::json;

class BrainTest : public ::testing::Test {
  protected:
    fs::path bus() const { return world_.bus_dir(); }

    // The facts with this key, as key=value texts of compact JSON.
    static std::vector<std::string> facts_named(const json& result, std::string_view prefix) {
        // Matching is by prefix, so asking for "phase" also finds phase7, and a key that should
        // have been left out shows up as an extra entry. Values are JSON texts, which keeps the
        // text "37" apart from the number 37.
        std::vector<std::string> found;
        for (const json& f : result["facts"]) {
            std::string key = f["key"];
            if (key.starts_with(prefix)) found.push_back(key + "=" + *compact_json(f["value"]));
        }
        return found;
    }

    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
};

TEST_F(BrainTest, EmptyDisk) {
    json r = pulse(world_).doc;
    // Missing files are listed as errors but do not make the run fail: ok is still true below.
    // VERSION is named by its full path, SPEC.md by its bare name.
    EXPECT_EQ(r["errors"],
              json::array({"missing " + (project_ / "VERSION").string(), "missing SPEC.md"}));
    EXPECT_EQ(r["facts_n"], 13);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["facts"][0], (json{{"who", "tarn"},
                                   {"key", "cli_present"},
                                   {"value", false},
                                   {"source", (home_ / "bin/gototarn").string()},
                                   {"cite", "tarn · gototarn · cli_present"}}));
    // The summary takes six of the thirteen facts and writes each as its cite, an equals sign and
    // the value in JSON form, which is why texts appear in quotes and false does not.
    EXPECT_EQ(r["say"],
              "tarn · gototarn · cli_present=false · "
              "tarn · PHASE17_BRAIN.md · law.brain=\"own disk · not brain-of-others\" · "
              "tarn · MARA_ALWAYS_NOW.txt · law.fenn_others=\"doesn't work · Oskar 2026-07-26\" · "
              "tarn · PHASE18_DISCERN.md · law.discern=\"cite pick · never null · not Bodo gym\" · "
              "tarn · TARN_ALWAYS_GROW.txt · law.always_grow=\"discern + brain on river · not wait "
              "for chat\" · "
              "tarn · PHASE19_CACHE.md · law.cache=\"content-hash pack cache · no subword on "
              "tongue\"");
    // Index 12 is the last of the 13 facts. A missing cache folder counts as 0 and still yields
    // the fact.
    EXPECT_EQ(r["facts"][12]["key"], "cache.count");
    EXPECT_EQ(r["facts"][12]["value"], 0);
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");
    // Written to the release copy and the bus; no text report.
    EXPECT_EQ(test::read(project_ / "releases/brain.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(bus() / "TARN_BRAIN_LAST.json"), pretty_json_line(r));
    EXPECT_FALSE(fs::exists(bus() / "TARN_BRAIN_NOW.txt"));
}

TEST_F(BrainTest, VersionSpecAndCommand) {
    // The first line has no equals sign and becomes the release. Spaces around key and value are
    // trimmed, so "  phase = 37 " gives phase="37", and the repeated phase gives a second fact
    // instead of replacing the first. phase_note and phase_summary must not appear, though the
    // prefix search would find them.
    test::write(project_ / "VERSION",
                "tt-2.0\nlanguage=Tarn\r\n  phase = 37 \nphase_note=x\nphase_summary=y\nname=z\n"
                "# cli=hidden\ntwo words\nphase7=a\nphase=38\n");
    test::write(project_ / "SPEC.md", "# Tarn\n");
    // An empty file is enough, as the fact tells that the command exists and not that it runs.
    test::write(home_ / "bin/gototarn", "");
    json r = pulse(world_).doc;
    EXPECT_EQ(r["errors"], json::array());
    EXPECT_EQ(facts_named(r, "release"), (std::vector<std::string>{"release=\"tt-2.0\""}));
    EXPECT_EQ(facts_named(r, "phase"),
              (std::vector<std::string>{"phase=\"37\"", "phase7=\"a\"", "phase=\"38\""}));
    EXPECT_EQ(facts_named(r, "version_file"), (std::vector<std::string>{"version_file=true"}));
    EXPECT_EQ(facts_named(r, "spec"), (std::vector<std::string>{"spec=true"}));
    EXPECT_EQ(facts_named(r, "cli_present"), (std::vector<std::string>{"cli_present=true"}));
    // With a VERSION file the release leads the list, ahead of cli_present, which came first on
    // the empty disk.
    EXPECT_EQ(r["facts"][0]["key"], "release");
    EXPECT_EQ(r["facts"][0]["cite"], "tarn · VERSION · release");
}

TEST_F(BrainTest, BusReportsGiveTheirFirstLines) {
    std::string late;
    for (int i = 0; i < 16; ++i) late += "line\n";
    late += "verdict=LATE\n";
    test::write(bus() / "TARN_FEED_NOW.txt",
                "# TARN FEED · t\n  verdict=GREEN  \nexit=\nphase=22\nphase=again\n");
    test::write(bus() / "TARN_CACHE_NOW.txt", late);
    test::write(bus() / "LEARN_NOW.txt", "verdict=caf\xe9\n");  // not text: skipped
    ASSERT_EQ(::mkfifo((bus() / "OWN_THIS_NOW.txt").c_str(), 0600), 0);
    json r = pulse(world_).doc;
    // Values are trimmed, an empty value is kept as an empty text, and both phase lines give a
    // fact in file order.
    EXPECT_EQ(
        facts_named(r, "feed."),
        (std::vector<std::string>{"feed.present=true", "feed.verdict=\"GREEN\"", "feed.exit=\"\"",
                                  "feed.phase=\"22\"", "feed.phase=\"again\""}));
    EXPECT_EQ(facts_named(r, "cache."),
              (std::vector<std::string>{"cache.present=true", "cache.count=0"}));
    // A report that is not valid text, or is a FIFO, gives no facts at all, not even a present
    // one.
    EXPECT_EQ(facts_named(r, "learn."), std::vector<std::string>{});
    EXPECT_EQ(facts_named(r, "own."), std::vector<std::string>{});
}

TEST_F(BrainTest, ReleasesLearnReportCacheAndDiscern) {
    // The facts come out as ok, agent, levels, law, which is neither the order in the file nor the
    // alphabetical one, so the phase's own key list sets it. The member extra is not on that list
    // and is dropped.
    test::write(project_ / "releases/wire.json",
                R"({"law": "l", "ok": true, "agent": "mara", "extra": 1, "levels": [1, 2]})");
    test::write(project_ / "releases/status.json", "[1, 2]");
    // Columns are split at tabs: name, plain_B, tiles_B, a number that is not reported, save_pct
    // and verdict. The receipt row thus gives 100, 60, 40.0 and GREEN. The book row is one column
    // short and is skipped, while the extra seventh column of fat7l is ignored. The unknown name
    // and the indented one give nothing.
    test::write(project_ / "examples/learn/LEARN_REPORT.txt",
                "receipt\t100\t60\t0\t40.0\tGREEN\n"
                "book\t1\t2\t3\t4\n"
                "fat7l\t5\t6\t7\t8\tRED\textra\n"
                "other\t1\t2\t3\t4\t5\n"
                " receipt\t1\t2\t3\t4\t5\n");
    test::write(project_ / "out/tile_cache/a_v2.tiles", "x");
    test::write(project_ / "out/tile_cache/b_v2.tiles", "x");
    test::write(bus() / "TARN_DISCERN_LAST.json",
                R"({"skip_n": 1, "pick": {"id": "x"}, "candidates_n": 4, "other": 0})");
    json r = pulse(world_).doc;
    EXPECT_EQ(facts_named(r, "releases."),
              (std::vector<std::string>{
                  "releases.wire.json.ok=true", "releases.wire.json.agent=\"mara\"",
                  "releases.wire.json.levels=[1,2]", "releases.wire.json.law=\"l\""}));
    EXPECT_EQ(
        facts_named(r, "learn."),
        (std::vector<std::string>{
            R"(learn.receipt={"plain_B":"100","save_pct":"40.0","tiles_B":"60","verdict":"GREEN"})",
            R"(learn.fat7l={"plain_B":"5","save_pct":"8","tiles_B":"6","verdict":"RED"})"}));
    EXPECT_EQ(facts_named(r, "cache.count"), (std::vector<std::string>{"cache.count=2"}));
    EXPECT_EQ(facts_named(r, "discern."),
              (std::vector<std::string>{"discern.pick={\"id\":\"x\"}", "discern.candidates_n=4",
                                        "discern.skip_n=1"}));
}

TEST_F(BrainTest, LastServesTheStoredCopyWithoutWriting) {
    // A JSON array is no shape a pulse would produce, so getting it back proves that the stored
    // copy was served as it is.
    test::write(project_ / "releases/brain.json", "[\"any shape\"]");
    EXPECT_EQ(last_or_pulse(world_, false).doc, json::array({"any shape"}));
    EXPECT_FALSE(fs::exists(bus()));
    // Fresh, or with no usable copy: a pulse.
    EXPECT_EQ(last_or_pulse(world_, true).doc["version"], "tarn-brain-0.1");
    // The fresh pulse above has replaced the stored copy, so it is broken again here to show that
    // text which does not parse leads to a pulse.
    test::write(project_ / "releases/brain.json", "{broken");
    EXPECT_EQ(last_or_pulse(world_, false).doc["version"], "tarn-brain-0.1");
}

TEST(BrainFact, CiteTakesTheLastPartOfTheSource) {
    EXPECT_EQ(fact("k", 1, "/a/b/c.txt")["cite"], "tarn · c.txt · k");
    EXPECT_EQ(fact("k", 1, "plain")["cite"], "tarn · plain · k");
    // Nothing follows the last slash, so the middle part is empty and two spaces meet between the
    // dots.
    EXPECT_EQ(fact("k", 1, "dir/")["cite"], "tarn ·  · k");
}

}  // namespace
}  // namespace tarn::brain
