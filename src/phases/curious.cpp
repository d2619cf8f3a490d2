#include "phases/curious.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::curious {

namespace {

using nlohmann::json;

constexpr std::string_view law =
    "curious · ask from disk cites · want to know · not wait · not LLM";
constexpr std::uint64_t own_phase = 34;
// Questions beyond this many are dropped: a short list gets read.
constexpr std::size_t max_questions = 5;
constexpr std::string_view grow_prefix = "curious_";

struct Question {
    std::string q;
    std::string why;
    std::string cite;
    std::string_view heat;
    std::string_view lane;

    json to_json() const {
        return {{"q", q}, {"why", why}, {"cite", cite}, {"heat", heat}, {"lane", lane}};
    }
};

using KvMap = std::map<std::string, std::string>;

std::string value_or(const KvMap& map, const std::string& key, std::string_view fallback) {
    auto it = map.find(key);
    return it != map.end() ? it->second : std::string(fallback);
}

// Any entry at all counts here, even one we would not read (a FIFO): the experiment questions
// ask about the steal file's presence, and an unreadable one reads as an empty map.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

struct Asked {
    std::vector<Question> questions;
    std::vector<std::string> cites;
};

void ask_from_bus(const World& world, std::string_view phase_text, Asked& asked) {
    const fs::path bus = world.bus_dir();
    const fs::path mail = bus / "TARN_MARA_MAIL_NOW.txt";
    const fs::path digest = bus / "TARN_MAIL_DIGEST_NOW.txt";
    const fs::path feed = bus / now_text_name(report_rows::feed);
    const fs::path discern = bus / now_text_name(report_rows::discern);
    const fs::path fyi = bus / "TILDA_OPENROUTER_AGENT_FYI.txt";
    const fs::path steal_path = bus / steal_file;
    auto ask = [&asked](const fs::path& cited, Question question) {
        asked.cites.push_back(cited.string());
        asked.questions.push_back(std::move(question));
    };

    const bool has_digest = tarn::is_regular_file(digest);
    if (has_digest || tarn::is_regular_file(mail)) {
        const KvMap counts = read_kv_map(mail, {"n", "works"});
        const fs::path cited = has_digest ? digest : mail;
        ask(cited, {fmt::format("Do the last {} digests work ({}) · what context carries to next "
                                "tick?",
                                value_or(counts, "n", "?"), value_or(counts, "works", "?")),
                    "lane1 auto learn · last 1–3 mails · digest · understand · context · repeat",
                    cited.string(), "high", "auto_learn"});
    }
    if (tarn::is_regular_file(feed)) {
        ask(feed, {"Why keep " + value_or(read_kv_map(feed, {"pick"}), "pick", "feed") +
                       " · what would challenge it next tick?",
                   "lane1 auto learn · internet feed", feed.string(), "med", "auto_learn"});
    }
    if (tarn::is_regular_file(discern)) {
        ask(discern, {"If pick=" + value_or(read_kv_map(discern, {"pick"}), "pick", "discern") +
                          " is wrong · what disk cite proves it?",
                      "lane1 auto learn · never null", discern.string(), "med", "auto_learn"});
    }
    if (tarn::is_regular_file(fyi)) {
        ask(fyi, {"OpenRouter agent is behind · what would Tarn learn cheaper from her own corpus "
                  "first?",
                  "lane1 · Oskar FYI · no chase", fyi.string(), "low", "auto_learn"});
    }

    const bool experiments = world.env_text("TARN_CURIOUS_EXPERIMENT") != "0";
    if (experiments && entry_exists(steal_path)) {
        asked.cites.push_back(steal_path.string());
        const Steal steal = read_steal(steal_path);
        if (!steal.answered) {
            asked.questions.push_back({"What ONE technique in " + steal.wedge +
                                           " can Tarn learn without becoming that channel?",
                                       "lane2 experiment · one video · not auto", steal.url, "low",
                                       "experiment"});
        }
        asked.questions.push_back(
            {"Did carver /link yield a searchable moment · or only a URL stamp?",
             "lane2 experiment · carver eyes · not auto",
             steal.carver_link.value_or("https://" + world.hosts.of(HostRole::carver) + "/link"),
             "low", "experiment"});
    }

    // The default asks about the project itself; "VERSION" is named, not read for it.
    if (asked.questions.empty()) {
        asked.questions.push_back({fmt::format("Phase {} · what door is still closed that a small "
                                               "tick could open?",
                                               phase_text),
                                   "lane1 curious default · gate_next", "VERSION", "med",
                                   "auto_learn"});
    }
    if (asked.questions.size() > max_questions) asked.questions.resize(max_questions);
}

// Writes the always-grow file's lines without its "curious_" ones, then the fresh pair. The
// file may be large (nothing bounds what the rotation and others append), so it is read and
// written a piece at a time.
std::expected<void, std::string> put_grow_lines(const fs::path& path, std::string_view pair,
                                                const PutBytes& put) {
    const auto ours = [](std::string_view line) { return line.starts_with(grow_prefix); };
    return put_lines_except(path, LineBytes::any, ours, pair, put);
}

// The always-grow file with a fresh pair of "curious_" lines at its end. Its other lines belong
// to the chore rotation and keep their text and order (each ends in a bare line feed): the file
// is taken as bytes, so a line that is not UTF-8 text is kept rather than losing the whole file
// to it. A file that fails to read part way is left as it is.
void update_always_grow(const World& world, std::string_view phase_text, std::size_t n,
                        std::string_view top) {
    const fs::path path = world.bus_dir() / always_grow_file;
    const std::string pair = kv_line("curious_n", std::to_string(n)) + kv_line("curious_top", top);
    if (can_read_bus_file(path)) {
        (void)replace_report_file_streamed(
            path, [&](const PutBytes& put) { return put_grow_lines(path, pair, put); });
        return;
    }
    (void)replace_report_file(
        path,
        NowReport("ALWAYS GROW", world.iso_ts()).line("law", law).line("phase", phase_text).text() +
            pair + "\n");
}

}  // namespace

Steal read_steal(const fs::path& path) {
    const KvMap map = read_kv_map(path, {"answered", "technique", "url", "wedge", "carver_link"});
    Steal steal;
    if (map.empty()) return steal;
    steal.answered = map.contains("answered") || map.contains("technique");
    steal.url = value_or(map, "url", "");
    steal.wedge = value_or(map, "wedge", "unknown");
    if (auto it = map.find("carver_link"); it != map.end()) steal.carver_link = it->second;
    return steal;
}

Result pulse(const World& world) {
    begin_report_set(world, report_rows::curious);
    const std::string phase_text = version_phase(world, chore_version_phase);

    Asked asked;
    ask_from_bus(world, phase_text, asked);
    const std::size_t n = asked.questions.size();

    json questions = json::array();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const Question& question = asked.questions[i];
        questions.push_back(question.to_json());
        lines.push_back(fmt::format("Q{} · {} · why={}", i + 1, question.q, question.why));
    }

    std::string say =
        fmt::format("curious · {} asks · phase={} · want to know · not LLM", n, phase_text);
    json result = {
        {"agent", "tarn"},
        {"cites", asked.cites},
        {"kind", "curious"},
        {"law", law},
        {"llm", false},
        {"n", n},
        {"ok", true},
        {"phase", parse_phase_number(phase_text).value_or(own_phase)},
        {"questions", std::move(questions)},
        {"say", say},
        {"ts", world.iso_ts()},
        {"version", "tarn-curious-0.1"},
    };
    const NowText now_text{std::function<std::string()>([&] {
        NowReport now("CURIOUS", world.iso_ts());
        now.line("verdict", "GREEN")
            .line("phase", phase_text)
            .line("n", std::to_string(n))
            .line("cmd", "gototarn curious")
            .line("law", law);
        for (const std::string& line : lines) now.free_text(line);
        return now.text();
    })};
    write_report_set(world, report_rows::curious, result, now_text);

    update_always_grow(world, phase_text, n, asked.questions.front().q);
    Result out;
    out.ok = true;
    out.n = n;
    out.say = std::move(say);
    out.doc = std::move(result);
    return out;
}

}  // namespace tarn::curious
