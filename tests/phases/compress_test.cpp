#include "phases/compress.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "access_cases.hpp"
#include "base/pretty_json.hpp"
#include "phases/bus.hpp"
#include "test_support.hpp"
#include "tiles/gzip.hpp"

namespace tarn::compress {
namespace {

using nlohmann::json;

class CompressTest : public test::EmptyTileCacheTest {
  protected:
    fs::path bus() const { return world_.bus_dir(); }
    fs::path work() const { return bus() / "tarn_compress"; }

    test::TempDir project_;
    test::TempDir home_;
    // Takes the paths of both folders, so it must be declared after them.
    World world_ = test::test_world(project_.path(), home_.path());
};

TEST_F(CompressTest, EmptyBus) {
    json r = pulse(world_).doc;
    ASSERT_EQ(r["parts"].size(), 7u);
    for (const json& part : r["parts"]) {
        EXPECT_EQ(part["action"], "SKIP");
        EXPECT_EQ(part["note"], "missing");
    }
    EXPECT_EQ(r["parts"][0], (json{{"id", "email_inbox"},
                                   {"action", "SKIP"},
                                   {"cite", (bus() / "FLEET_EMAIL_INBOX.jsonl").string()},
                                   {"note", "missing"}}));
    EXPECT_EQ(r["plain_B"], 0);
    EXPECT_EQ(r["save_pct"], 0.0);
    EXPECT_EQ(r["say"], "compress · email disk 0B → 0B · save≈0.0% · 0ms · small CPU");
    EXPECT_EQ(r["tongue"], (json{{"action", "SKIP"}, {"note", "no fat fixture"}}));
    EXPECT_TRUE(fs::is_directory(work()));
    EXPECT_EQ(test::read(bus() / "TARN_COMPRESS_NOW.txt"),
              "# TARN COMPRESS · 2026-12-14T13:05:00Z\nverdict=GREEN\nphase=25\nexit=0\n"
              "plain_B=0\ngz_B=0\nsave_pct=0.0\nms=0\ncmd=gototarn compress\n"
              "law=email disk gzip-6 · tongue tile v2 · small CPU · huge context\n");
    EXPECT_EQ(test::read(project_ / "releases/compress.json"), pretty_json_line(r));
}

TEST_F(CompressTest, KeepsProvedCopies) {
    std::string inbox;
    for (int i = 0; i < 2000; ++i)
        inbox += R"({"from":"ada@example.org","subject":"tiles"})"
                 "\n";
    test::write(bus() / "FLEET_EMAIL_INBOX.jsonl", inbox);
    test::write(bus() / "TARN_BRAIN_LAST.json", "");
    fs::create_directories(bus() / "TARN_FEED_LAST.json");  // a folder: skipped
    json r = pulse(world_).doc;

    const json& email = r["parts"][0];
    EXPECT_EQ(email["action"], "KEEP");
    EXPECT_EQ(email["cite"], (work() / "FLEET_EMAIL_INBOX.jsonl.gz").string());
    EXPECT_EQ(email["plain_B"], inbox.size());
    EXPECT_EQ(email["roundtrip_ok"], true);
    EXPECT_EQ(gunzip_bytes(test::read(work() / "FLEET_EMAIL_INBOX.jsonl.gz")), inbox);
    EXPECT_GT(email["save_pct"].get<double>(), 90.0);

    EXPECT_EQ(r["parts"][1]["action"], "SKIP");
    const json& empty = r["parts"][2];
    EXPECT_EQ(empty["action"], "KEEP");
    EXPECT_EQ(empty["plain_B"], 0);
    EXPECT_EQ(empty["gz_B"], gzip_bytes("", default_gzip_level)->size());
    EXPECT_EQ(empty["save_pct"], 0.0);
    EXPECT_EQ(empty["roundtrip_ok"], true);

    EXPECT_EQ(r["plain_B"], inbox.size());
    EXPECT_EQ(r["gz_B"], email["gz_B"].get<std::uint64_t>() + empty["gz_B"].get<std::uint64_t>());
}

TEST_F(CompressTest, UnwritableWorkFolderBlinks) {
    test::write(bus() / "FLEET_EMAIL_INBOX.jsonl", "mail\n");
    test::write(work(), "a file in the work folder's place");
    json r = pulse(world_).doc;
    const json& email = r["parts"][0];
    EXPECT_EQ(email["action"], "BLINK");
    EXPECT_EQ(email["cite"], (bus() / "FLEET_EMAIL_INBOX.jsonl").string());
    EXPECT_TRUE(email["err"].get<std::string>().starts_with("mkdir: ")) << email;
    EXPECT_EQ(r["plain_B"], 0);
}

// A gzip copy is the mail itself, only smaller: it grants no one more than its source does,
// whatever the copy left by an earlier pass allowed.
TEST_F(CompressTest, CopiesGrantNoMoreThanTheirSources) {
    test::UmaskGuard umask(022);
    const fs::path inbox = bus() / "FLEET_EMAIL_INBOX.jsonl";
    const fs::path copy = work() / "FLEET_EMAIL_INBOX.jsonl.gz";
    for (const test::AccessCase& c : test::access_cases()) {
        SCOPED_TRACE(fmt::format("source {:o}, old copy {:o}", c.source, c.old_target.value_or(0)));
        test::write(inbox, "a private letter\n");
        test::set_mode(inbox, c.source);
        fs::remove(copy);
        if (c.old_target) {
            test::write(copy, "an old copy");
            test::set_mode(copy, *c.old_target);
        }
        json r = pulse(world_).doc;
        EXPECT_EQ(r["parts"][0]["action"], "KEEP") << r["parts"][0];
        EXPECT_EQ(test::mode_of(copy), c.want);
    }
}

TEST_F(CompressTest, GzipLevelFromTheWorld) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of mail\n";
    test::write(bus() / "FLEET_EMAIL_INBOX.jsonl", text);
    EXPECT_EQ(pulse(world_).doc["gz_B"], gzip_bytes(text, 6)->size());
    World fast = world_;
    fast.env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "TARN_GZIP") return "fast";
        return std::nullopt;
    };
    json r = pulse(fast).doc;
    EXPECT_EQ(r["gz_B"], gzip_bytes(text, 1)->size());
    EXPECT_EQ(r["gzip_default"], 6);
}

TEST_F(CompressTest, TonguePacksTheFixtureThroughTheCache) {
    test::write(project_ / "examples/fixtures/fat_7l.html",
                test::read(test::source_dir() / "examples/fixtures/fat_7l.html"));
    std::string shown;
    World world = world_;
    world.out = [&](std::string_view text) { shown += text; };
    json first = pulse(world).doc;
    EXPECT_EQ(first["tongue"]["action"], "KEEP");
    EXPECT_EQ(first["tongue"]["kind"], "tile_v2");
    EXPECT_EQ(first["tongue"]["cite"], (work() / "fat_7l.tiles").string());
    EXPECT_EQ(first["tongue"]["cache_hit"], false);
    EXPECT_TRUE(shown.starts_with("pack · plain=")) << shown;
    EXPECT_EQ(pulse(world).doc["tongue"]["cache_hit"], true);
}

}  // namespace
}  // namespace tarn::compress
