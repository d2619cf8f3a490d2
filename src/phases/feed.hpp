// The feed phase: fetch a fixed allowlist of HTTPS sources, judge each answer, challenge the
// sources where they disagree or a door is down, and pick the one source to cite.
//
// Only the listed URLs are fetched (nothing found in a body is followed) and no language model
// is asked: each answer is scored by its status and a few fixed markers in its text. All
// requests of a pass go out at once, each with its own time limit, so a pass with every source
// down waits one time-out, not one per source; each row's record file is written the moment its
// answer is in, and everything else (records, challenges, counts, the pick) comes out in
// allowlist order, as if the rows had been fetched one after another. Bodies are cut to 12000
// characters before anything looks at them, and a record keeps only a 240-character snippet;
// a body is dropped as soon as its row is judged.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "phases/action.hpp"
#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::feed {

// One allowlist row: its id, the host role that serves it and the path on that host.
struct Source {
    std::string_view id;
    HostRole host;
    std::string_view path;
};

// The rows fetched in one pass, in allowlist order: fourteen, or sixteen with the slow rows.
std::vector<Source> sources(bool slow);

// The slow rows join only when TARN_FEED_SLOW is exactly "1".
bool slow_from(const std::optional<std::string>& text);

// The request time-out from TARN_FEED_TIMEOUT: an unsigned decimal with an optional "+",
// clamped to 1..30 seconds; 3 seconds when unset or not such a number.
std::chrono::seconds timeout_from(const std::optional<std::string>& text);

// How much of a body is kept, in characters, and how much of that a record shows.
constexpr std::size_t kept_chars = 12000;
constexpr std::size_t snippet_chars = 240;

// The first `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

// What one row's fetch gave, as the phase judges it.
struct Fetched {
    std::uint16_t status = 0;  // 0: no response
    std::string body;          // the kept text: at most kept_chars characters
    std::optional<std::string> err;
    std::uint64_t ms = 0;
};

// A batch outcome as a fetch of the feed: the body cut, a body that could not be read kept as
// an error with its status.
Fetched fetched_from(const FetchOutcome& outcome);

// A row's score, its tags in the order they were earned, and its action.
struct Judged {
    std::int32_t score = 0;
    std::vector<std::string> tags;
    Action action = Action::skip;
};

// The score and tags of a row's answer, and the action they give.
Judged judge(std::string_view id, const Fetched& fetched);

// KEEP, HYBRID, BLINK or SKIP from a final score and its tags.
Action action_for(std::int32_t score, const std::vector<std::string>& tags);

// The phase a body names: a "phase=" line, else the JSON members "phase" or "need"."phase".
std::optional<std::string> find_phase(std::string_view body);

// The version a body names: a "tt-" line without "=", a "version=" line, else JSON "version".
std::optional<std::string> find_version(std::string_view body);

// One row as the challenges need it. Its body is read for them once, when the row is judged,
// and not kept: a pass holds no body longer than it takes to judge it.
struct Row {
    std::string id;
    std::uint16_t status = 0;
    Action action = Action::skip;
    std::optional<std::string> phase;
    std::optional<std::string> version;
    bool says_need_open = false;  // the body is a JSON object naming an open need
    bool says_green = false;      // the body says the house is green
};

// A row from its kept body and what the judging found.
Row row_from(std::string id, std::string_view body, std::uint16_t status, Action action,
             std::optional<std::string> phase, std::optional<std::string> version);

// What the result says of one row; its URL is also its cite.
struct SourceRecord {
    std::string id;
    std::string url;
    std::uint16_t http = 0;
    std::uint64_t ms = 0;
    std::int32_t score = 0;
    std::vector<std::string> tags;
    Action action = Action::skip;
    std::optional<std::string> phase;
    std::optional<std::string> version;
    std::optional<std::string> err;
    std::uint64_t bytes = 0;
    std::string snippet;
};

void to_json(nlohmann::json& out, const SourceRecord& record);

// The source record of a row.
SourceRecord source_record(const Source& source, const std::string& url, const Fetched& fetched,
                           const Judged& judged, const std::optional<std::string>& phase,
                           const std::optional<std::string>& version);

// The challenge records over all rows and their source records (both in allowlist order):
// phase and version mismatches, doors down, an open need beside a green status, HTML silt.
nlohmann::json challenges(const std::vector<Row>& rows, const std::vector<SourceRecord>& records);

// The record to cite: the best KEEP or HYBRID, else the best of all (the earliest on equal
// scores); none when there are no records.
const SourceRecord* best_record(const std::vector<SourceRecord>& records);

// The pick as the result shows it: the best record, else the fallback pick.
nlohmann::json pick(const std::vector<SourceRecord>& records);

// What a pass gives its callers besides its JSON: the counts and the pick its status line shows.
struct Result : PhaseResult {
    std::uint64_t sources_n = 0;
    std::uint64_t challenge_n = 0;
    std::string pick_id;
    std::string pick_action;
};

// One pass: fetch, judge, challenge, pick; writes the row records and the report set.
Result pulse(const World& world);

}  // namespace tarn::feed
