/*
 * Builds a flat list of cited facts from files on disk and publishes it as one JSON report. The
 * gather functions run in a fixed order and append to one shared Gathered. A missing VERSION or
 * SPEC.md is noted among the errors, while a bus, release, learn or discern file that cannot be
 * read adds nothing. The summary line quotes the first facts in the list, so changing the
 * gathering order changes what a reader sees first. A caller can also take the stored release
 * copy, which skips the gathering.
 */
#include "phases/brain.hpp"

#include <utf8proc.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "base/json_member.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"
#include "tiles/tile_file.hpp"

namespace tarn::brain {

namespace {

using nlohmann::json;

// Bus reports put their verdict, exit and phase lines at the top; a line further down is not
// one of them, and reading no further keeps a huge file out of memory.
constexpr std::size_t bus_head_lines = 16;

struct BusFile {
    std::string_view file;
    // Prefix of the fact keys: "own" leads to own.present, own.verdict, own.exit and own.phase. It
    // must stay distinct within the table, or facts of two files share a key.
    std::string_view short_name;
};

// Facts follow the order of this table. The size is written out, so a new row needs a new count.
constexpr std::array<BusFile, 20> bus_files = {{
    {"OWN_THIS_NOW.txt", "own"},
    {"PURE_TARN_PROVE_NOW.txt", "prove"},
    {"LEARN_NOW.txt", "learn"},
    {"TARN_VRM_LEARN_NOW.txt", "vrm"},
    {"TARN_DISCERN_NOW.txt", "discern"},
    {"VRM_MAIL_PULL_NOW.txt", "mail"},
    {"MARA_ALWAYS_NOW.txt", "mara"},
    {"TARN_RIVER_NOW.txt", "river"},
    {"TARN_ALWAYS_GROW.txt", "grow"},
    {"TARN_CACHE_NOW.txt", "cache"},
    {"TARN_ADDON_SUBWORD_CACHE_ANALYZE.txt", "addon"},
    {"TARN_EMAIL_DISK_NOW.txt", "email"},
    {"TARN_RECEIPT_NOW.txt", "receipt"},
    {"TARN_LOCAL_GROW_NOW.txt", "local"},
    {"TARN_FEED_NOW.txt", "feed"},
    {"TARN_MARA_MAIL_NOW.txt", "mara_mail"},
    {"TARN_MARA_MAIL_HOT.txt", "mara_mail_hot"},
    {"TARN_PHASE32_NOW.txt", "phase32"},
    {"TILDA_YT_WEDGE_HUNT_ORDER.txt", "tilda_yt"},
    {"TILDA_OPENROUTER_AGENT_FYI.txt", "tilda_or"},
}};

// Where a law is written down: a note of the project, or a file on the bus (cited as every
// bus file is, by bus_cite).
enum class LawHome { notes, bus };

struct Law {
    std::string_view key;
    std::string_view value;
    LawHome home;
    std::string_view file;  // notes/<file> relative to the project, or the bus file's name
};

// These become facts word for word, with no file read. Keep the count equal to the rows: a larger
// one would leave an empty law that is still published.
constexpr std::array<Law, 11> laws = {{
    {"law.brain", "own disk · not brain-of-others", LawHome::notes, "PHASE17_BRAIN.md"},
    {"law.fenn_others", "doesn't work · Oskar 2026-07-26", LawHome::bus, "MARA_ALWAYS_NOW.txt"},
    {"law.discern", "cite pick · never null · not Bodo gym", LawHome::notes, "PHASE18_DISCERN.md"},
    {"law.always_grow", "discern + brain on river · not wait for chat", LawHome::bus,
     always_grow_file},
    {"law.cache", "content-hash pack cache · no subword on tongue", LawHome::notes,
     "PHASE19_CACHE.md"},
    {"law.subword", "SKIP for tongue · LLM/Wordmiser lane only", LawHome::bus,
     "TARN_ADDON_SUBWORD_CACHE_ANALYZE.txt"},
    {"law.email_disk", "email is disk · one inbox · Mara invents · Tilda proves", LawHome::notes,
     "PHASE20_EMAIL_DOOR.md"},
    {"law.local_grow", "grow on local machine(s) · learn+discern+brain · prove on cadence",
     LawHome::bus, "TARN_LOCAL_GROW_LAW.txt"},
    {"law.feed", "real internet allowlist · challenge sources · cite best", LawHome::notes,
     "PHASE21_FEED.md"},
    {"law.mara_steers", "Mara knows need · steers growth · distributes tasks", LawHome::bus,
     "TARN_ROLE_LAW.txt"},
    {"law.huge_context",
     "context = disk · email+brain+tiles · UNBOUNDED · bigger than Alexa/Gemini windows",
     LawHome::bus, "TARN_HUGE_CONTEXT_LAW.txt"},
}};

// Matched exactly; other keys that begin with "phase" are admitted by is_version_key.
constexpr std::array<std::string_view, 8> version_keys = {
    "cli", "phase", "story", "binary", "mirror", "release", "language", "gate_next"};
constexpr std::array<std::string_view, 8> release_keys = {"ok",   "agent", "phase",  "status",
                                                          "seat", "own",   "levels", "law"};
constexpr std::array<std::string_view, 5> discern_keys = {"pick", "candidates_n", "blink_n",
                                                          "keep_n", "skip_n"};

// What a pulse gathers as it goes.
struct Gathered {
    // In gathering order, repeats included; nothing here merges two facts with the same key.
    json facts = json::array();
    json errors = json::array();

    void add(std::string_view key, json value, const fs::path& source) {
        facts.push_back(fact(key, std::move(value), source.string()));
    }
};

// Goes by Unicode category, so letters and digits of any script count. Combining marks do not: an
// accent stored as its own code point makes the word fail.
bool is_letter_or_digit(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// A bare word such as "tt-2.0": letters, digits, "-" and "." only.
bool is_release_word(std::string_view line) {
    // Judged by code point and not by byte, so a letter outside ASCII is tested whole. An empty
    // line would pass; version_pair turns it away beforehand.
    for (char32_t c : decode_utf8(line)) {
        if (c != U'-' && c != U'.' && !is_letter_or_digit(c)) return false;
    }
    return true;
}

// Besides the fixed names, takes a key that starts with "phase" and is 6 to 12 characters long.
// "phase35" has 7 and passes; "phase35_note" has 12, within the range, but is refused for its
// "_note".
bool is_version_key(std::string_view key) {
    for (std::string_view wanted : version_keys) {
        if (key == wanted) return true;
    }
    const std::size_t len = count_chars(key);
    return key.starts_with("phase") && len >= 6 && len <= 12 &&
           key.find("_note") == std::string_view::npos;
}

// The pair a VERSION line gives: "key=value", or a bare word as the release.
std::optional<std::pair<std::string, std::string>> version_pair(std::string_view line) {
    line = trim_space(line);
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    // The first "=" divides the line, so a value may hold more of them: "a=b=c" gives the key "a"
    // and the value "b=c".
    if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
        return std::pair{std::string(trim_space(line.substr(0, eq))),
                         std::string(trim_space(line.substr(eq + 1)))};
    }
    if (contains_space(line) || !is_release_word(line)) return std::nullopt;
    return std::pair{std::string("release"), std::string(line)};
}

void gather_version(const World& world, Gathered& g) {
    const fs::path version = world.project_root / "VERSION";
    if (!tarn::is_regular_file(version)) {
        // Without the file there is no version_file fact either, just this error.
        g.errors.push_back("missing " + version.string());
        return;
    }
    if (auto text = read_bus_text(version)) {
        for (std::string_view line : split_lines(*text)) {
            auto pair = version_pair(line);
            if (pair && is_version_key(pair->first)) g.add(pair->first, pair->second, version);
        }
    }
    // Says that the file exists. It is added even when the text was not valid UTF-8 and gave no
    // pairs.
    g.add("version_file", true, version);
}

void gather_spec_and_command(const World& world, Gathered& g) {
    const fs::path spec = world.project_root / "SPEC.md";
    if (tarn::is_regular_file(spec)) {
        g.add("spec", true, spec);
    } else {
        g.errors.push_back("missing SPEC.md");
    }
    const fs::path command = fs::path(world.home) / "bin" / "gototarn";
    // An absent command is a fact with the value false, not an error.
    g.add("cli_present", tarn::is_regular_file(command), command);
}

void gather_bus_files(const World& world, Gathered& g) {
    const fs::path bus = world.bus_dir();
    for (const BusFile& file : bus_files) {
        const fs::path path = bus / file.file;
        auto head = read_bus_head(path, bus_head_lines);
        // None also means that the file is not a regular one or holds invalid UTF-8 anywhere, even
        // past the head. An absent file leaves no "present" fact at all, rather than a false one.
        if (!head) continue;
        const std::string prefix(file.short_name);
        g.add(prefix + ".present", true, path);
        for (const std::string& raw : *head) {
            std::string_view line = trim_space(raw);
            for (std::string_view name : {"verdict", "exit", "phase"}) {
                // The "=" must follow the name directly: "phase=35" counts, "phase = 35" does not.
                // A name that occurs twice in the head gives two facts.
                if (line.starts_with(name) && line.substr(name.size()).starts_with('=')) {
                    g.add(prefix + "." + std::string(name),
                          std::string(line.substr(name.size() + 1)), path);
                }
            }
        }
    }
}

void gather_releases(const World& world, Gathered& g) {
    for (std::string_view name : {"wire.json", "status.json"}) {
        const fs::path path = world.project_root / "releases" / name;
        auto release = read_json(path);
        if (!release || !release->is_object()) continue;
        for (std::string_view key : release_keys) {
            auto it = release->find(key);
            if (it == release->end()) continue;
            // The value keeps its JSON type, and the file name stays whole in the key, as in
            // releases.wire.json.ok.
            g.add("releases." + std::string(name) + "." + std::string(key), *it, path);
        }
    }
}

// Lines "receipt", "book" or "fat7l", a tab, then tab-separated figures.
void gather_learn_report(const World& world, Gathered& g) {
    const fs::path report = world.project_root / "examples" / "learn" / "LEARN_REPORT.txt";
    auto text = read_bus_text(report);
    if (!text) return;
    for (std::string_view line : split_lines(*text)) {
        if (!line.starts_with("receipt\t") && !line.starts_with("book\t") &&
            !line.starts_with("fat7l\t")) {
            continue;
        }
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            std::size_t tab = line.find('\t', start);
            // On the last field tab is npos, and the oversized length is cut to the end of the
            // line. Two tabs in a row give an empty field, which keeps later figures at their
            // index.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // Guards fields[5] below. A line "book", 900, 600, x, 33, OK has exactly six fields and
        // gives plain_B 900, tiles_B 600, save_pct 33 and verdict OK, all as text; the fourth
        // field is not used.
        if (fields.size() < 6) continue;
        g.add("learn." + std::string(fields[0]),
              json{{"plain_B", fields[1]},
                   {"tiles_B", fields[2]},
                   {"save_pct", fields[4]},
                   {"verdict", fields[5]}},
              report);
    }
}

void gather_laws(Gathered& g) {
    for (const Law& law : laws) {
        g.add(
            law.key, law.value,
            law.home == LawHome::bus ? fs::path(bus_cite(law.file)) : fs::path("notes") / law.file);
    }
}

void gather_discern(const World& world, Gathered& g) {
    // This is what an earlier discern run stored; the phase is not run from here, so these facts
    // can be older than the rest.
    const fs::path path = last_json_path(world, report_rows::discern);
    auto discern = read_json(path);
    if (!discern || !discern->is_object()) return;
    for (std::string_view key : discern_keys) {
        if (auto it = discern->find(key); it != discern->end()) {
            g.add("discern." + std::string(key), *it, path);
        }
    }
}

// "cite=value" of the first six facts, the value as compact JSON.
std::string say_text(const json& facts) {
    std::string say;
    std::size_t looked = 0;
    for (const json& f : facts) {
        // Counts facts looked at, not facts shown: one skipped below still uses up a place, so the
        // line may hold fewer than six.
        if (looked++ == 6) break;
        auto cite = f.find("cite");
        auto value = f.find("value");
        if (cite == f.end() || !cite->is_string() || value == f.end()) continue;
        auto shown = compact_json(*value);
        if (!shown) continue;
        if (!say.empty()) say += " · ";
        // The value is JSON, so text keeps its quotes: a VERSION line phase=35 shows as tarn ·
        // VERSION · phase="35".
        say += cite->get<std::string>() + "=" + *shown;
    }
    return say.empty() ? "no facts · check disk" : say;
}

}  // namespace

json fact(std::string_view key, json value, std::string_view source) {
    // Just the part after the last slash goes into the cite: "out/tile_cache" gives "tile_cache".
    // The source member keeps the full path.
    const std::size_t slash = source.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? source : source.substr(slash + 1);
    return json{
        {"who", "tarn"},
        {"key", key},
        {"value", std::move(value)},
        {"source", source},
        {"cite", "tarn · " + std::string(last) + " · " + std::string(key)},
    };
}

Result pulse(const World& world) {
    Gathered g;
    gather_version(world, g);
    gather_spec_and_command(world, g);
    gather_bus_files(world, g);
    gather_releases(world, g);
    gather_learn_report(world, g);
    gather_laws(g);
    g.add("cache.count", cache_count(world.tile_cache_dir()), "out/tile_cache");
    gather_discern(world, g);

    // Counted now, because the facts are moved away further down. The fixed laws are always among
    // them, so the count tells that facts exist, not that each source was read.
    const std::size_t facts_n = g.facts.size();
    json result = {
        {"agent", "tarn"},
        {"errors", std::move(g.errors)},
        {"facts_n", facts_n},
        {"kind", "own"},
        {"law",
         "Tarn brain · own disk facts · cite or lose · NOT brain-of-others · NOT LLM · "
         "Oskar lock"},
        {"llm", false},
        {"not", "fenn_brain_of_others"},
        {"ok", facts_n > 0},
        {"say", say_text(g.facts)},
        {"ts", world.iso_ts()},
        {"version", "tarn-brain-0.1"},
    };
    // Moved in only after say_text has read the facts for the summary; moving them earlier would
    // leave it an empty list.
    result["facts"] = std::move(g.facts);
    // Must come before the document is moved into the returned result.
    write_report_set(world, report_rows::brain, result, "");
    Result out;
    out.ok = facts_n > 0;
    out.facts_n = facts_n;
    out.doc = std::move(result);
    return out;
}

Result last_or_pulse(const World& world, bool fresh) {
    if (!fresh) {
        // The copy is taken whatever its age; its time is not compared with the sources. When it
        // is missing or does not parse, the call falls through to a pulse, which writes files.
        if (auto stored = read_json(world.project_root / "releases" / "brain.json")) {
            Result out;
            // Both members are read before the document is moved out below.
            out.ok = read_ok(*stored);
            out.facts_n = read_count(*stored, "facts_n");
            out.doc = std::move(*stored);
            return out;
        }
    }
    return pulse(world);
}

}  // namespace tarn::brain
