/*
 * Runs the tile subcommands of the built program and compares exit status, standard output and
 * standard error: 0 for success, 1 for work that failed, 2 for wrong usage. The fixture puts
 * "tile" before each argument list and runs the program in a temporary home, while input and
 * output files lie in a second temporary folder and are passed by full path. The tile cache is in
 * neither of them, so the entry counts expected here rely on the base fixture starting each test
 * with an empty cache. Within the round-trip test the order of calls matters, since each step uses
 * the files or the cache entry left by earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tiles/tile_file.hpp"

namespace tarn {
namespace {

using test::CliRun;
using test::read;
using test::run_cli;
using test::TempDir;
using test::write;

class TileCommandTest : public test::EmptyTileCacheTest {
  protected:
    // The list is taken by value, so putting "tile" in front leaves the caller's row unchanged for
    // its trace. The home folder also serves as the working folder.
    CliRun tile(std::vector<std::string> args) {
        args.insert(args.begin(), "tile");
        return run_cli(args, home.path(), home.path());
    }
    // Gives a full path, needed because the program does not run in dir; it creates nothing.
    std::string at(std::string_view name) const { return (dir / name).string(); }

    TempDir home;
    TempDir dir;
};

TEST_F(TileCommandTest, UsageMistakes) {
    const std::string tile_usage =
        "usage: gototarn tile doctor\n"
        "       gototarn tile pack <in> <out.tiles>\n"
        "       gototarn tile unpack <in.tiles> <out>\n"
        "       gototarn tile cache [stats|clear]\n";
    const std::string pack_usage = "usage: gototarn tile pack <in> <out.tiles>\n";
    const std::string unpack_usage = "usage: gototarn tile unpack <in.tiles> <out>\n";
    const std::string other_usage = "usage: gototarn tile doctor | pack | unpack | cache\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // No subcommand gets the full usage, a known one with the wrong number of arguments gets its
    // own line, and an unknown one gets the short list. Words are case-sensitive, so Stats and
    // Doctor are unknown. The files a, b and c do not exist: arguments are counted before anything
    // is read.
    const std::vector<Row> rows = {
        {{}, tile_usage},
        {{"pack"}, pack_usage},
        {{"pack", "a"}, pack_usage},
        {{"pack", "a", "b", "c"}, pack_usage},
        {{"unpack", "a"}, unpack_usage},
        {{"unpack", "a", "b", "c"}, unpack_usage},
        {{"cache", "wipe"}, "usage: gototarn tile cache [stats|clear]\n"},
        {{"cache", "Stats"}, "usage: gototarn tile cache [stats|clear]\n"},
        {{"Doctor"}, other_usage},
        {{"Pack", "a", "b"}, other_usage},
        {{"frob"}, other_usage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        CliRun run = tile(row.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
}

TEST_F(TileCommandTest, PackUnpackAndCache) {
    const std::string input = "<html><body><p>hello tarn · pure like a river</p></body></html>";
    write(dir / "page.html", input);

    CliRun packed = tile({"pack", at("page.html"), at("page.tiles")});
    // The size is in bytes, not characters: the middle dot takes two bytes in UTF-8, so this
    // 63-character text gives plain=64B.
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(packed.out.starts_with("pack · plain=" + std::to_string(input.size()) + "B · "))
        << packed.out;
    EXPECT_TRUE(packed.out.ends_with(" · cache=MISS · → " + at("page.tiles") + "\n")) << packed.out;
    // The same content packed to another output path must hit the entry stored by the first pack,
    // so the output path is no part of the key.
    EXPECT_EQ(tile({"pack", at("page.html"), at("again.tiles")}).out.find("cache=HIT") !=
                  std::string::npos,
              true);

    // The folder out does not exist under dir yet; unpack has to make it.
    CliRun unpacked = tile({"unpack", at("page.tiles"), at("out/page.html")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, "unpack · OK · → " + at("out/page.html") + "\n");
    EXPECT_EQ(read(dir / "out/page.html"), input);

    // Two packs of one content and an unpack leave a single entry: the hit adds none, and neither
    // does unpacking.
    const std::string one_entry =
        "tile cache · n=1 · dir=out/tile_cache · law=content-hash · no subword\n";
    // The word status is accepted for stats, and words after it are ignored, unlike the strict
    // argument counts of pack and unpack.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"cache"}, {"cache", "stats"}, {"cache", "status"}, {"cache", "stats", "extra"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        CliRun run = tile(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, one_entry);
    }
    CliRun cleared = tile({"cache", "clear"});
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.out, "tile cache · cleared · removed=1\n");
    EXPECT_EQ(tile({"cache"}).out,
              "tile cache · n=0 · dir=out/tile_cache · law=content-hash · no subword\n");
}

TEST_F(TileCommandTest, FailuresEndWithStatusOne) {
    write(dir / "bad.tiles", "aaacaaaaaaa");
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The argument counts are right here, so these are failures of the work itself and end with 1,
    // not with the 2 of a usage mistake.
    const std::vector<Row> rows = {
        {{"pack", at("missing"), at("o.tiles")},
         "read " + at("missing") + ": No such file or directory\n"},
        {{"unpack", at("missing"), at("o")},
         "read " + at("missing") + ": No such file or directory\n"},
        {{"unpack", at("bad.tiles"), at("o")}, "tiles too short\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        CliRun run = tile(row.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
}

TEST_F(TileCommandTest, ClearThatCannotRemoveAnEntryIsRed) {
    // Writing a file inside makes stuck.tiles a folder that is not empty. Its name marks it as an
    // entry, but clear does not remove folders with their contents, so the removal fails and is
    // reported in place of the cleared line.
    write(test::tile_cache() / "stuck.tiles" / "inside", "a folder named like an entry");
    CliRun run = tile({"cache", "clear"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tile cache · RED · rm " + (test::tile_cache() / "stuck.tiles").string() +
                           ": Directory not empty\n");
}

// No tiles text, however malformed, may crash the program.
TEST_F(TileCommandTest, MalformedTilesNeverCrash) {
    const std::vector<std::string> texts = {
        "",
        "aaac" + std::string(8, '9') + "aaaa",   // claims 2^32 - 1 bytes, holds 2
        "aaab 9999 9999 aaaa",                   // the same, spaced
        "aaacaaaaaaauagilabu6aaaaaaaaaahdaaaa",  // a gzip header and nothing more
        "aaacaaaaaaauagilabu6aaaaaaaaaahd" + std::string(40, '9'),
        "aaab aaaa aaau agil abu6 aaaa aaaa aahd 99999999 9999 9999",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        write(dir / "t.tiles", texts[i]);
        CliRun run = tile({"unpack", at("t.tiles"), at("o")});
        // Status 1 rules out a success as well as a crash. The wording of the message is left
        // open; it only has to be there.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
}

}  // namespace
}  // namespace tarn
