// The discern phase: judge what already lies on disk and pick one thing to act on.
//
// Candidates come from the bus only (the VRM switch file and the files it names, Bodo's honest
// stats, nine stamp files of sibling agents, the newest files of two mail corpora, and the last
// feed result with its sources and challenges). Each is scored by fixed substring rules on its
// lower-cased text, given an action, and the best is picked; with no candidate at all a
// fallback stands in, so the pick is never null. No network, no language model, no state
// between runs. Corpus folders may hold many thousands of mails: each entry is looked at once
// for its type and time, and only the few newest are opened. Stamp and mail files count whole
// but are scored a piece at a time, so none is ever held in memory; of a file the switch names
// only the first 4000 characters are kept.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "phases/action.hpp"
#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::discern {

// The total of the text score rows that the lower-cased text contains, and their labels in
// table order.
struct TextScore {
    std::int32_t total = 0;
    std::vector<std::string> labels;
};

TextScore score_text(std::string_view text);

// The same for a text handed over in pieces, cut anywhere (inside a character too), as a file is
// scored while it is read: the answer is the one score_text gives for the pieces joined.
TextScore score_pieces(std::span<const std::string_view> pieces);

// The score of a bus file's whole text, read in pieces; none when it cannot be read as text.
std::optional<TextScore> score_file(const fs::path& path);

// The action for a score and its labels: BLINK for anything that mentions a blink, reminder or
// appointment, else KEEP from 10, SKIP below -1, HYBRID between.
Action action_for(std::int64_t score, const std::vector<std::string>& labels);

// A switch item's "score", as a 32-bit integer with saturation (NaN and non-numbers give 0),
// divided by 50 toward zero.
std::int32_t switch_base_score(const nlohmann::json& score);

// What a pass gives its callers besides its JSON.
struct Result : PhaseResult {
    std::uint64_t candidates_n = 0;
    std::string pick_action;  // as the pick shows it
};

// Gathers the candidates, picks one, writes the report set and returns the result.
Result pulse(const World& world);

}  // namespace tarn::discern
