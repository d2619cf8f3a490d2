#include "phases/context.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/numbers.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::context {

namespace {

using nlohmann::json;

// Each byte size is four times its token count: 4 * 12000 = 48000 and 4 * 1000000 = 4000000. The
// comparisons use the bytes; the token counts are only reported.
constexpr std::uint64_t alexa_bytes = 48000;
constexpr std::uint64_t gemini_bytes = 4000000;
constexpr std::uint64_t alexa_tokens = 12000;
constexpr std::uint64_t gemini_tokens = 1000000;

// The size of whatever the path names, links followed; 0 when it cannot be read.
std::uint64_t size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The sum over the entries of an open folder (the descriptor is handed over), `depth` >= 1
// levels down. Entries are looked at relative to the open folder, so a walk costs one stat per
// entry and no path building, as `du` does.
std::uint64_t folder_sum(int fd, unsigned depth) {
    // On success the stream owns fd and closedir closes it; on failure fd is still ours and has to
    // be closed here, or it would leak.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    std::uint64_t sum = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Flags 0 follow links, so a link to a folder is entered like a folder. A link back to a
        // parent cannot loop for ever, as depth shrinks by one per level. A dangling link or an
        // entry that has vanished is passed over.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        // At the last level a folder adds its own st_size; higher up it is entered and only its
        // contents count. With depth 2, a/b.txt adds the size of b.txt, while a/c/d.txt is not
        // seen and folder c adds its own size.
        if (!S_ISDIR(st.st_mode) || depth == 1) {
            sum = saturating_add(sum, static_cast<std::uint64_t>(st.st_size));
            continue;
        }
        // O_DIRECTORY: if the entry was swapped for something else meanwhile (a FIFO), the
        // open fails rather than waits.
        int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) sum = saturating_add(sum, folder_sum(sub, depth - 1));
    }
    ::closedir(dir);
    return sum;
}

struct Measures {
    std::uint64_t email = 0;
    std::uint64_t email_gz = 0;
    std::uint64_t brain = 0;
    std::uint64_t feed = 0;
    std::uint64_t tile_cache = 0;
    std::uint64_t memory = 0;
    std::uint64_t feed_dir = 0;
    std::uint64_t bus = 0;
    std::uint64_t compress_dir = 0;
    std::uint64_t facts = 0;
};

// The brain file's fact count: "facts_n" when it is a non-negative integer, else the length
// of a "facts" array, else 0.
std::uint64_t brain_facts(const fs::path& brain_file) {
    auto brain = read_json(brain_file);
    if (!brain || !brain->is_object()) return 0;
    if (auto it = brain->find("facts_n"); it != brain->end()) {
        // Tested first because a value above the signed 64-bit range would not survive the signed
        // read below. A negative or fractional facts_n falls through to the array: -1 beside three
        // facts gives 3.
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    if (auto it = brain->find("facts"); it != brain->end() && it->is_array()) return it->size();
    return 0;
}

Measures measure(const World& world) {
    const fs::path bus = world.bus_dir();
    Measures m;
    m.email = size_of(bus / "FLEET_EMAIL_INBOX.jsonl");
    // The path has to match the copy the compress phase writes; until that copy exists this is 0,
    // and pulse then takes carry from plain.
    m.email_gz = size_of(bus / "tarn_compress" / "FLEET_EMAIL_INBOX.jsonl.gz");
    m.brain = size_of(last_json_path(world, report_rows::brain));
    m.feed = size_of(last_json_path(world, report_rows::feed));
    m.tile_cache = dir_bytes(world.project_root / "out" / "tile_cache", 3);
    m.memory = dir_bytes(world.project_root / "examples" / "memory", 2);
    m.feed_dir = dir_bytes(bus / "tarn_feed", 2);
    // Overlaps other measures, as the inbox and the tarn_feed folder lie inside the bus, so it is
    // reported but kept out of both sums.
    m.bus = dir_bytes(bus, 2);
    m.compress_dir = dir_bytes(bus / "tarn_compress", 2);
    m.facts = brain_facts(last_json_path(world, report_rows::brain));
    return m;
}

std::uint64_t sum_of(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t sum = 0;
    for (std::uint64_t part : parts) sum = saturating_add(sum, part);
    return sum;
}

std::string say_text(std::uint64_t plain, std::uint64_t carry) {
    // The larger bound is tested first, since a value past it is past the smaller one too. Both
    // tests are strict: exactly 4000000 gets the second text, exactly 48000 the last.
    if (plain > gemini_bytes) {
        return fmt::format(
            "Tarn context HUGE · plain={}B · carry={}B (gzip email) · disk beats Gemini window",
            plain, carry);
    }
    if (plain > alexa_bytes) {
        return "Tarn context bigger than Alexa · growing toward Gemini weight · disk not window";
    }
    return "Tarn context growing on disk · run feed · brain · tile · compress · mail";
}

}  // namespace

std::uint64_t dir_bytes(const fs::path& path, unsigned depth) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Depth 0 has to stop here: folder_sum ends its descent at depth 1, and a 0 passed on would
    // wrap around in depth - 1.
    if (depth == 0 || !S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return folder_sum(fd, depth);
}

Result pulse(const World& world) {
    const Measures m = measure(world);
    const std::uint64_t plain =
        sum_of({m.email, m.brain, m.feed, m.tile_cache, m.memory, m.feed_dir});
    const std::uint64_t carry =
        m.email_gz == 0 ? plain
                        : sum_of({m.email_gz, m.brain, m.feed, m.tile_cache, m.compress_dir});
    const double times_alexa = static_cast<double>(plain) / static_cast<double>(alexa_bytes);
    const double times_gemini = static_cast<double>(plain) / static_cast<double>(gemini_bytes);
    const double carry_times_gemini =
        static_cast<double>(carry) / static_cast<double>(gemini_bytes);
    const bool beats_alexa = plain > alexa_bytes;
    const bool beats_gemini = plain > gemini_bytes;

    json result = {
        {"ok", true},
        {"version", "tarn-context-0.1"},
        {"ts", world.iso_ts()},
        {"law",
         "Tarn context = disk · email + brain + tiles + feed · unbounded cite · not LLM "
         "window"},
        {"agent", "tarn"},
        {"kind", "huge_context"},
        {"llm", false},
        {"window", "UNBOUNDED"},
        {"not", "fixed_token_window"},
        {"vs",
         {
             {"alexa_tokens_approx", alexa_tokens},
             {"gemini_tokens_approx", gemini_tokens},
             {"alexa_bytes_approx", alexa_bytes},
             {"gemini_bytes_approx", gemini_bytes},
             {"tarn_bytes", plain},
             {"carry_bytes", carry},
             {"times_alexa", round_half_away(times_alexa, 1)},
             {"times_gemini", round_half_away(times_gemini, 2)},
             {"carry_times_gemini", round_half_away(carry_times_gemini, 2)},
             {"beats_alexa", beats_alexa},
             {"beats_gemini", beats_gemini},
         }},
        {"parts",
         {
             {"email_inbox_bytes", m.email},
             {"email_gz_bytes", m.email_gz},
             {"brain_bytes", m.brain},
             {"brain_facts_n", m.facts},
             {"feed_bytes", m.feed},
             {"tile_cache_bytes", m.tile_cache},
             {"memory_examples_bytes", m.memory},
             {"tarn_feed_dir_bytes", m.feed_dir},
             {"tarn_compress_bytes", m.compress_dir},
             {"bus_shallow_bytes", m.bus},
         }},
        {"huge", beats_alexa},
        {"say", say_text(plain, carry)},
    };

    NowReport now("CONTEXT", world.iso_ts());
    now.line("verdict", beats_gemini ? "HUGE" : "GREEN")
        .line("phase", "huge")
        .line("exit", "0")
        .line("window", "UNBOUNDED")
        .line("tarn_bytes", fmt::format("{}", plain))
        .line("alexa_bytes_approx", fmt::format("{}", alexa_bytes))
        .line("gemini_bytes_approx", fmt::format("{}", gemini_bytes))
        .line("times_alexa", format_fixed(times_alexa, 1))
        .line("times_gemini", format_fixed(times_gemini, 2))
        .line("beats_alexa", beats_alexa ? "true" : "false")
        .line("beats_gemini", beats_gemini ? "true" : "false")
        .line("facts_n", fmt::format("{}", m.facts))
        .line("cmd", "gototarn context")
        .line("law", "disk cite · bigger than Alexa/Gemini windows · not LLM");
    write_report_set(world, report_rows::context, result, now.text());
    Result out;
    out.ok = true;
    out.huge = beats_alexa;
    out.tarn_bytes = plain;
    out.times_alexa = round_half_away(times_alexa, 1);
    out.times_gemini = round_half_away(times_gemini, 2);
    out.doc = std::move(result);
    return out;
}

}  // namespace tarn::context
