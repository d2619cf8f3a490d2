/*
 * Tests packing a file into tiles text through a cache, unpacking it, comparing two files, and
 * counting and clearing cache entries. A pack derives a key from the input's bytes and looks for
 * that entry: a hit supplies the output from the entry's text, a miss packs the input and writes
 * the entry too where its place allows. Many tests plant something at entry_of(input), pack, and
 * then check the hit flag, the printed line, the output and what is left in the cache. Rows with
 * the same input share one entry, so each puts its own in place before packing.
 */
#include "tiles/tile_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "access_cases.hpp"
#include "base/spawn.hpp"
#include "test_support.hpp"
#include "tiles/tile.hpp"

namespace tarn {
namespace {

using test::read;
using test::TempDir;
using test::test_root;
using test::tile_cache;
using test::write;

// The context of a tile operation here: this test's project folder and these switches alone.
World tiles_context(std::map<std::string, std::string> env = {}) {
    return test::test_world(test_root(), test_root(), std::move(env));
}

// Drops the stats and keeps the error, so that a pack fits the same table column as an unpack or a
// comparison, which return no value.
std::expected<void, std::string> outcome(const std::expected<PackStats, std::string>& packed) {
    if (!packed) return std::unexpected(packed.error());
    return {};
}

// Every test starts and ends with no cache under the test project folder.
class TileFileTest : public test::EmptyTileCacheTest {
  protected:
    // Packs and returns the stats and the printed line.
    std::pair<PackStats, std::string> pack(const fs::path& in, const fs::path& out) {
        std::string line;
        auto stats = pack_file(tiles_context(env_), in.string(), out.string(),
                               [&](std::string_view text) { line += text; });
        // An ASSERT cannot be used in a function that returns a value, so a failed pack is
        // recorded, gives empty stats and lets the test go on. Tests that expect an error call
        // pack_file directly.
        EXPECT_TRUE(stats) << stats.error();
        return {stats.value_or(PackStats{}), line};
    }

    TempDir dir;
    std::map<std::string, std::string> env_;  // the switches of the packs of `pack`
};

// The key is the 64-bit hash in 16 hex digits, an underscore and the number of bytes. Entries are
// found again by this name, so another form would no longer find those already on disk.
TEST(TileCacheKey, IsFnv1a64AndSize) {
    EXPECT_EQ(cache_key(""), "cbf29ce484222325_0");
    EXPECT_EQ(cache_key("a"), "af63dc4c8601ec8c_1");
    EXPECT_EQ(cache_key("foobar"), "85944171f73967e8_6");
}

TEST_F(TileFileTest, MissThenHitWithIdenticalOutputs) {
    const std::string input = std::string(5000, 'a') + "tarn";
    write(dir / "in.txt", input);

    auto [first, first_line] = pack(dir / "in.txt", dir / "one.tiles");
    EXPECT_FALSE(first.hit);
    EXPECT_EQ(first.key, cache_key(input));
    EXPECT_EQ(first.plain_bytes, input.size());
    std::string tiles = read(dir / "one.tiles");
    EXPECT_EQ(first.tile_bytes, tiles.size());
    // Dense tiles text has four characters a tile and one line feed at the end, hence the 1 taken
    // off: a file of 41 bytes holds 10 tiles.
    EXPECT_EQ(first.n_tiles, (tiles.size() - 1) / 4);
    EXPECT_EQ(tiles.back(), '\n');
    // The entry holds the same text as the output, line feed included, so a later hit can
    // reproduce the output exactly.
    EXPECT_EQ(read(entry_of(input)), tiles);
    EXPECT_EQ(first_line, fmt::format("pack · plain=5004B · tiles={}B · n={} · save≈{:.1f}% · "
                                      "cache=MISS · → {}\n",
                                      tiles.size(), first.n_tiles, first.save_pct,
                                      (dir / "one.tiles").string()));

    // Packing to a new path shows that a hit still writes its output and does not merely report
    // one.
    auto [second, second_line] = pack(dir / "in.txt", dir / "two.tiles");
    EXPECT_TRUE(second.hit);
    EXPECT_NE(second_line.find(" · cache=HIT · → "), std::string::npos) << second_line;
    EXPECT_EQ(read(dir / "two.tiles"), tiles);

    // The same bytes under another name share the entry.
    write(dir / "copy.bin", input);
    EXPECT_TRUE(pack(dir / "copy.bin", dir / "three.tiles").first.hit);
    // Three packs leave one entry, because the key depends on the contents and not on the file
    // name.
    EXPECT_EQ(cache_count(tile_cache()), 1u);
}

// The level is no part of the key, so an entry packed at one level also answers a pack at another.
// A new level shows only when something is really packed.
TEST_F(TileFileTest, LevelChangeStillHits) {
    write(dir / "in.txt", std::string(3000, 'q') + "level");
    env_["TARN_GZIP"] = "1";
    auto [fast, fast_line] = pack(dir / "in.txt", dir / "fast.tiles");
    env_["TARN_GZIP"] = "best";
    auto [best, best_line] = pack(dir / "in.txt", dir / "best.tiles");
    EXPECT_FALSE(fast.hit);
    EXPECT_TRUE(best.hit);
    EXPECT_EQ(read(dir / "best.tiles"), read(dir / "fast.tiles"));
    // Seven tiles come before offset 28. Since the two files are equal, this tile shows that the
    // second output is also the text made at level 1.
    EXPECT_EQ(read(dir / "fast.tiles").substr(28, 4), "aa9t");  // written at level 1
}

// With no plain bytes there is no ratio to take, so the saving must be exactly 0.0. Two bytes can
// only grow, as a single tile and the line feed already take five, and the percentage must keep
// its minus sign in the printed line.
TEST_F(TileFileTest, SavingIsZeroForEmptyAndNegativeForTiny) {
    write(dir / "empty", "");
    write(dir / "tiny", "hi");
    auto [empty, empty_line] = pack(dir / "empty", dir / "empty.tiles");
    EXPECT_EQ(empty.save_pct, 0.0);
    EXPECT_NE(empty_line.find(" · save≈0.0% · "), std::string::npos) << empty_line;
    EXPECT_EQ(unpack_html_tiles(read(dir / "empty.tiles")), "");

    auto [tiny, tiny_line] = pack(dir / "tiny", dir / "tiny.tiles");
    EXPECT_LT(tiny.save_pct, 0.0);
    EXPECT_NE(tiny_line.find(fmt::format(" · save≈{:.1f}% · ", tiny.save_pct)), std::string::npos);
    EXPECT_NE(tiny_line.find("save≈-"), std::string::npos) << tiny_line;
}

// A hit is taken only when the entry decodes to exactly the input: anything else is packed
// again, the entry rewritten and MISS reported.
TEST_F(TileFileTest, DamagedOrForeignEntryIsRepacked) {
    const std::string input = "the bytes this entry must hold, and nothing else\n";
    // Built at the default level because env_ is empty here, so a fresh pack must reproduce this
    // text byte for byte. The line feed is added by hand, as the packer returns the tiles alone.
    const std::string good = pack_html_bytes_v2(input, default_gzip_level).value() + "\n";
    // What a key collision would leave: the tiles of other bytes.
    const std::string other = pack_html_bytes_v2("other bytes", default_gzip_level).value() + "\n";
    // Puts in a or b, both valid tile characters, so no check of the characters alone can find the
    // damage.
    auto changed_at = [&](std::size_t at) {
        std::string text = good;
        text[at] = text[at] == 'a' ? 'b' : 'a';
        return text;
    };
    // Head and trailer intact, a tile of deflate data in the middle changed.
    const std::size_t middle = good.size() / 2 / 4 * 4 + 3;
    struct Row {
        const char* name;
        std::string entry;
    };
    // The last tile lies from size - 5 to size - 2, with the line feed after it: cutting at size -
    // 5 drops exactly that tile, and size - 3 falls inside it. The other input's tiles are sound
    // in themselves, so only a comparison with this input can turn them down.
    const std::vector<Row> rows = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"one tile short", good.substr(0, good.size() - 5) + "\n"},
        {"trailer tile changed", changed_at(good.size() - 3)},
        {"middle tile changed", changed_at(middle)},
        {"another input's tiles", other},
        {"not utf-8", good.substr(0, 20) + "\xff" + good.substr(21)},
        {"bad symbol", good.substr(0, 20) + "Q" + good.substr(21)},
    };
    write(dir / "in.txt", input);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Overwrites the good entry that the row before left behind, so each row starts from its
        // own damage.
        write(entry_of(input), row.entry);
        auto [stats, line] = pack(dir / "in.txt", dir / "out.tiles");
        EXPECT_FALSE(stats.hit);
        EXPECT_NE(line.find("cache=MISS"), std::string::npos) << line;
        // The miss must repair the entry as well as write the output, or the next pack would meet
        // the same damage.
        EXPECT_EQ(read(entry_of(input)), good);
        EXPECT_EQ(read(dir / "out.tiles"), good);
    }
}

// What sits in the entry's place may be no tiles text at all: a file too long to hold the
// input's tiles (even a sparse one of 1.2 GB) or a link to a device that never ends. Neither is
// read whole; the pack is a miss and leaves a good entry behind.
TEST_F(TileFileTest, OversizedOrEndlessEntryIsRepacked) {
    const std::string input = "the cache holds something else here\n";
    const std::string good = pack_html_bytes_v2(input, default_gzip_level).value() + "\n";
    write(dir / "in.txt", input);
    write(dir / "huge", "");
    // Growing the file this way leaves it sparse, so 1.2 GB takes almost no disk space.
    fs::resize_file(dir / "huge", 1'200'000'000);
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> place;
    };
    // The last row is valid tiles text in all but its length: a few blanks at the end still make a
    // hit in the next test, 400000 of them do not.
    const std::vector<Row> rows = {
        {"a huge file",
         [](const fs::path& entry) {
             write(entry, "");
             fs::resize_file(entry, 1'200'000'000);
         }},
        {"a link to a huge file",
         [&](const fs::path& entry) { fs::create_symlink(dir / "huge", entry); }},
        {"a link to /dev/zero",
         [](const fs::path& entry) { fs::create_symlink("/dev/zero", entry); }},
        {"its tiles and 400 kB of white space after them",
         [&](const fs::path& entry) { write(entry, good + std::string(400000, ' ')); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // create_symlink fails on a path that exists, so the entry left by the row before has to
        // go first. remove_all deletes a link and not what it points to, which keeps the huge file
        // for the check after the loop.
        fs::remove_all(tile_cache());
        fs::create_directories(tile_cache());
        row.place(entry_of(input));
        auto [stats, line] = pack(dir / "in.txt", dir / "out.tiles");
        EXPECT_FALSE(stats.hit);
        EXPECT_NE(line.find("cache=MISS"), std::string::npos) << line;
        EXPECT_EQ(read(dir / "out.tiles"), good);
        EXPECT_FALSE(fs::is_symlink(entry_of(input))) << "the link itself is replaced";
        EXPECT_EQ(read(entry_of(input)), good);
    }
    // Writing through the link instead of replacing it would have changed the size of this file.
    EXPECT_EQ(fs::file_size(dir / "huge"), 1'200'000'000u) << "a link's target is left alone";
}

TEST_F(TileFileTest, WellFormedEntriesInOtherFormsHit) {
    const std::string input = "spaced entries are read too\n";
    const std::string dense = pack_html_bytes_v2(input, default_gzip_level).value();
    // The spaced form opens with the tile aaab where the dense text has a first tile of its own,
    // which is why the loop starts at 4. One tile takes the place of one, so both forms count
    // dense.size() / 4 tiles.
    std::string spaced = "aaab";
    for (std::size_t at = 4; at < dense.size(); at += 4) spaced.append(" ").append(dense, at, 4);
    struct Row {
        const char* name;
        std::string entry;
        std::string output;
        std::uint64_t n_tiles;
    };
    // In the output, white space at the end comes down to one line feed, while the blanks between
    // tiles stay. The tile count leaves blanks out.
    const std::vector<Row> rows = {
        {"trailing white space", dense + "\n \n\t", dense + "\n", dense.size() / 4},
        {"no line feed", dense, dense + "\n", dense.size() / 4},
        {"spaced", spaced + "\n", spaced + "\n", dense.size() / 4},
    };
    write(dir / "in.txt", input);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(entry_of(input), row.entry);
        auto [stats, line] = pack(dir / "in.txt", dir / "out.tiles");
        EXPECT_TRUE(stats.hit);
        EXPECT_EQ(stats.n_tiles, row.n_tiles);
        EXPECT_EQ(read(dir / "out.tiles"), row.output);
        EXPECT_EQ(read(entry_of(input)), row.entry);  // left as it was
    }
}

TEST_F(TileFileTest, UnpackRestoresAndSameCompares) {
    std::string input;
    // 7919 is odd, so 256 bytes in a row hold each byte value once, NUL and bytes that are no
    // valid UTF-8 included. The product stays below 160 million and fits an int.
    for (int i = 0; i < 20000; ++i) input += static_cast<char>((i * 7919) % 256);
    write(dir / "in.bin", input);
    pack(dir / "in.bin", dir / "sub/dir/in.tiles");  // missing folders are created
    ASSERT_TRUE(fs::exists(dir / "sub/dir/in.tiles"));
    auto unpacked =
        unpack_file(tiles_context(), (dir / "in.tiles").string(), (dir / "back.bin").string());
    EXPECT_FALSE(unpacked);  // wrong path on purpose: the next call uses the real one
    unpacked = unpack_file(tiles_context(), (dir / "sub/dir/in.tiles").string(),
                           (dir / "x/back.bin").string());
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_TRUE(read(dir / "x/back.bin") == input);
    // The line above has already shown the contents to be equal, so a failure here points at the
    // comparison and not at the unpacking.
    auto same =
        same_file(tiles_context(), (dir / "in.bin").string(), (dir / "x/back.bin").string());
    EXPECT_TRUE(same) << same.error();
}

// Files are compared a megabyte at a time: an end or a difference at the edge of a piece, or
// past the first one, must be seen as well as one in the middle; a device is read to its end
// for its size.
TEST_F(TileFileTest, SameComparesInPieces) {
    const std::size_t piece = 1024 * 1024;
    const std::string one = test::random_text(piece, 5);
    const std::string more = test::random_text(piece + 1, 5);
    std::string changed = one + one;
    // Flips one bit at 1048576 + 524288 = 1572864, the middle of the second piece. The size stays
    // the same, so only the contents can give the difference away.
    changed[piece + piece / 2] ^= 1;
    struct Row {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    };
    // Lengths of exactly one or two pieces matter because the end then falls on the edge of a
    // piece. When one file is a byte longer, the first pieces are equal and the difference lies
    // wholly in what follows, so both orders are tried.
    const std::vector<Row> rows = {
        {"both empty", "", "", true},
        {"one piece each", one, one, true},
        {"two pieces each", one + one, one + one, true},
        {"a piece and a byte each", more, more, true},
        {"the second a byte longer, past a whole piece", one, one + "x", false},
        {"the first a byte longer, past a whole piece", one + "x", one, false},
        {"a byte changed in the second piece", one + one, changed, false},
        {"empty and not", "", "x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(dir / "a", row.a);
        write(dir / "b", row.b);
        auto same = same_file(tiles_context(), (dir / "a").string(), (dir / "b").string());
        ASSERT_EQ(same.has_value(), row.same);
        if (!row.same) {
            // The message carries both full sizes even when the contents part early, so a count of
            // the bytes read up to the difference would be wrong.
            EXPECT_EQ(same.error(),
                      fmt::format("same fail · {} ({}B) ≠ {} ({}B)", (dir / "a").string(),
                                  row.a.size(), (dir / "b").string(), row.b.size()));
        }
    }
    write(dir / "x", "x");
    write(dir / "empty", "");
    // Reading /dev/null ends at once, so it equals an empty file although it is no regular file.
    EXPECT_TRUE(same_file(tiles_context(), "/dev/null", (dir / "empty").string()));
    // A pipe that differs early is still read to its end for its size.
    std::expected<void, std::string> differs;
    {
        test::FedFifo fed(dir / "pipe", one + one + "tail");
        differs = same_file(tiles_context(), (dir / "x").string(), (dir / "pipe").string());
    }
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error(), fmt::format("same fail · {} (1B) ≠ {} ({}B)", (dir / "x").string(),
                                           (dir / "pipe").string(), 2 * piece + 4));
}

// Tiles files are decoded as they are read when they are plain; a spaced text or one behind a
// pipe (which cannot be read twice) is read whole. All must give the same bytes.
TEST_F(TileFileTest, UnpackFromEveryKindOfSource) {
    std::string input;
    // The pattern repeats every 251 bytes, which is out of step with buffer sizes that are powers
    // of two, so a piece lost, repeated or swapped changes the result.
    for (int i = 0; i < 300000; ++i) input += static_cast<char>((i * 31) % 251);
    write(dir / "in.bin", input);
    pack(dir / "in.bin", dir / "plain.tiles");
    std::string dense = read(dir / "plain.tiles");
    std::string spaced;
    // The condition takes in the last tile and stops before the line feed: with 41 characters the
    // last round is at 36. The first tile is exchanged for the one that opens a spaced text, and
    // one separator in sixteen is a line break, so both kinds of blank occur.
    for (std::size_t at = 0; at + 4 < dense.size(); at += 4) {
        spaced += (at == 0 ? tile4(1) : dense.substr(at, 4)) + (at % 64 == 0 ? "\n" : " ");
    }
    write(dir / "spaced.tiles", spaced);
    for (const char* name : {"plain.tiles", "spaced.tiles"}) {
        SCOPED_TRACE(name);
        auto unpacked =
            unpack_file(tiles_context(), (dir / name).string(), (dir / "back.bin").string());
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_TRUE(read(dir / "back.bin") == input);
    }

    fs::path fifo = dir / "pipe.tiles";
    std::expected<void, std::string> unpacked;
    {
        test::FedFifo fed(fifo, dense);
        unpacked = unpack_file(tiles_context(), fifo.string(), (dir / "piped.bin").string());
    }
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_TRUE(read(dir / "piped.bin") == input);
}

TEST_F(TileFileTest, Errors) {
    write(dir / "a", "abcde");
    write(dir / "b", "abcdX");
    write(dir / "long", "abcdef");
    // 0xe9 opens a three-byte UTF-8 sequence that never continues, so the text is not valid UTF-8
    // although its first four characters could be a tile.
    write(dir / "latin1.tiles", "aaac\xe9");
    // Three tiles of lower-case letters come first, so the bad character is met only in the
    // fourth.
    write(dir / "bad.tiles", "aaacaaaaaaaaAAAA\n");
    write(dir / "file", "x");
    fs::create_directories(dir / "folder");
    auto p = [&](std::string_view name) { return (dir / name).string(); };
    struct Row {
        const char* name;
        std::expected<void, std::string> got;
        std::string message;
    };
    const OutputSink quiet = [](std::string_view) {};
    // The calls run here, in order, while the table is built; the loop only looks at the stored
    // results, so the files above must exist by now. A target below a regular file fails when its
    // folder is made, a target that is itself a folder fails when it is written, hence the two
    // kinds of message.
    const std::vector<Row> rows = {
        {"same differs", same_file(tiles_context(), p("a"), p("b")),
         fmt::format("same fail · {} (5B) ≠ {} (5B)", p("a"), p("b"))},
        {"same sizes", same_file(tiles_context(), p("a"), p("long")),
         fmt::format("same fail · {} (5B) ≠ {} (6B)", p("a"), p("long"))},
        {"same missing", same_file(tiles_context(), p("a"), p("none")),
         fmt::format("read {}: No such file or directory", p("none"))},
        {"pack missing", outcome(pack_file(tiles_context(), p("none"), p("o.tiles"), quiet)),
         fmt::format("read {}: No such file or directory", p("none"))},
        {"pack folder", outcome(pack_file(tiles_context(), p("folder"), p("o.tiles"), quiet)),
         fmt::format("read {}: Is a directory", p("folder"))},
        {"pack into folder", outcome(pack_file(tiles_context(), p("a"), p("folder"), quiet)),
         fmt::format("write {}: Is a directory", p("folder"))},
        {"pack under file", outcome(pack_file(tiles_context(), p("a"), p("file/o.tiles"), quiet)),
         "mkdir: Not a directory"},
        {"unpack missing", unpack_file(tiles_context(), p("none"), p("o")),
         fmt::format("read {}: No such file or directory", p("none"))},
        {"unpack not utf-8", unpack_file(tiles_context(), p("latin1.tiles"), p("o")),
         fmt::format("read {}: stream did not contain valid UTF-8", p("latin1.tiles"))},
        {"unpack bad tiles", unpack_file(tiles_context(), p("bad.tiles"), p("o")),
         "bad tile char 'A'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.got);
        EXPECT_EQ(row.got.error(), row.message);
    }
    // This is the target of the unpack rows: an unpack that fails leaves no file behind, not even
    // an empty one.
    EXPECT_FALSE(fs::exists(dir / "o"));
}

TEST_F(TileFileTest, UnwritableCacheFails) {
    const std::string input = "cache folder is a file";
    write(dir / "in.txt", input);
    // With a regular file where the cache folder belongs, the folder cannot be made and the whole
    // pack fails. This differs from a single blocked entry, which in the next test does not stop
    // the output from being written.
    write(tile_cache(), "not a folder");
    auto stats = pack_file(tiles_context(), (dir / "in.txt").string(), (dir / "o.tiles").string());
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error(), "mkdir cache: Not a directory");
}

// Something other than a file in an entry's place is no entry: the pack is a miss that writes
// its output and leaves the thing alone (a FIFO is never opened, so nothing waits for a reader),
// and the next pack misses again.
TEST_F(TileFileTest, SomethingElseInAnEntrysPlaceIsWrittenAround) {
    const std::string input = "an entry's place taken\n";
    const std::string good = pack_html_bytes_v2(input, default_gzip_level).value() + "\n";
    write(dir / "in.txt", input);
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> place;
        std::function<bool(const fs::path&)> still_there;
    };
    auto is_folder = [](const fs::path& p) { return fs::is_directory(p); };
    // ASSERT_EQ is allowed in the FIFO lambda because it returns nothing, but it ends only the
    // lambda. The test goes on, and still_there reports the missing FIFO as well.
    const std::vector<Row> rows = {
        {"an empty folder", [](const fs::path& p) { fs::create_directories(p); }, is_folder},
        {"a folder with a file in it", [](const fs::path& p) { write(p / "x", "mine"); },
         [](const fs::path& p) { return read(p / "x") == "mine"; }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(p); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(tile_cache());
        fs::create_directories(tile_cache());
        row.place(entry_of(input));
        // The second round shows that the first left nothing a later pack could take as a hit, and
        // that the output is written each time.
        for (int round = 0; round < 2; ++round) {
            auto [stats, line] = pack(dir / "in.txt", dir / "out.tiles");
            EXPECT_FALSE(stats.hit);
            EXPECT_NE(line.find("cache=MISS"), std::string::npos) << line;
            EXPECT_EQ(read(dir / "out.tiles"), good);
        }
        EXPECT_TRUE(row.still_there(entry_of(input)));
        // Exactly one item may be in the folder, the one placed there, so a temporary file left
        // over from an attempt to write the entry would show up here.
        EXPECT_EQ(std::distance(fs::directory_iterator(tile_cache()), fs::directory_iterator()), 1)
            << "nothing written beside it";
    }
}

// A file made from another grants no one more than its source does: a tiles file, a cache
// entry (written fresh, rewritten over a damaged one, or found and kept), an unpacked file, and
// the unpack step of a program, which writes through the same operation.
TEST_F(TileFileTest, MadeFilesGrantNoMoreThanTheirSource) {
    // The umask takes permission bits away from new files, so it is fixed to keep the expected
    // modes the same whatever the caller's setting.
    test::UmaskGuard umask(022);
    const OutputSink quiet = [](std::string_view) {};
    struct Maker {
        const char* name;
        // Makes the file from `source` over `target` (when there is an old one, it exists);
        // returns the path of the file made.
        std::function<fs::path(const fs::path& source, const fs::path& target)> make;
    };
    const std::vector<Maker> makers = {
        {"tile pack",
         [&](const fs::path& source, const fs::path& target) {
             EXPECT_TRUE(pack_file(tiles_context(), source.string(), target.string(), quiet));
             return target;
         }},
        {"cache entry",
         [&](const fs::path& source, const fs::path& target) {
             // The entry's name comes from the source's contents, so it is known before the pack.
             // A rename keeps the mode, which puts the text "old" with the old mode in the entry's
             // place; that text is no match for the source, so the pack has to rewrite it.
             const fs::path entry = entry_of(read(source));
             if (fs::exists(target)) {  // a damaged entry with the old mode, rewritten
                 fs::create_directories(tile_cache());
                 fs::rename(target, entry);
             }
             EXPECT_TRUE(
                 pack_file(tiles_context(), source.string(), (dir / "o.tiles").string(), quiet));
             return entry;
         }},
        {"cache entry found",
         [&](const fs::path& source, const fs::path& target) {
             // The old target lends only its mode here. A copy of the same bytes is packed first
             // to make the entry, the entry is given the old mode, and packing the source then
             // finds it. The hit has to bring the entry's mode into line with the source although
             // the text is already right.
             const fs::path entry = entry_of(read(source));
             const mode_t old = fs::exists(target) ? test::mode_of(target) : 0644;
             write(dir / "public", read(source));  // the same bytes, packed first
             EXPECT_TRUE(pack_file(tiles_context(), (dir / "public").string(),
                                   (dir / "o.tiles").string(), quiet));
             test::set_mode(entry, old);
             auto stats =
                 pack_file(tiles_context(), source.string(), (dir / "o.tiles").string(), quiet);
             // A repack could also leave the right mode, so without this check the case might pass
             // without testing a hit.
             EXPECT_TRUE(stats && stats->hit);
             return entry;
         }},
        {"tile unpack",
         [&](const fs::path& source, const fs::path& target) {
             // The file that gets unpacked is the tiles file and not the source, so it has to take
             // on the source's mode before the call.
             const fs::path tiles = dir / "made.tiles";
             write(tiles, pack_html_bytes_v2(read(source), default_gzip_level).value() + "\n");
             test::set_mode(tiles, test::mode_of(source));
             EXPECT_TRUE(unpack_file(tiles_context(), tiles.string(), target.string()));
             return target;
         }},
        {"unpack step",
         [&](const fs::path& source, const fs::path& target) {
             const fs::path tiles = dir / "made.tiles";
             write(tiles, pack_html_bytes_v2(read(source), default_gzip_level).value() + "\n");
             test::set_mode(tiles, test::mode_of(source));
             write(dir / "unpack.tn",
                   fmt::format("main:\n  unpack \"{}\" \"{}\"\n", tiles.string(), target.string()));
             auto run =
                 test::run_cli({"run", (dir / "unpack.tn").string()}, dir.path(), dir.path());
             EXPECT_EQ(run.status, 0) << run.err;
             return target;
         }},
    };
    // The number goes into both names and contents, so no case meets the files or the cache key of
    // another.
    int n = 0;
    for (const Maker& maker : makers) {
        for (const test::AccessCase& c : test::access_cases()) {
            SCOPED_TRACE(fmt::format("{}: source {:o}, old target {:o}", maker.name, c.source,
                                     c.old_target.value_or(0)));
            // This maker needs an old mode to put on the entry, so cases without an old target do
            // not apply to it.
            if (std::string_view(maker.name) == "cache entry found" && !c.old_target) continue;
            fs::remove_all(tile_cache());
            const fs::path source = dir / fmt::format("secret{}", ++n);
            const fs::path target = dir / fmt::format("made{}", n);
            write(source, fmt::format("the secret of case {}\n", n));
            test::set_mode(source, c.source);
            if (c.old_target) {
                write(target, "old");
                test::set_mode(target, *c.old_target);
            }
            EXPECT_EQ(test::mode_of(maker.make(source, target)), c.want);
        }
    }
}

TEST_F(TileFileTest, RelativePathsResolveUnderTheProjectFolder) {
    const fs::path work = test_root() / "tile_file_test";
    fs::remove_all(work);
    write(work / "in.txt", "relative");
    TempDir elsewhere;
    fs::path cwd = fs::current_path();
    // The process moves to an empty folder, so a path resolved against the working folder would
    // fail or leave something behind there.
    fs::current_path(elsewhere.path());
    std::string line;
    auto packed = pack_file(tiles_context(), "tile_file_test/in.txt", "tile_file_test/out.tiles",
                            [&](std::string_view text) { line += text; });
    auto unpacked =
        unpack_file(tiles_context(), "tile_file_test/out.tiles", "tile_file_test/back.txt");
    auto same = same_file(tiles_context(), "tile_file_test/in.txt", "tile_file_test/back.txt");
    // Goes back before anything is checked and before the temporary folder is deleted. An ASSERT
    // between the two changes of folder could return early and leave later tests in the wrong
    // place.
    fs::current_path(cwd);
    EXPECT_TRUE(packed) << packed.error();
    EXPECT_TRUE(unpacked) << unpacked.error();
    EXPECT_TRUE(same) << same.error();
    // The printed path is the resolved one, not the relative one that was passed in.
    EXPECT_TRUE(line.ends_with("→ " + (work / "out.tiles").string() + "\n")) << line;
    EXPECT_EQ(read(work / "back.txt"), "relative");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // This folder lies under the project folder and not in a TempDir, so it is removed by hand:
    // here, and at the start in case an earlier run ended before this line.
    fs::remove_all(work);
}

TEST_F(TileFileTest, CountAndClearTouchOnlyTilesEntries) {
    // A cache folder that does not exist counts as empty and is no error, for clearing as well as
    // for counting.
    auto cleared = cache_clear(tile_cache());
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(*cleared, 0u);  // no folder at all
    EXPECT_EQ(cache_count(tile_cache()), 0u);

    // Two of the five names are entries. A bare .tiles has nothing before the suffix, and
    // std::filesystem sees no extension in it; z.tiles.bak has the suffix in the middle only.
    for (const char* name : {"x_v2.tiles", "y.tiles", "notes.txt", ".tiles", "z.tiles.bak"}) {
        write(tile_cache() / name, "x");
    }
    EXPECT_EQ(cache_count(tile_cache()), 2u);
    cleared = cache_clear(tile_cache());
    ASSERT_TRUE(cleared) << cleared.error();
    // The result is the number of entries removed, 2, and not the number of files in the folder,
    // 5.
    EXPECT_EQ(*cleared, 2u);
    EXPECT_EQ(cache_count(tile_cache()), 0u);
    EXPECT_TRUE(fs::exists(tile_cache() / "notes.txt"));
    EXPECT_TRUE(fs::exists(tile_cache() / ".tiles"));
    EXPECT_TRUE(fs::exists(tile_cache() / "z.tiles.bak"));
}

}  // namespace
}  // namespace tarn
