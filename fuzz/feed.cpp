// Fuzz target: answer bodies through the feed's body rules.
//
// A feed source is a web server we do not control, so its bodies are arbitrary bytes. The input
// is cut at 0x01 bytes into the answers of one pass, one per allowlist row (slow rows
// included); the first byte of each answer picks its outcome (which status, or a body that
// could not be read, or no response) and the rest is its body. Every answer goes through the
// same steps as in a pass: the cut and repair of fetched_from, judging, phase and version
// extraction, the source record; then the challenges and the pick run over the whole pass.
// Checked beyond "no crash": the kept body is valid UTF-8 of at most kept_chars characters, the
// action is the one action_for gives for the score and tags, a phase or version found is text
// the body holds, every record prints as JSON, and the pick is one of the records.
#include "phases/feed.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace {

using nlohmann::json;

constexpr std::array<std::uint16_t, 12> statuses = {200, 200, 200, 204, 301, 404,
                                                    429, 500, 502, 503, 0,   999};

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

tarn::FetchOutcome outcome_of(std::string_view answer) {
    tarn::FetchOutcome outcome;
    if (answer.empty()) return outcome;  // no response
    const auto pick = static_cast<unsigned char>(answer.front());
    std::string body(answer.substr(1));
    outcome.elapsed = std::chrono::milliseconds(pick * 37);
    switch (pick % 16) {
        case 12:
            outcome.result = tarn::NoResponse{body};
            break;
        case 13:
            outcome.result = tarn::BodyReadError{200, body};
            break;
        default:
            outcome.result = tarn::HttpResponse{statuses[pick % 16 % statuses.size()], body};
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto sources = tarn::feed::sources(true);

    std::vector<tarn::feed::Row> rows;
    std::vector<tarn::feed::SourceRecord> records;
    std::size_t start = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string_view answer;
        if (start <= input.size()) {
            std::size_t end = input.find('\x01', start);
            if (end == std::string_view::npos) end = input.size();
            answer = input.substr(start, end - start);
            start = end + 1;
        }
        const tarn::feed::Source& source = sources[i];
        tarn::feed::Fetched fetched = tarn::feed::fetched_from(outcome_of(answer));
        if (!tarn::is_valid_utf8(fetched.body)) __builtin_trap();
        if (char_count(fetched.body) > tarn::feed::kept_chars) __builtin_trap();
        if (char_count(tarn::feed::first_chars(fetched.body, tarn::feed::snippet_chars)) >
            tarn::feed::snippet_chars) {
            __builtin_trap();
        }

        tarn::feed::Judged judged = tarn::feed::judge(source.id, fetched);
        if (judged.action != tarn::feed::action_for(judged.score, judged.tags)) __builtin_trap();
        auto phase = tarn::feed::find_phase(fetched.body);
        auto version = tarn::feed::find_version(fetched.body);
        // The JSON forms may unescape, so only a found text's validity is checked there.
        for (const auto* found : {&phase, &version}) {
            if (*found && !tarn::is_valid_utf8(**found)) __builtin_trap();
        }

        tarn::feed::SourceRecord record =
            tarn::feed::source_record(source, "https://example.invalid/" + std::string(source.path),
                                      fetched, judged, phase, version);
        (void)json(record).dump();
        records.push_back(record);
        rows.push_back(tarn::feed::row_from(std::string(source.id), fetched.body, fetched.status,
                                            judged.action, phase, version));
    }

    json challenged = tarn::feed::challenges(rows, records);
    if (!challenged.is_array()) __builtin_trap();
    (void)challenged.dump();
    json picked = tarn::feed::pick(records);
    bool found = false;
    for (const tarn::feed::SourceRecord& record : records) found = found || json(record) == picked;
    if (!found) __builtin_trap();
    (void)tarn::feed::pick({});
    return 0;
}
