#include "phases/context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"

namespace tarn::context {
namespace {

using nlohmann::json;

// A file of exactly `len` bytes (sparse, so large sizes cost nothing).
void file_of(const fs::path& path, std::uintmax_t len) {
    // Creates the file, or empties an old one, because `resize_file` needs a file that already
    // exists.
    test::write(path, "");
    fs::resize_file(path, len);
}

// The size the file system gives the path itself (a folder's own entry size).
std::uint64_t own_size(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // This number depends on the file system, so the tests ask for it instead of writing down a
    // constant.
    return static_cast<std::uint64_t>(st.st_size);
}

class ContextTest : public ::testing::Test {
  protected:
    fs::path bus() const { return world_.bus_dir(); }

    test::TempDir project_;
    test::TempDir home_;
    World world_ = test::test_world(project_.path(), home_.path());
};

TEST_F(ContextTest, EmptyHomeMeasuresNothingAndCreatesNoBus) {
    json r = pulse(world_).doc;
    EXPECT_EQ(r["vs"]["tarn_bytes"], 0);
    EXPECT_EQ(r["vs"]["carry_bytes"], 0);
    EXPECT_EQ(r["vs"]["times_alexa"], 0.0);
    EXPECT_EQ(r["huge"], false);
    EXPECT_EQ(r["say"], "Tarn context growing on disk · run feed · brain · tile · compress · mail");
    EXPECT_FALSE(fs::exists(bus())) << "context never creates the bus folder";
    EXPECT_EQ(test::read(project_ / "releases/context.json"), pretty_json_line(r));
}

TEST_F(ContextTest, ThresholdsAndSayTexts) {
    struct Case {
        std::uintmax_t email;
        bool beats_alexa;
        bool beats_gemini;
        const char* say;
        const char* verdict;
    };
    const Case cases[] = {
        {48000, false, false,
         "Tarn context growing on disk · run feed · brain · tile · compress · mail", "GREEN"},
        {48001, true, false,
         "Tarn context bigger than Alexa · growing toward Gemini weight · disk not window",
         "GREEN"},
        {4000000, true, false,
         "Tarn context bigger than Alexa · growing toward Gemini weight · disk not window",
         "GREEN"},
        {4000001, true, true,
         "Tarn context HUGE · plain=4000001B · carry=4000001B (gzip email) · disk beats Gemini "
         "window",
         "HUGE"},
    };
    fs::create_directories(bus());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        file_of(bus() / "FLEET_EMAIL_INBOX.jsonl", c.email);
        json r = pulse(world_).doc;
        EXPECT_EQ(r["vs"]["beats_alexa"], c.beats_alexa);
        EXPECT_EQ(r["vs"]["beats_gemini"], c.beats_gemini);
        EXPECT_EQ(r["huge"], c.beats_alexa);
        EXPECT_EQ(r["say"], c.say);
        std::string now = test::read(bus() / "TARN_CONTEXT_NOW.txt");
        EXPECT_NE(now.find(std::string("\nverdict=") + c.verdict + "\n"), std::string::npos);
    }
}

TEST_F(ContextTest, ResultAndTextReport) {
    fs::create_directories(bus() / "tarn_compress");
    file_of(bus() / "FLEET_EMAIL_INBOX.jsonl", 100000);
    file_of(bus() / "tarn_compress/FLEET_EMAIL_INBOX.jsonl.gz", 20000);
    test::write(bus() / "TARN_BRAIN_LAST.json", R"({"facts_n": 7})");  // 14 bytes
    file_of(bus() / "TARN_FEED_LAST.json", 1000);
    file_of(project_ / "out/tile_cache/a_v2.tiles", 3000);
    file_of(project_ / "examples/memory/trail.txt", 500);
    file_of(bus() / "tarn_feed/row_01.json", 250);

    json r = pulse(world_).doc;
    const std::uint64_t plain = 100000 + 14 + 1000 + 3000 + 500 + 250;
    const std::uint64_t carry = 20000 + 14 + 1000 + 3000 + 20000;
    EXPECT_EQ(r["vs"]["tarn_bytes"], plain);
    EXPECT_EQ(r["vs"]["carry_bytes"], carry);
    EXPECT_EQ(r["vs"]["times_alexa"], 2.2);    // 2.185...
    EXPECT_EQ(r["vs"]["times_gemini"], 0.03);  // 0.0261...
    EXPECT_EQ(r["vs"]["carry_times_gemini"], 0.01);
    EXPECT_EQ(r["parts"]["brain_facts_n"], 7);
    EXPECT_EQ(r["parts"]["tarn_compress_bytes"], 20000);
    EXPECT_EQ(r["parts"]["tarn_feed_dir_bytes"], 250);
    EXPECT_EQ(r["ts"], "2026-12-14T13:05:00Z");

    EXPECT_EQ(test::read(bus() / "TARN_CONTEXT_NOW.txt"),
              "# TARN CONTEXT · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=huge\nexit=0\n"
              "window=UNBOUNDED\ntarn_bytes=104764\nalexa_bytes_approx=48000\n"
              "gemini_bytes_approx=4000000\ntimes_alexa=2.2\ntimes_gemini=0.03\n"
              "beats_alexa=true\nbeats_gemini=false\nfacts_n=7\ncmd=gototarn context\n"
              "law=disk cite · bigger than Alexa/Gemini windows · not LLM\n");
    EXPECT_EQ(read_json(bus() / "TARN_CONTEXT_LAST.json"), r);
}

TEST_F(ContextTest, CarryIsPlainWithoutTheGzipCopy) {
    fs::create_directories(bus());
    file_of(bus() / "FLEET_EMAIL_INBOX.jsonl", 5000);
    json r = pulse(world_).doc;
    EXPECT_EQ(r["vs"]["carry_bytes"], r["vs"]["tarn_bytes"]);
}

TEST_F(ContextTest, BrainFacts) {
    struct Case {
        const char* brain;  // null: no file
        int facts;
    };
    const Case cases[] = {
        {R"({"facts_n": 7})", 7},
        {R"({"facts_n": -1, "facts": [1, 2, 3]})", 3},
        {R"({"facts_n": 2.0, "facts": []})", 0},
        {R"({"facts": {"a": 1}})", 0},
        {"[1, 2]", 0},
        {"{not json", 0},
        {nullptr, 0},
    };
    fs::create_directories(bus());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brain ? c.brain : "(none)");
        fs::remove(bus() / "TARN_BRAIN_LAST.json");
        if (c.brain) test::write(bus() / "TARN_BRAIN_LAST.json", c.brain);
        EXPECT_EQ(pulse(world_).doc["parts"]["brain_facts_n"], c.facts);
    }
}

TEST(DirBytes, DepthRule) {
    test::TempDir root;
    file_of(root / "a.bin", 10);
    file_of(root / "one/b.bin", 20);
    file_of(root / "one/two/c.bin", 40);
    file_of(root / "one/two/three/d.bin", 80);
    const auto own = [&](const char* folder) { return own_size(root / folder); };
    // For a plain file the depth makes no difference, and its size is returned even at 0.
    EXPECT_EQ(dir_bytes(root / "a.bin", 0), 10u);
    EXPECT_EQ(dir_bytes(root / "a.bin", 3), 10u);
    EXPECT_EQ(dir_bytes(root.path(), 0), own("."));
    EXPECT_EQ(dir_bytes(root.path(), 1), 10u + own("one"));
    // Each level of depth opens one more layer of folders. At 2 the walk counts `a.bin` (10),
    // opens `one` and counts `b.bin` (20), and then adds only the entry size of `two`, which it
    // may no longer open.
    EXPECT_EQ(dir_bytes(root.path(), 2), 10u + 20u + own("one/two"));
    EXPECT_EQ(dir_bytes(root.path(), 3), 10u + 20u + 40u + own("one/two/three"));
    // Depth 4 reaches every file, 10 + 20 + 40 + 80 = 150. The entry sizes of opened folders are
    // not added.
    EXPECT_EQ(dir_bytes(root.path(), 4), 150u);
    EXPECT_EQ(dir_bytes(root / "missing", 2), 0u);
}

TEST(DirBytes, FollowsLinksAndEndsOnALoop) {
    test::TempDir root;
    file_of(root / "real/f.bin", 100);
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "real/f.bin", root / "file_link");
    // A link to nothing must not stop the walk or make it fail.
    fs::create_symlink(root / "nowhere", root / "dangling");
    // A link back to the folder itself: the walk must end by its depth.
    fs::create_directory_symlink(root.path(), root / "real/loop");
    const std::uint64_t depth_two = dir_bytes(root.path(), 2);
    // Only a lower bound is checked, because the loop link met at the last level adds a folder
    // entry size that differs between file systems.
    EXPECT_GE(depth_two, 100u + 100u + 100u);  // real/f.bin, linked/f.bin, file_link
    // A greater depth goes through the loop again and counts the same files once more, so the sum
    // grows but the call still returns.
    EXPECT_GT(dir_bytes(root.path(), 6), depth_two);
}

}  // namespace
}  // namespace tarn::context
