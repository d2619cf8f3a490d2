/*
 * Dispatches the tile sub-command to a helper and returns that helper's result as the exit status.
 * Pack, unpack and cache return 0 when done and 1 when the operation reports an error, which they
 * print first; a wrong word or argument count gives 2. Packing and unpacking run in a fresh
 * process context, while the cache commands need only the project folder.
 */
#include "cli/tile_commands.hpp"

#include <string_view>

#include "base/console.hpp"
#include "base/paths.hpp"
#include "cli/checks/checks.hpp"
#include "cli/process_context.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::cli {

namespace {

constexpr std::string_view tile_usage =
    "usage: gototarn tile doctor\n"
    "       gototarn tile pack <in> <out.tiles>\n"
    "       gototarn tile unpack <in.tiles> <out>\n"
    "       gototarn tile cache [stats|clear]\n";
constexpr std::string_view pack_usage = "usage: gototarn tile pack <in> <out.tiles>\n";
constexpr std::string_view unpack_usage = "usage: gototarn tile unpack <in.tiles> <out>\n";
constexpr std::string_view cache_usage = "usage: gototarn tile cache [stats|clear]\n";
constexpr std::string_view other_usage = "usage: gototarn tile doctor | pack | unpack | cache\n";

int usage(std::string_view text) {
    err(text);
    return 2;
}

int pack(std::span<const std::string> args) {
    if (args.size() != 2) return usage(pack_usage);
    auto stats = pack_file(process_context(), args[0], args[1]);
    if (!stats) {
        errf("{}\n", stats.error());
        return 1;
    }
    return 0;
}

int unpack(std::span<const std::string> args) {
    if (args.size() != 2) return usage(unpack_usage);
    const Context ctx = process_context();
    auto unpacked = unpack_file(ctx, args[0], args[1]);
    if (!unpacked) {
        errf("{}\n", unpacked.error());
        return 1;
    }
    // Shows the output path resolved against the project folder, so it can differ from what was
    // typed.
    outf("unpack · OK · → {}\n", resolve_path(ctx.project_root, args[1]).string());
    return 0;
}

int cache(std::span<const std::string> args) {
    // No word means stats, and "status" is accepted as well. Only the first word is looked at:
    // `tile cache clear now` still clears.
    std::string_view word = args.empty() ? "stats" : std::string_view(args[0]);
    if (word == "stats" || word == "status") {
        outf("tile cache · n={} · dir=out/tile_cache · law=content-hash · no subword\n",
             cache_count(tile_cache_under(project_root())));
        return 0;
    }
    if (word != "clear") return usage(cache_usage);
    auto removed = cache_clear(tile_cache_under(project_root()));
    if (!removed) {
        errf("tile cache · RED · {}\n", removed.error());
        return 1;
    }
    outf("tile cache · cleared · removed={}\n", *removed);
    return 0;
}

}  // namespace

int tile_command(std::span<const std::string> rest) {
    if (rest.empty()) return usage(tile_usage);
    std::string_view sub = rest[0];
    // Safe to cut because rest is not empty here; `tile pack a b` leaves two arguments, the count
    // pack checks for.
    std::span<const std::string> args = rest.subspan(1);
    if (sub == "pack") return pack(args);
    if (sub == "unpack") return unpack(args);
    if (sub == "cache") return cache(args);
    if (sub == "doctor") return tile_doctor_command();
    // An unknown word gets the one-line usage; the full one is for a bare `tile`.
    return usage(other_usage);
}

}  // namespace tarn::cli
