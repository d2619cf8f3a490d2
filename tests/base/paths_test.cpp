/*
 * Pins the text of the paths built from a home or project folder. The inputs are literals such as
 * "/h" and "/p", so the expected values don't depend on the machine's own home.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(Paths, HomeText) {
    struct Case {
        const char* name;
        // An unset variable is nullopt, kept apart from one set to "": the first gives ".", the
        // second stays "".
        std::optional<std::string> home_env;
        const char* expected;
    };
    // The byte 0xff never occurs in valid UTF-8, so the last row falls back to "." just as an
    // unset home does.
    const Case cases[] = {
        {"set", "/home/ada", "/home/ada"},
        {"empty stays empty", "", ""},
        {"unset", std::nullopt, "."},
        {"not utf-8", "/home/\xff", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home_text(c.home_env), c.expected);
    }
}

TEST(Paths, FoldersUnderHome) {
    EXPECT_EQ(bus_dir_under("/h"), fs::path("/h/fleet/bus/mara"));
    EXPECT_EQ(mirror_dir_under("/h"), fs::path("/h/mara/gototarn_sell/lang"));
    EXPECT_EQ(sibling_script_under("/h", "leave_kid_watcher.sh"),
              fs::path("/h/mara/leave_kid_watcher.sh"));
    EXPECT_EQ(default_project_under("/h"), fs::path("/h/fleet/agents/tarn/pure_tt-2.0"));
    EXPECT_EQ(rustup_cargo_under("/h"), fs::path("/h/.cargo/bin/cargo"));
    // A home of "." keeps every path relative to the working folder; an empty one too.
    EXPECT_EQ(bus_dir_under("."), fs::path("./fleet/bus/mara"));
    // Paths compare element by element, so this differs from "./fleet/bus/mara"; gluing "/fleet"
    // onto the empty home as text would wrongly give an absolute path.
    EXPECT_EQ(bus_dir_under(""), fs::path("fleet/bus/mara"));
}

TEST(Paths, ProjectFolders) {
    EXPECT_EQ(compile_out_under("/p"), fs::path("/p/out"));
    EXPECT_EQ(tile_cache_under("/p"), fs::path("/p/out/tile_cache"));
    EXPECT_EQ(example_under("/p", "gates/RIVER.tn"), fs::path("/p/examples/gates/RIVER.tn"));
    EXPECT_EQ(resolve_path("/p", "a/b.txt"), fs::path("/p/a/b.txt"));
    // An absolute second argument replaces the project folder instead of landing under it as
    // /p/abs/b.txt.
    EXPECT_EQ(resolve_path("/p", "/abs/b.txt"), fs::path("/abs/b.txt"));
}

}  // namespace
}  // namespace tarn
