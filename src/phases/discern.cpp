#include "phases/discern.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/json_member.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::discern {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> stamp_files = {
    "TARN_VRM_LEARN_NOW.txt",
    "VRM_MAIL_PULL_NOW.txt",
    "VRM_GMAIL_NOW.txt",
    "LEARN_NOW.txt",
    "TARN_MARA_MAIL_NOW.txt",
    "TARN_MARA_MAIL_HOT.txt",
    "TARN_MAIL_DIGEST_NOW.txt",
    "TILDA_YT_WEDGE_HUNT_ORDER.txt",
    "TILDA_OPENROUTER_AGENT_FYI.txt",
};

struct Corpus {
    std::string_view folder;
    std::string_view kind;
    std::size_t limit;
};

constexpr std::array<Corpus, 2> corpora = {{
    {"vrm_mail_corpus", "vrm_mail", 8},
    {"tarn_mara_mail_corpus", "mara_mail", 3},
}};

constexpr std::string_view switch_file = "TARN_VRM_SWITCH.json";
constexpr std::string_view stats_file = "BODO_TARN_HONEST_STATS.json";

// The switch names at most this many items, and of each file only its opening counts.
constexpr std::size_t max_switch_items = 12;
constexpr std::size_t switch_text_chars = 4000;
// One candidate per allowlist row of the feed at most.
constexpr std::size_t max_feed_sources = 16;
// How many of the sorted candidates the result shows.
constexpr std::size_t top_n = 12;

// Bodo judges about one choice in five well: below this estimate his stats are not followed.
constexpr double honest_threshold = 0.35;
constexpr double honest_default_estimate = 0.2;

// A path as the result shows it. File names in a corpus are any bytes; a name that is not
// UTF-8 is shown with U+FFFD in place of its bad bytes, so the result can always be written.
std::string display(const fs::path& path) { return utf8_lossy(path.native()); }

// A candidate as it is ranked; it becomes a JSON object only where the result shows it (the
// pick and the top list).
struct Candidate {
    std::string id;
    std::string source;
    std::string kind;
    std::int64_t score = 0;  // the sort key
    json tags;
    std::optional<Action> action;  // none when a feed record names no action of ours
    std::string cite;
    // A feed record's score and action as it wrote them, shown in place of ours.
    std::optional<json> written_score = std::nullopt;
    std::optional<std::string> written_action = std::nullopt;
    json more = json::object();  // the members of its kind alone (a note, a record's http, ...)
};

// The action a candidate shows: the one its feed record wrote, else ours.
std::string action_text(const Candidate& c) {
    return c.written_action ? *c.written_action : std::string(name(*c.action));
}

json candidate_json(const Candidate& c) {
    json out = c.more;
    out["id"] = c.id;
    out["source"] = c.source;
    out["kind"] = c.kind;
    out["score"] = c.written_score ? *c.written_score : json(c.score);
    out["tags"] = c.tags;
    out["action"] = action_text(c);
    out["cite"] = c.cite;
    return out;
}

json labels_json(const std::vector<std::string>& labels) {
    json out = json::array();
    for (const std::string& label : labels) out.push_back(label);
    return out;
}

// A candidate scored by its file's text alone (stamps and mails).
Candidate text_candidate(std::string id, const fs::path& path, std::string_view kind, TextScore s) {
    const std::string where = display(path);
    return {.id = std::move(id),
            .source = where,
            .kind = std::string(kind),
            .score = s.total,
            .tags = labels_json(s.labels),
            .action = action_for(s.total, s.labels),
            .cite = where};
}

struct Gathered {
    std::vector<Candidate> candidates;
    json cites = json::array();
    json errors = json::array();
};

void gather_switch(const fs::path& bus, Gathered& g) {
    const fs::path path = bus / switch_file;
    auto doc = read_json(path);
    if (!doc) {
        g.errors.push_back("missing " + std::string(switch_file));
        return;
    }
    g.cites.push_back(display(path));
    const json* hybrid = find_member(*doc, "hybrid");
    if (hybrid == nullptr || !hybrid->is_array()) return;
    const std::size_t n = std::min(hybrid->size(), max_switch_items);
    for (std::size_t i = 0; i < n; ++i) {
        const json& item = (*hybrid)[i];
        const std::string item_path = read_text(item, "path", "");
        const std::string kind = read_text(item, "kind", "");
        const json* raw_score = find_member(item, "score");
        const std::int32_t base = raw_score ? switch_base_score(*raw_score) : 0;
        std::string text = kind + " " + item_path;
        if (auto opening = read_bus_prefix(item_path, switch_text_chars)) text += *opening;
        TextScore s = score_text(text);
        const std::int32_t score = base + s.total;
        g.candidates.push_back({.id = "switch-" + std::to_string(i),
                                .source = item_path,
                                .kind = kind,
                                .score = score,
                                .tags = labels_json(s.labels),
                                .action = action_for(score, s.labels),
                                .cite = item_path});
    }
}

void gather_honest_stats(const fs::path& bus, Gathered& g) {
    const fs::path path = bus / stats_file;
    // Of a stats file that may be large, only the one number is kept.
    auto found = read_json_scalar_at(path, {"bodo", "good_choice_estimate"});
    if (!found) return;
    g.cites.push_back(display(path));
    json estimate = honest_default_estimate;
    if (*found && (*found)->is_number()) {
        estimate = **found;  // kept as written: an integer stays an integer
    }
    const bool follow = estimate.get<double>() >= honest_threshold;
    const std::string where = display(path);
    g.candidates.push_back({.id = "honest-bodo",
                            .source = where,
                            .kind = "honest_stats",
                            .score = follow ? 2 : -8,
                            .tags = json::array({"honest", "one_fifth"}),
                            .action = follow ? Action::hybrid : Action::skip,
                            .cite = where,
                            .more = {{"note", "Bodo ~1/5 · do not copy gym judgment"},
                                     {"good_choice_estimate", estimate}}});
}

void gather_stamps(const fs::path& bus, Gathered& g) {
    for (std::string_view name : stamp_files) {
        const fs::path path = bus / name;
        auto score = score_file(path);
        if (!score) continue;
        g.cites.push_back(display(path));
        g.candidates.push_back(text_candidate(std::string(name), path, "stamp", std::move(*score)));
    }
}

// A corpus entry that may be among the newest.
struct MailEntry {
    struct timespec mtime;
    std::string name;
};

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Types that a directory entry can name without being (or linking to) a regular file; such
// entries need no stat.
bool surely_not_regular(unsigned char type) {
    return type == DT_DIR || type == DT_FIFO || type == DT_CHR || type == DT_BLK || type == DT_SOCK;
}

// The regular files of a folder, the `limit` newest first, equal times in listing order; none
// when the folder cannot be listed. Only the newest few are kept while the folder is read, and
// each entry is stat'ed at most once, so a folder of many thousands costs one pass. Every
// entry on Linux has a modification time, so none falls to the end for lack of one.
std::optional<std::vector<MailEntry>> newest_files(const fs::path& folder, std::size_t limit) {
    // O_DIRECTORY fails on anything else without opening it, so a FIFO here cannot block.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // From here the stream owns the descriptor and closes it.
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir{::fdopendir(fd)};
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<MailEntry> newest;  // sorted newest first, at most `limit` long
    newest.reserve(limit + 1);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || surely_not_regular(entry->d_type)) continue;
        struct stat st {};
        // Links are followed: a link to a mail is read as that mail.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (newest.size() == limit && !newer(st.st_mtim, newest.back().mtime)) continue;
        // After every entry of the same time, which came earlier in the listing.
        auto at = std::ranges::upper_bound(newest, st.st_mtim, newer, &MailEntry::mtime);
        newest.insert(at, MailEntry{st.st_mtim, std::string(name)});
        if (newest.size() > limit) newest.pop_back();
    }
    return newest;
}

void gather_corpus(const fs::path& bus, const Corpus& corpus, Gathered& g) {
    const fs::path folder = bus / corpus.folder;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;  // missing: nothing, not even a cite
    if (auto newest = newest_files(folder, corpus.limit)) {
        // An unreadable mail still takes its index, so indices name places among the newest.
        for (std::size_t i = 0; i < newest->size(); ++i) {
            const fs::path path = folder / (*newest)[i].name;
            auto score = score_file(path);
            if (!score) continue;
            g.candidates.push_back(
                text_candidate(std::string(corpus.kind) + "-" + std::to_string(i), path,
                               corpus.kind, std::move(*score)));
        }
    }
    g.cites.push_back(display(folder));
}

Candidate feed_source_candidate(std::size_t index, const json& source) {
    const std::string id = read_text(source, "id", "feed");
    const std::string url = read_text(source, "url", "");
    const json* raw_score = find_member(source, "score");
    const json* tags = find_member(source, "tags");
    const json* http = find_member(source, "http");
    // Another phase's word, shown as it was written.
    std::string action = read_text(source, "action", name(Action::hybrid));
    const std::optional<Action> ours = action_named(action);
    return {.id = "feed-" + std::to_string(index) + "-" + id,
            .source = url,
            .kind = "internet_feed",
            .score = read_integer(source, "score"),
            .tags = tags && tags->is_array() ? *tags : json::array(),
            .action = ours,
            .cite = url,
            .written_score = raw_score && raw_score->is_number_integer() ? *raw_score : json(0),
            .written_action = std::move(action),
            .more = {{"http", http ? *http : json(nullptr)}}};
}

void gather_feed(const fs::path& bus, Gathered& g) {
    const fs::path path = bus / last_json_name(report_rows::feed);
    auto doc = read_json(path);
    if (!doc) return;
    const std::string where = display(path);
    g.cites.push_back(where);
    if (const json* sources = find_member(*doc, "sources"); sources && sources->is_array()) {
        const std::size_t n = std::min(sources->size(), max_feed_sources);
        for (std::size_t i = 0; i < n; ++i) {
            g.candidates.push_back(feed_source_candidate(i, (*sources)[i]));
        }
    }
    if (const json* challenges = find_member(*doc, "challenge");
        challenges && challenges->is_array()) {
        for (std::size_t i = 0; i < challenges->size(); ++i) {
            g.candidates.push_back({.id = "challenge-" + std::to_string(i),
                                    .source = "tarn_feed_challenge",
                                    .kind = "source_challenge",
                                    .score = -3,
                                    .tags = json::array({"challenge", "phase_mismatch"}),
                                    .action = Action::blink,
                                    .cite = where,
                                    .more = {{"detail", (*challenges)[i]}}});
        }
    }
}

// The first BLINK or KEEP, else the first HYBRID, else the first of all; none when empty.
const Candidate* pick_of(const std::vector<Candidate>& sorted) {
    for (const Candidate& c : sorted) {
        if (c.action == Action::blink || c.action == Action::keep) return &c;
    }
    for (const Candidate& c : sorted) {
        if (c.action == Action::hybrid) return &c;
    }
    return sorted.empty() ? nullptr : &sorted.front();
}

constexpr std::string_view fallback_id = "fallback";
constexpr Action fallback_action = Action::hybrid;

json fallback_pick() {
    return json{{"id", fallback_id},
                {"action", fallback_action},
                {"score", 0},
                {"cite", "tarn · discern · empty corpus"},
                {"note", "no candidates · pull VRM mail"}};
}

std::size_t count_action(const std::vector<Candidate>& candidates, Action action) {
    return static_cast<std::size_t>(
        std::ranges::count_if(candidates, [&](const Candidate& c) { return c.action == action; }));
}

}  // namespace

Action action_for(std::int64_t score, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
        if (label == "blink" || label == "remind" || label == "appointment") return Action::blink;
    }
    if (score >= 10) return Action::keep;
    if (score < -1) return Action::skip;
    return Action::hybrid;
}

std::int32_t switch_base_score(const json& score) {
    if (!score.is_number()) return 0;
    const double value = score.get<double>();
    std::int32_t whole = 0;
    if (std::isnan(value)) {
        whole = 0;
    } else if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        whole = std::numeric_limits<std::int32_t>::max();
    } else if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        whole = std::numeric_limits<std::int32_t>::min();
    } else {
        whole = static_cast<std::int32_t>(value);  // toward zero
    }
    return whole / 50;  // toward zero as well
}

Result pulse(const World& world) {
    const fs::path bus = world.bus_dir();
    Gathered g;
    gather_switch(bus, g);
    gather_honest_stats(bus, g);
    gather_stamps(bus, g);
    for (const Corpus& corpus : corpora) gather_corpus(bus, corpus, g);
    gather_feed(bus, g);

    std::ranges::stable_sort(g.candidates, std::ranges::greater{}, &Candidate::score);

    const Candidate* picked = pick_of(g.candidates);
    json pick = picked ? candidate_json(*picked) : fallback_pick();
    json top = json::array();
    for (std::size_t i = 0; i < std::min(g.candidates.size(), top_n); ++i) {
        top.push_back(candidate_json(g.candidates[i]));
    }
    const std::string pick_id = picked ? picked->id : std::string(fallback_id);
    const std::int64_t pick_score = picked ? picked->score : 0;
    const std::size_t n = g.candidates.size();

    json result{
        {"ok", true},
        {"version", "tarn-discern-0.1"},
        {"ts", world.iso_ts()},
        {"law", "discern · cite disk · pick KEEP|SKIP|BLINK|HYBRID · never null · not gym 92%"},
        {"agent", "tarn"},
        {"llm", false},
        {"kind", "discern"},
        {"not", json::array({"bodo_gym", "null_pick", "brain_of_others"})},
        {"candidates_n", n},
        {"blink_n", count_action(g.candidates, Action::blink)},
        {"keep_n", count_action(g.candidates, Action::keep)},
        {"skip_n", count_action(g.candidates, Action::skip)},
        {"pick", pick},
        {"top", std::move(top)},
        {"cites", std::move(g.cites)},
        {"errors", std::move(g.errors)},
        {"say", "discern · pick=" + pick_id + " · score=" + std::to_string(pick_score) +
                    " · candidates=" + std::to_string(n)},
    };

    // The report's heading time is taken when its turn comes, after the JSON copies.
    write_report_set(world, report_rows::discern, result, NowText([&] {
                         NowReport now("DISCERN", world.iso_ts());
                         now.line("verdict", "GREEN")
                             .line("phase", "discern")
                             .line("exit", "0")
                             .line("pick", pick_id)
                             .line("score", std::to_string(pick_score))
                             .line("candidates_n", std::to_string(n))
                             .line("cmd", "gototarn discern");
                         return now.text();
                     }));
    Result out;
    out.ok = true;
    out.candidates_n = n;
    out.pick_action = picked ? action_text(*picked) : std::string(name(fallback_action));
    out.doc = std::move(result);
    return out;
}

}  // namespace tarn::discern
