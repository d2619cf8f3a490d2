#include "phases/chore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "base/pretty_json.hpp"
#include "household_support.hpp"
#include "scoped_env.hpp"

namespace tarn::chore {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The learn chore packs through the pack cache of the test project folder: keep it empty.
class ChoreTest : public test::EmptyTileCacheTest {
  protected:
    fs::path bus() const { return world_.bus_dir(); }
    fs::path cursor_file() const { return bus() / "TARN_GROW_CURSOR"; }

    test::TempDir project_;
    test::TempDir home_;
    // Members are built in the order they are declared, so `world_` must stay below the two
    // folders whose paths it takes.
    World world_ = test::test_world(project_.path(), home_.path());
    test::FakePulses fakes_;
};

// Twelve calls from no cursor: the ring once round and curious again, each chore running what
// its row says, the cursor counting the calls.
TEST_F(ChoreTest, TwelveCallsGoOnceRoundTheRing) {
    const std::vector<std::string> names = {"curious",  "answer",  "mara_mail", "learn",
                                            "say",      "watch",   "cache",     "feed",
                                            "compress", "context", "discern",   "curious"};
    const Pulses table = fakes_.table();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        json r = next(world_, table).doc;
        EXPECT_EQ(r["chore"], names[i]);
        EXPECT_EQ(r["cursor"], i % 11);
        EXPECT_EQ(r["next_cursor"], (i + 1) % 11);
        EXPECT_EQ(test::read(cursor_file()), std::to_string(i + 1) + "\n");
        // No mail script in this home: that chore alone fails.
        EXPECT_EQ(r["ok"], names[i] != "mara_mail");
    }
    EXPECT_EQ(fakes_.calls,
              (std::vector<std::string>{"curious", "answer", "say:grow", "watch", "feed",
                                        "compress", "context", "discern", "curious"}));
}

TEST_F(ChoreTest, OddCursorTexts) {
    struct Row {
        std::string text;
        std::uint64_t index;
        std::string written;
        std::uint64_t next_index;
    };
    const Row rows[] = {
        {"  23 ", 1, "24\n", 2},
        {"\n5\n", 5, "6\n", 6},
        {"+7", 7, "8\n", 8},
        {"-4", 0, "1\n", 1},
        {"+", 0, "1\n", 1},
        {"", 0, "1\n", 1},
        {"12abc", 0, "1\n", 1},
        {"1 2", 0, "1\n", 1},
        {"18446744073709551616", 0, "1\n", 1},  // past 64 bits: damaged, not cut
        // The largest value: the next call counts 0 and the ring goes on.
        {"18446744073709551615", UINT64_MAX % 11, "0\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        test::write(cursor_file(), row.text);
        json r = next(world_, fakes_.table()).doc;
        EXPECT_EQ(r["cursor"], row.index);
        EXPECT_EQ(r["chore"], ring[row.index].name());
        EXPECT_EQ(test::read(cursor_file()), row.written);
        EXPECT_EQ(r["next_cursor"], row.next_index);
    }
    // A folder in the cursor's place counts as no cursor.
    fs::remove(cursor_file());
    fs::create_directories(cursor_file());
    EXPECT_EQ(read_cursor(world_), 0u);
}

// The ring moves on before the chore runs, so a chore that hangs or fails still advances it.
TEST_F(ChoreTest, CursorIsWrittenBeforeTheChoreRuns) {
    std::string seen;
    fakes_.on_call = [&](const std::string&) { seen = test::read(cursor_file()); };
    fakes_.results["curious"] = {{"ok", false}};
    json r = next(world_, fakes_.table()).doc;
    EXPECT_EQ(seen, "1\n");
    EXPECT_EQ(r["ok"], false);
}

TEST_F(ChoreTest, ReportFiles) {
    test::write(project_ / "VERSION", "phase=\nphase=31\n");
    fakes_.results["curious"] = {{"ok", "true"}, {"n", 4}};
    json r = next(world_, fakes_.table()).doc;
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["phase"], 0);
    EXPECT_EQ(r["say"], "chore · curious · RED · always grow · something to do");
    EXPECT_EQ(r["detail"], (json{{"ok", false},
                                 {"chore", "curious"},
                                 {"note", "ask from disk · want to know"},
                                 {"n", 4}}));
    EXPECT_EQ(r["kind"], "chore_next");
    EXPECT_EQ(r["version"], "tarn-chore-0.1");
    EXPECT_EQ(test::read(bus() / "TARN_CHORE_LAST.json"), pretty_json_line(r));
    EXPECT_EQ(test::read(bus() / "TARN_CHORE_NOW.txt"),
              "# TARN CHORE · 2026-12-14T13:05:00Z\nverdict=RED\nchore=curious\nphase=\n"
              "cmd=gototarn next\n"
              "law=always grow · rotate chore · something to do · not wait for chat\n");
    EXPECT_EQ(test::read(bus() / "TARN_ALWAYS_GROW.txt"),
              "# TARN ALWAYS GROW · 2026-12-14T13:05:00Z\n"
              "law=she always grows · rotate chore · something to do · not wait for chat\n"
              "how=gototarn tick|grow · tarn_local_grow.sh cron */20 · river */15\n"
              "chore=curious\nchore_ok=false\nphase=\n"
              "not=wait for chat · LLM · brain-of-others\n"
              "cmd=gototarn next · bash ~/mara/tarn_local_grow.sh install\n"
              "Oskar=auto grow · she has work every cycle\n");
    EXPECT_FALSE(fs::exists(project_ / "releases"));

    test::write(project_ / "VERSION", "phase=31\n");
    json second = next(world_, fakes_.table()).doc;
    EXPECT_EQ(second["ok"], true);
    EXPECT_EQ(second["phase"], 31);
    EXPECT_EQ(second["detail"]["technique"], nullptr);
    EXPECT_TRUE(test::read(bus() / "TARN_CHORE_NOW.txt").find("\nverdict=GREEN\n") !=
                std::string::npos);
}

TEST_F(ChoreTest, RunChoreByName) {
    EXPECT_EQ(run_chore(world_, "sleep", fakes_.table()),
              (json{{"ok", false}, {"chore", "sleep"}, {"error", "unknown chore"}}));
    fakes_.results["answer"] = {{"ok", true}, {"technique", "rsync"}};
    EXPECT_EQ(run_chore(world_, "answer", fakes_.table())["technique"], "rsync");
    EXPECT_EQ(
        run_chore(world_, "cache", fakes_.table()),
        (json{{"ok", true}, {"chore", "cache"}, {"note", "tongue pack cache"}, {"entries", 0}}));
    // A phase missing from the table fails its chore instead of passing for done.
    Pulses partial = fakes_.table();
    partial[PhaseId::feed] = nullptr;
    partial[PhaseId::say] = nullptr;
    EXPECT_EQ(run_chore(world_, "feed", partial)["ok"], false);
    EXPECT_EQ(run_chore(world_, "say", partial)["ok"], false);
}

TEST_F(ChoreTest, MailChoreRunsTheSiblingScript) {
    test::install_sibling(home_.path(), "tarn_mara_mail.sh");
    EXPECT_EQ(run_chore(world_, "mara_mail", fakes_.table())["ok"], true);
    EXPECT_TRUE(fs::exists(bus() / "TARN_MAIL_CARRY.txt"));
    {
        // The inner block ends this override before the next one is set, so the two modes do not
        // overlap.
        test::ScopedEnv mode("MARA_MAIL_MODE", "fail");
        EXPECT_EQ(run_chore(world_, "mara_mail", fakes_.table())["ok"], false);
    }
    test::ScopedEnv mode("MARA_MAIL_MODE", "hang");
    world_.limits.mail_pull = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_chore(world_, "mara_mail", fakes_.table())["ok"], false);
    // The pull limit is 300ms. The bound of 10s is deliberately far above it, so a slow machine
    // does not fail the test while a call that ignores the limit still would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(ChoreTest, LearnPacksTheFixtureWhenThere) {
    // A missing fixture is no failure: the chore reports success and does not even create the work
    // folder.
    EXPECT_EQ(run_chore(world_, "learn", fakes_.table())["ok"], true);
    EXPECT_FALSE(fs::exists(bus() / "tarn_compress"));
    test::write(project_ / "examples/fixtures/fat_7l.html", "<p>tiny</p>\n");
    EXPECT_EQ(run_chore(world_, "learn", fakes_.table())["ok"], true);
    EXPECT_TRUE(fs::exists(bus() / "tarn_compress/chore_learn.tiles"));
}

TEST_F(ChoreTest, ListWritesNothing) {
    json r = list(world_);
    EXPECT_EQ(r["ok"], true);
    // Without a VERSION file `list` shows a question mark, where the report of `next` uses 0 for a
    // phase it cannot read.
    EXPECT_EQ(r["phase"], "?");
    EXPECT_EQ(r["cursor"], 0);
    EXPECT_EQ(r["chores"].size(), 11u);
    EXPECT_EQ(r["chores"][10], "discern");
    EXPECT_FALSE(fs::exists(bus()));
    test::write(cursor_file(), "25\n");
    // 25 % 11 = 3. The check after it shows that listing leaves the count as it was.
    EXPECT_EQ(list(world_)["cursor"], 3);
    EXPECT_EQ(test::read(cursor_file()), "25\n");
}

}  // namespace
}  // namespace tarn::chore
