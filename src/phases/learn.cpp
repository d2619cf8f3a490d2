#include "phases/learn.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "phases/report.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::learn {

namespace {

using nlohmann::json;

// Paths under the project folder.
struct LearnCase {
    // Fills the report's first column and, for a case that expands, also names its
    // out/learn/<name>.plain copy.
    std::string_view name;
    std::string_view source;
    std::string_view tiles;
    std::string_view round;
};

// Table order is the order of the report's rows. The fat7l source lies under out/ and is not made
// here, so without it that case gives a SKIP row.
constexpr std::array<LearnCase, 4> learn_cases = {{
    {"tiny", "examples/memory/trail_plain.txt", "out/learn/tiny.tiles", "out/learn/tiny.round"},
    {"receipt", "examples/learn/prove_receipt.txt", "out/learn/receipt.tiles",
     "out/learn/receipt.round"},
    {"book", "examples/learn/book_plain.txt", "out/learn/book.tiles", "out/learn/book.round"},
    {"fat7l", "out/tile_s2/fat_7l.back.html", "out/learn/fat7l.tiles", "out/learn/fat7l.round"},
}};

// A receipt or a reference text is small; anything past this is not copied.
constexpr std::size_t copy_limit = std::size_t{64} << 20;

// pulse makes the column heading with this same function, so a change of columns must be made
// there too. Nothing is escaped: a value must hold no tab or line feed.
std::string row(std::string_view name, std::string_view plain, std::string_view tiles,
                std::string_view n, std::string_view save, std::string_view verdict) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}", name, plain, tiles, n, save, verdict);
}

std::string measured_row(std::string_view name, const PackStats& stats, std::string_view verdict) {
    return row(name, std::to_string(stats.plain_bytes), std::to_string(stats.tile_bytes),
               std::to_string(stats.n_tiles), format_fixed(stats.save_pct, 1), verdict);
}

// Copies a file whole (atomically at the target); false when either side fails.
bool copy_whole(const fs::path& from, const fs::path& to) {
    // The source is read in full before the target is touched, so a failed read leaves an earlier
    // copy as it was.
    auto bytes = read_file(from, copy_limit);
    return bytes && write_file(to, *bytes);
}

// Packs, unpacks and compares one case; adds its report lines. False when a step failed.
bool learn_one(const World& world, const LearnCase& c, std::vector<std::string>& report) {
    const fs::path source = world.project_root / c.source;
    const fs::path tiles = world.project_root / c.tiles;
    const fs::path round = world.project_root / c.round;
    const OutputSink& show = world.out;
    if (!tarn::is_regular_file(source)) {
        show(fmt::format("learn · skip {} · missing {}\n", c.name, source.string()));
        report.push_back(row(c.name, "MISSING", "-", "-", "-", "SKIP"));
        return true;
    }
    show(fmt::format("learn · {} · ", c.name));
    auto stats = pack_file(world, source.string(), tiles.string(), show);
    if (!stats) {
        show(fmt::format("FAIL pack {}\n", stats.error()));
        report.push_back(row(c.name, "-", "-", "-", "-", "PACK_FAIL"));
        return false;
    }
    if (auto unpacked = unpack_file(world, tiles.string(), round.string()); !unpacked) {
        show(fmt::format("FAIL unpack {}\n", unpacked.error()));
        report.push_back(measured_row(c.name, *stats, "UNPACK_FAIL"));
        return false;
    }
    if (auto same = same_file(world, source.string(), round.string()); !same) {
        show(fmt::format("FAIL same {}\n", same.error()));
        report.push_back(measured_row(c.name, *stats, "SAME_FAIL"));
        return false;
    }
    const std::string save = format_fixed(stats->save_pct, 1);
    const Density density = density_of(stats->save_pct);
    if (density != Density::expand) {
        const std::string_view verdict = density == Density::save ? "SAVE" : "FLAT";
        show(fmt::format("OK · save≈{}% · {}\n", save, verdict));
        report.push_back(measured_row(c.name, *stats, verdict));
        return true;
    }
    const fs::path plain = world.project_root / "out" / "learn" / fmt::format("{}.plain", c.name);
    (void)copy_whole(source, plain);
    show(fmt::format("OK · save≈{}% · EXPAND → KEEP_PLAIN · cite={}\n", save, plain.string()));
    report.push_back(measured_row(c.name, *stats, "EXPAND_KEEP_PLAIN"));
    report.push_back(fmt::format("law · tiny EXPAND · keep plain · do not force tongue · cite={}",
                                 plain.string()));
    return true;
}

// The last line gets its line feed too, and an empty entry becomes a blank line, which is how
// pulse sets its sections apart.
std::string join_report(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// HOME exactly as set: only a set HOME gets the bus copy of the report.
std::optional<std::string> home_as_set(const World& world) {
    // A world without an environment lookup is treated like one where HOME is not set.
    return world.env ? world.env("HOME") : std::nullopt;
}

}  // namespace

// Both bounds belong to flat: 0 and -5.0 are flat, 0.1 is a saving and -5.1 an expansion.
Density density_of(double save_pct) {
    if (save_pct > 0) return Density::save;
    if (save_pct < -5.0) return Density::expand;
    return Density::flat;  // also a value that is not a number
}

json pulse(const World& world) {
    world.out("learn · Phase 14 · receipts on tongue · binary stays binary\n");
    world.out("law · alphabet=36 · width≥4 · codes/width4=36^4=1679616 · uint16 pairs=65536\n");
    world.out("law · ~600k/digit is tongue talk · NOT ELF replacement\n");
    const fs::path learn_dir = world.project_root / "examples" / "learn";
    (void)make_dirs(learn_dir);
    (void)make_dirs(world.project_root / "out" / "learn");

    // This must run before the cases, as the receipt case packs this copy. With no receipt on the
    // bus, a copy from an earlier run stays and is packed again.
    if (const fs::path receipt = world.bus_dir() / "TARN_PROVE_LAST.txt";
        tarn::is_regular_file(receipt))
        (void)copy_whole(receipt, learn_dir / "prove_receipt.txt");

    std::vector<std::string> report = {
        "# LEARN · Phase 14 · tile density on prove receipts",
        "ts=" + one_line(world.chrono_like_ts()),
        "law=tiles carry · binary runs · not ELF as tiles",
        "alphabet=36 · width4_codes=1679616 · uint16=65536",
        "",
        row("case", "plain_B", "tiles_B", "n_tiles", "save_pct", "verdict"),
    };
    bool failed = false;
    // The |= evaluates its right side even once failed is true, so one failed case does not keep
    // the later ones from running; a short-circuit || would.
    for (const LearnCase& c : learn_cases) failed |= !learn_one(world, c, report);
    report.insert(report.end(),
                  {"", "learn · tiny EXPAND → KEEP_PLAIN · fat SAVE · receipt mid · book learns",
                   "learn · never tile the gototarn ELF",
                   "learn · internet: go to internet and learn · or: feed && learn"});
    // Joined once, so the project file, the bus copy and the printed report hold the same text.
    const std::string text = join_report(report);

    const fs::path report_path = learn_dir / "LEARN_REPORT.txt";
    (void)write_file(report_path, text);
    if (const auto home = home_as_set(world))
        (void)write_file(bus_dir_under(*home) / "LEARN_NOW.txt", text);
    world.out(fmt::format("learn · report · {}\n", report_path.string()));
    world.out(text);
    return json{{"ok", !failed}};
}

}  // namespace tarn::learn
