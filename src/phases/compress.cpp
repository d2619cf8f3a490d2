#include "phases/compress.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string>

#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "phases/action.hpp"
#include "phases/report.hpp"
#include "tiles/gzip.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::compress {

namespace {

using nlohmann::json;

// A bus file to compress: named here, or the LAST file of a phase's report row.
struct Source {
    std::string_view id;
    std::string_view file;
    const ReportRow* row = nullptr;

    std::string file_name() const { return row ? last_json_name(*row) : std::string(file); }
};

constexpr std::array<Source, 7> sources = {{
    {"email_inbox", "FLEET_EMAIL_INBOX.jsonl"},
    {"feed_last", {}, &report_rows::feed},
    {"brain_last", {}, &report_rows::brain},
    {"context_last", {}, &report_rows::context},
    {"mara_mail_hot", "TARN_MARA_MAIL_HOT.txt"},
    {"mara_mail_now", "TARN_MARA_MAIL_NOW.txt"},
    {"mara_vmail_inbox", "MARA_VMAIL_INBOX.jsonl"},
}};

// The running sums over the copies that were written.
struct Totals {
    std::uint64_t plain = 0;
    std::uint64_t gz = 0;
    double ms = 0;
};

// The longest source that is compressed. Mail piles up in the inboxes, so this is well above
// the bound of other bus readers (an inbox of 100 MB is an ordinary case); the source, its copy
// and the copy read back are all held at once, so a 2 GB file in an inbox's place is refused
// before any memory is sought for it.
constexpr std::size_t max_source_len = std::size_t{1} << 30;

json skip_record(const Source& source, const fs::path& path) {
    return json{
        {"id", source.id}, {"action", Action::skip}, {"cite", path.string()}, {"note", "missing"}};
}

json blink_record(const Source& source, const fs::path& path, std::string err) {
    return json{
        {"id", source.id}, {"action", Action::blink}, {"cite", path.string()}, {"err", err}};
}

// The copy gives the source back: it reads, decompresses and holds the same bytes. Nothing
// longer than the source is ever unpacked.
bool round_trips(const fs::path& target, std::string_view plain) {
    auto member = read_file(target);
    if (!member) return false;
    auto back = gunzip_bytes(*member, plain.size());
    return back && *back == plain;
}

json compress_one(const Source& source, const fs::path& bus, const fs::path& work, int level,
                  Totals& totals) {
    const std::string file = source.file_name();
    const fs::path src = bus / file;
    const fs::path target = work / (file + ".gz");
    if (!tarn::is_regular_file(src)) return skip_record(source, src);
    // Held whole to be compressed in one go: past the bound it reads as too large, one BLINK.
    auto plain = read_file(src, max_source_len);
    if (!plain) {
        return blink_record(source, src, fmt::format("read {}: {}", src.string(), plain.error()));
    }

    const auto start = std::chrono::steady_clock::now();
    auto gz = gzip_bytes(*plain, level);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    if (!gz) return blink_record(source, src, gz.error());

    if (auto made = make_parent_dirs(target); !made) {
        return blink_record(source, src, fmt::format("mkdir: {}", made.error()));
    }
    // The copy is the mail itself: no more readable than its source.
    if (auto written = write_file(target, *gz, AccessLimit::of_source(src)); !written) {
        return blink_record(source, src,
                            fmt::format("write {}: {}", target.string(), written.error()));
    }
    totals.plain = saturating_add(totals.plain, plain->size());
    totals.gz = saturating_add(totals.gz, gz->size());
    totals.ms += elapsed.count();

    const double save = save_pct(plain->size(), gz->size());
    return json{
        {"id", source.id},
        {"action", Action::keep},
        {"cite", target.string()},
        {"src", src.string()},
        {"plain_B", plain->size()},
        {"gz_B", gz->size()},
        {"save_pct", round_half_away(save, 1)},
        {"ms", round_half_away(elapsed.count(), 1)},
        {"roundtrip_ok", round_trips(target, *plain)},
    };
}

// A path handed to the pack operation as text: a path that is not UTF-8 becomes empty.
std::string path_text(const fs::path& path) {
    return is_valid_utf8(path.native()) ? path.native() : std::string();
}

json tongue_record(const World& world, const fs::path& work) {
    const fs::path fixture = world.project_root / "examples" / "fixtures" / "fat_7l.html";
    if (!tarn::is_regular_file(fixture))
        return json{{"action", Action::skip}, {"note", "no fat fixture"}};
    const fs::path tiles = work / "fat_7l.tiles";
    auto stats = pack_file(world, path_text(fixture), path_text(tiles));
    if (!stats) return json{{"action", Action::blink}, {"err", stats.error()}};
    return json{
        {"action", Action::keep},       {"kind", "tile_v2"},
        {"cite", tiles.string()},       {"plain_B", stats->plain_bytes},
        {"tiles_B", stats->tile_bytes}, {"save_pct", round_half_away(stats->save_pct, 1)},
        {"cache_hit", stats->hit},
    };
}

}  // namespace

Result pulse(const World& world) {
    const fs::path bus = world.bus_dir();
    const fs::path work = bus / "tarn_compress";
    (void)make_dirs(work);

    const int level = gzip_level_from(world.env_text("TARN_GZIP"));
    Totals totals;
    json parts = json::array();
    for (const Source& source : sources) {
        parts.push_back(compress_one(source, bus, work, level, totals));
    }
    json tongue = tongue_record(world, work);

    json result = {
        {"ok", true},
        {"version", "tarn-compress-0.1"},
        {"ts", world.iso_ts()},
        {"law",
         "compress email disk · gzip-6 small CPU · huge context carry · tongue stays tile "
         "v2"},
        {"agent", "tarn"},
        {"kind", "compress_email_disk"},
        {"phase", 25},
        {"llm", false},
        {"cpu", "small"},
        {"gzip_default", default_gzip_level},
        {"plain_B", totals.plain},
        {"gz_B", totals.gz},
        {"save_pct", round_half_away(save_pct(totals.plain, totals.gz), 1)},
        {"ms", round_half_away(totals.ms, 1)},
        {"parts", std::move(parts)},
        {"tongue", std::move(tongue)},
        {"say",
         fmt::format("compress · email disk {}B → {}B · save≈{}% · {}ms · small CPU", totals.plain,
                     totals.gz, format_fixed(save_pct(totals.plain, totals.gz), 1),
                     format_fixed(totals.ms, 0))},
    };
    // The text report's time is taken after the JSON copies are written.
    write_report_set(world, report_rows::compress, result, NowText([&] {
                         NowReport now("COMPRESS", world.iso_ts());
                         now.line("verdict", "GREEN")
                             .line("phase", "25")
                             .line("exit", "0")
                             .line("plain_B", fmt::format("{}", totals.plain))
                             .line("gz_B", fmt::format("{}", totals.gz))
                             .line("save_pct", format_fixed(save_pct(totals.plain, totals.gz), 1))
                             .line("ms", format_fixed(totals.ms, 0))
                             .line("cmd", "gototarn compress")
                             .line("law",
                                   "email disk gzip-6 · tongue tile v2 · small CPU · huge context");
                         return now.text();
                     }));
    Result out;
    out.ok = true;
    out.plain_bytes = totals.plain;
    out.gz_bytes = totals.gz;
    out.save_pct = round_half_away(save_pct(totals.plain, totals.gz), 1);
    out.ms = round_half_away(totals.ms, 1);
    out.doc = std::move(result);
    return out;
}

}  // namespace tarn::compress
