#include "phases/feed.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/file_io.hpp"
#include "base/json_member.hpp"
#include "base/numbers.hpp"
#include "base/overloaded.hpp"
#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/report.hpp"

namespace tarn::feed {

namespace {

using nlohmann::json;

// Rows 15 and 16 answer slowly and are fetched only when asked for.
constexpr std::size_t always_rows = 14;

constexpr std::array<Source, 16> allowlist = {{
    {"gototarn_version", HostRole::lang, "/lang/VERSION"},
    {"gototarn_wire", HostRole::lang, "/lang/wire.json"},
    {"gototarn_status", HostRole::lang, "/lang/status.json"},
    {"gototarn_brain", HostRole::lang, "/lang/brain.json"},
    {"gototarn_feed", HostRole::lang, "/lang/feed.json"},
    {"gototarn_health", HostRole::lang, "/api/gototarn/health"},
    {"gototarn_email_disk", HostRole::lang, "/api/gototarn/email_disk"},
    {"gototarn_need", HostRole::lang, "/api/gototarn/need"},
    {"gototarn_open", HostRole::lang, "/api/open.json"},
    {"gototarn_idle", HostRole::lang, "/idle/"},
    {"tarn_chat", HostRole::chat, "/"},
    {"wordmiser", HostRole::wordmiser, "/"},
    {"tapme_root", HostRole::main, "/"},
    {"fenn_alive", HostRole::fenn, "/api/alive"},
    {"rolf_root", HostRole::rolf, "/"},
    {"bimo_root", HostRole::bimo, "/"},
}};

constexpr std::chrono::seconds default_timeout{3};
constexpr std::chrono::seconds min_timeout{1};
constexpr std::chrono::seconds max_timeout{30};

// A body this short on a 200 carries nothing worth citing.
constexpr std::size_t thin_body_bytes = 19;

// Above this a source is worth keeping; below its negative a source is skipped outright.
constexpr std::int32_t keep_score = 10;
constexpr std::int32_t skip_below = -5;
constexpr std::int32_t hybrid_above = 3;

constexpr const char* law =
    "feed · real internet allowlist · challenge sources · cite best · not crawl · not LLM";
constexpr const char* report_law =
    "real internet allowlist · challenge sources · cite best · Phase 22 harder challenges";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles,
                               [&](std::string_view n) { return text.find(n) != text.npos; });
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
    return std::ranges::find(tags, tag) != tags.end();
}

std::string_view trim_leading_space(std::string_view text) {
    std::size_t i = 0;
    while (std::size_t n = space_length_at(text, i)) i += n;
    return text.substr(i);
}

// A status body that says the house is green (lower-cased text).
bool says_green(std::string_view lowered) {
    return contains_any(lowered, {"\"status\": \"green\"", "status=green", "verdict=green"});
}

// The JSON doors of the language host: their ids name what they serve.
bool is_json_door(std::string_view id) {
    return id.find("gototarn") != id.npos &&
           contains_any(id, {"json", "wire", "status", "brain", "version", "open", "need", "email",
                             "health"});
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::uint64_t count_action(const std::vector<SourceRecord>& records, Action action) {
    return static_cast<std::uint64_t>(std::ranges::count(records, action, &SourceRecord::action));
}

// Mismatch records of one kind: every entry that differs from the first.
void add_mismatches(json& out, const std::vector<std::pair<std::string, std::string>>& said,
                    std::string_view kind, std::string_view what, std::string_view law_text) {
    if (said.size() < 2) return;
    const auto& [a, a_value] = said.front();
    for (const auto& [b, b_value] : said) {
        if (b_value == a_value) continue;
        out.push_back(json{{"kind", kind},
                           {"a", a},
                           {std::string("a_") + std::string(what), a_value},
                           {"b", b},
                           {std::string("b_") + std::string(what), b_value},
                           {"action", Action::blink},
                           {"law", law_text}});
    }
}

const Row* first_row(const std::vector<Row>& rows, std::string_view id) {
    auto it = std::ranges::find_if(rows, [&](const Row& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

// A need body that says a need is open: "open" true, or a "need" that is not null.
bool names_open_need(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed) return false;
    const json* open = find_member(*parsed, "open");
    const json* named = find_member(*parsed, "need");
    return (open != nullptr && open->is_boolean() && open->get<bool>()) ||
           (named != nullptr && !named->is_null());
}

// An open need beside a status that says green: the house claims done while work waits.
bool need_open_heat(const std::vector<Row>& rows) {
    const Row* need = first_row(rows, "gototarn_need");
    const Row* status = first_row(rows, "gototarn_status");
    return need != nullptr && status != nullptr && need->says_need_open && status->says_green;
}

// One row fetched and judged: what the challenges need and its record.
struct Done {
    Row row;
    SourceRecord record;
};

Done settle_row(const Source& source, const std::string& url, const FetchOutcome& outcome) {
    Fetched fetched = fetched_from(outcome);
    Judged judged = judge(source.id, fetched);
    auto phase = find_phase(fetched.body);
    auto version = find_version(fetched.body);
    SourceRecord record = source_record(source, url, fetched, judged, phase, version);
    return {row_from(std::string(source.id), fetched.body, fetched.status, judged.action,
                     std::move(phase), std::move(version)),
            std::move(record)};
}

// The pick when no row was fetched at all.
constexpr std::string_view fallback_id = "feed-fallback";
constexpr Action fallback_action = Action::blink;
constexpr std::string_view fallback_cite = "notes/PHASE22_CHALLENGE.md";

json fallback_pick() {
    return json{{"id", fallback_id},
                {"action", fallback_action},
                {"cite", fallback_cite},
                {"score", 0},
                {"note", "no live sources · blink for Mara"}};
}

}  // namespace

std::vector<Source> sources(bool slow) {
    const std::size_t n = slow ? allowlist.size() : always_rows;
    return {allowlist.begin(), allowlist.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool slow_from(const std::optional<std::string>& text) { return text && *text == "1"; }

std::chrono::seconds timeout_from(const std::optional<std::string>& text) {
    const std::optional<std::uint64_t> value = text ? parse_unsigned(*text) : std::nullopt;
    if (!value) return default_timeout;
    const auto seconds = static_cast<std::uint64_t>(max_timeout.count());
    return std::chrono::seconds(std::clamp<std::uint64_t>(
        *value, static_cast<std::uint64_t>(min_timeout.count()), seconds));
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < n && i < text.size(); ++chars) {
        i += utf8_char_at(text, i).len;
    }
    return text.substr(0, i);
}

Fetched fetched_from(const FetchOutcome& outcome) {
    Fetched fetched;
    fetched.ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, outcome.elapsed.count()));
    std::visit(Overloaded{
                   [&](const HttpResponse& r) {
                       fetched.status = r.status;
                       // The client hands over text already; a fetcher that did not is
                       // repaired the same way before anything reads it.
                       std::string repaired;
                       std::string_view text = r.body;
                       if (!is_valid_utf8(text)) {
                           repaired = utf8_lossy(text);
                           text = repaired;
                       }
                       fetched.body = first_chars(text, kept_chars);
                   },
                   // An error text goes into the records as it is; the system's wording
                   // (strerror under a non-UTF-8 locale, say) may not be text, and a record
                   // that is not UTF-8 cannot be written at all.
                   [&](const BodyReadError& e) {
                       fetched.status = e.status;
                       fetched.err = utf8_lossy(e.error);
                   },
                   [&](const NoResponse& e) { fetched.err = utf8_lossy(e.error); },
               },
               outcome.result);
    return fetched;
}

Judged judge(std::string_view id, const Fetched& fetched) {
    Judged j;
    if (fetched.err || fetched.status == 0) {
        j.tags = {"fetch_fail"};
        j.score = -10;
        j.action = action_for(j.score, j.tags);
        return j;
    }
    auto earn = [&](const char* tag, std::int32_t amount) {
        j.tags.emplace_back(tag);
        j.score += amount;
    };
    if (fetched.status == 200) {
        earn("http_200", 6);
    } else if (fetched.status < 400) {
        earn("http_other", -2);
    } else if (fetched.status < 500) {
        earn("http_4xx", -5);
    } else {
        earn("http_5xx", -8);
    }
    const std::string lowered = to_lower_full(fetched.body);
    if (contains_any(lowered, {"\"ok\": true", "\"ok\":true"})) earn("ok_true", 4);
    if (says_green(lowered)) earn("green", 5);
    if (contains_any(lowered, {"\"status\": \"red\"", "verdict=red", "prove · red"})) {
        earn("red", -6);
    }
    if (contains_any(lowered, {"phase=", "\"phase\""})) earn("has_phase", 2);
    if (contains_any(lowered, {"brain of others", "fenn_brain_of_others"})) {
        earn("brain_others", -6);
    }
    if (id.find("need") != id.npos && contains_any(lowered, {"\"pick\": null", "pick=null"})) {
        earn("null_pick", -8);
    }
    if (is_json_door(id) && trim_leading_space(lowered).starts_with("<!doctype")) {
        earn("spa_silt", -7);
    }
    if (fetched.body.size() <= thin_body_bytes && fetched.status == 200) earn("thin_body", -2);
    j.action = action_for(j.score, j.tags);
    return j;
}

Action action_for(std::int32_t score, const std::vector<std::string>& tags) {
    if (score >= keep_score) return Action::keep;
    if (score < skip_below) return Action::skip;
    // A door that failed or broke stays skipped whatever its markers claim.
    if (has_tag(tags, "fetch_fail") || has_tag(tags, "http_5xx")) return Action::skip;
    return score > hybrid_above ? Action::hybrid : Action::blink;
}

Row row_from(std::string id, std::string_view body, std::uint16_t status, Action action,
             std::optional<std::string> phase, std::optional<std::string> version) {
    return Row{.id = std::move(id),
               .status = status,
               .action = action,
               .phase = std::move(phase),
               .version = std::move(version),
               .says_need_open = names_open_need(body),
               .says_green = says_green(to_lower_full(body))};
}

void to_json(json& out, const SourceRecord& record) {
    out = json{
        {"id", record.id},
        {"url", record.url},
        {"cite", record.url},
        {"http", record.http},
        {"ms", record.ms},
        {"score", record.score},
        {"tags", record.tags},
        {"action", record.action},
        {"phase", text_or_null(record.phase)},
        {"version", text_or_null(record.version)},
        {"err", text_or_null(record.err)},
        {"bytes", record.bytes},
        {"snippet", record.snippet},
    };
}

SourceRecord source_record(const Source& source, const std::string& url, const Fetched& fetched,
                           const Judged& judged, const std::optional<std::string>& phase,
                           const std::optional<std::string>& version) {
    return SourceRecord{
        .id = std::string(source.id),
        .url = url,
        .http = fetched.status,
        .ms = fetched.ms,
        .score = judged.score,
        .tags = judged.tags,
        .action = judged.action,
        .phase = phase,
        .version = version,
        .err = fetched.err,
        .bytes = fetched.body.size(),
        .snippet = std::string(first_chars(fetched.body, snippet_chars)),
    };
}

json challenges(const std::vector<Row>& rows, const std::vector<SourceRecord>& records) {
    json out = json::array();
    std::vector<std::pair<std::string, std::string>> phases;
    std::vector<std::pair<std::string, std::string>> versions;
    for (const Row& row : rows) {
        if (row.phase) phases.emplace_back(row.id, *row.phase);
        if (row.version) versions.emplace_back(row.id, *row.version);
    }
    add_mismatches(out, phases, "phase_mismatch", "phase",
                   "challenge · sources disagree · cite both · do not silent merge");
    add_mismatches(out, versions, "version_mismatch", "version",
                   "challenge · versions disagree · cite both");
    for (const Row& row : rows) {
        if (row.action != Action::skip || (row.status != 0 && row.status < 500)) continue;
        out.push_back(json{{"kind", "door_down"},
                           {"id", row.id},
                           {"http", row.status},
                           {"action", Action::blink},
                           {"law", "challenge · house door down · cite · do not pretend green"}});
    }
    if (need_open_heat(rows)) {
        out.push_back(
            json{{"kind", "need_open_heat"},
                 {"need", "gototarn_need"},
                 {"status", "gototarn_status"},
                 {"action", Action::hybrid},
                 {"law", "challenge · NEED open · status GREEN · idle must prove · not done"}});
    }
    for (const SourceRecord& record : records) {
        if (!has_tag(record.tags, "spa_silt")) continue;
        out.push_back(json{{"kind", "spa_silt"},
                           {"id", record.id},
                           {"cite", record.url},
                           {"action", Action::skip},
                           {"law", "challenge · JSON door returned HTML · silt · fix mirror"}});
    }
    return out;
}

const SourceRecord* best_record(const std::vector<SourceRecord>& records) {
    const SourceRecord* best = nullptr;
    auto consider = [&](auto eligible) {
        for (const SourceRecord& record : records) {
            if (!eligible(record)) continue;
            if (best == nullptr || record.score > best->score) best = &record;
        }
    };
    consider([](const SourceRecord& r) {
        return r.action == Action::keep || r.action == Action::hybrid;
    });
    if (best == nullptr) consider([](const SourceRecord&) { return true; });
    return best;
}

json pick(const std::vector<SourceRecord>& records) {
    const SourceRecord* best = best_record(records);
    return best != nullptr ? json(*best) : fallback_pick();
}

Result pulse(const World& world) {
    const fs::path work = world.bus_dir() / "tarn_feed";
    (void)make_dirs(work);

    const std::vector<Source> rows_to_fetch = sources(slow_from(world.env_text("TARN_FEED_SLOW")));
    const std::chrono::seconds timeout = timeout_from(world.env_text("TARN_FEED_TIMEOUT"));
    std::vector<std::string> urls;
    std::vector<FetchRequest> requests;
    for (const Source& source : rows_to_fetch) {
        urls.push_back("https://" + world.hosts.of(source.host) + std::string(source.path));
        requests.push_back({urls.back(), timeout});
    }

    // Each row is judged and its record file written as soon as its answer is in, and only
    // what its record and the challenges need is kept of it; a row the fetcher says nothing
    // of counts as never answered.
    std::vector<std::optional<Done>> done(rows_to_fetch.size());
    auto settle = [&](std::size_t i, const FetchOutcome& outcome) {
        if (i >= done.size() || done[i]) return;
        done[i] = settle_row(rows_to_fetch[i], urls[i], outcome);
        (void)replace_report_file(work / (std::string(rows_to_fetch[i].id) + ".json"),
                                  pretty_json_line(json(done[i]->record)));
    };
    if (world.http.fetch_all) world.http.fetch_all(requests, settle);
    const FetchOutcome unanswered{NoResponse{"no answer from the fetcher"}};
    for (std::size_t i = 0; i < done.size(); ++i) settle(i, unanswered);

    std::vector<Row> rows;
    std::vector<SourceRecord> records;
    for (auto& row : done) {
        rows.push_back(std::move(row->row));
        records.push_back(std::move(row->record));
    }
    json challenge = challenges(rows, records);
    const SourceRecord* best = best_record(records);
    const std::uint64_t sources_n = records.size();
    const std::uint64_t keep_n = count_action(records, Action::keep);
    const std::uint64_t skip_n = count_action(records, Action::skip);
    const std::uint64_t challenge_n = challenge.size();
    const std::uint64_t blink_n = count_action(records, Action::blink) + challenge_n;

    json result = {
        {"ok", true},
        {"version", "tarn-feed-0.2"},
        {"ts", world.iso_ts()},
        {"law", law},
        {"agent", "tarn"},
        {"kind", "feed_challenge"},
        {"phase", 22},
        {"llm", false},
        {"sources_n", sources_n},
        {"keep_n", keep_n},
        {"skip_n", skip_n},
        {"blink_n", blink_n},
        {"challenge_n", challenge_n},
        {"challenge", std::move(challenge)},
        {"pick", best != nullptr ? json(*best) : fallback_pick()},
        {"sources", records},
    };
    // The text report's time is taken when it is written, after the JSON copies.
    write_report_set(world, report_rows::feed, result, NowText([&] {
                         NowReport now("FEED", world.iso_ts());
                         now.line("verdict", "GREEN")
                             .line("phase", "22")
                             .line("exit", "0")
                             .line("pick", best ? std::string_view(best->id) : fallback_id)
                             .line("action", name(best ? best->action : fallback_action))
                             .line("cite", best ? std::string_view(best->url) : fallback_cite)
                             .line("sources_n", std::to_string(sources_n))
                             .line("keep_n", std::to_string(keep_n))
                             .line("skip_n", std::to_string(skip_n))
                             .line("challenge_n", std::to_string(challenge_n))
                             .line("cmd", "gototarn feed")
                             .line("law", report_law);
                         return now.text();
                     }));
    Result out;
    out.ok = true;
    out.sources_n = sources_n;
    out.challenge_n = challenge_n;
    out.pick_id = best ? best->id : std::string(fallback_id);
    out.pick_action = name(best ? best->action : fallback_action);
    out.doc = std::move(result);
    return out;
}

}  // namespace tarn::feed
