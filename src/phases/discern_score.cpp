// The text score rows of discern and the scorer that reads text a piece at a time.
#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "base/utf8_tail.hpp"
#include "phases/bus.hpp"
#include "phases/discern.hpp"

namespace tarn::discern {

namespace {

struct ScoreRow {
    std::string_view pattern;
    std::int32_t weight;
    std::string_view label;
};

// Rows overlap on purpose ("mouth_fail" also holds "fail"); each matching row counts once.
constexpr std::array<ScoreRow, 23> score_rows = {{
    {"prove · green", 8, "prove_green"},
    {"prove · red", -6, "prove_red"},
    {"verdict=green", 6, "verdict_green"},
    {"verdict=red", -5, "verdict_red"},
    {"imap ok", 4, "imap_ok"},
    {"honest", 5, "honest"},
    {"1/5", -4, "one_fifth"},
    {"mouth_fail", -5, "mouth_fail"},
    {"chat_stupid", -4, "chat_stupid"},
    {"brain of others", -6, "brain_others"},
    {"fenn_brain_of_others", -6, "fenn_others"},
    {"appointment", 7, "appointment"},
    {"remind", 5, "remind"},
    {"tuition", 3, "tuition"},
    {"ship", 3, "ship"},
    {"fail", -2, "fail"},
    {"timeout", -3, "timeout"},
    {"blocked", -3, "blocked"},
    {"tarn", 2, "tarn"},
    {"vrm", 2, "vrm"},
    {"parachute", 2, "parachute"},
    {"own this", 4, "own_this"},
    {"blink", 4, "blink"},
}};

// The longest pattern in bytes: a match can reach back this far less one into earlier text.
constexpr std::size_t longest_pattern = [] {
    std::size_t n = 0;
    for (const ScoreRow& row : score_rows) n = std::max(n, row.pattern.size());
    return n;
}();

// Scores text handed over in pieces of any size exactly as if it came whole, keeping only the
// few bytes a pattern may span across two pieces. Lower-casing goes character by character
// (capital sigma alone looks at its neighbours, and neither of its small forms is in any
// pattern), so lower-casing piece by piece finds the same matches as lower-casing the whole.
class TextScorer {
  public:
    void add(std::string_view piece) {
        std::string text = std::move(pending_);
        pending_.clear();
        text += piece;
        // A character cut at the end of the piece waits for the rest of its bytes.
        if (const std::size_t cut = unfinished_tail(text); cut > 0) {
            pending_ = text.substr(text.size() - cut);
            text.resize(text.size() - cut);
        }
        match(text);
    }

    TextScore finish() {
        if (!pending_.empty()) match(std::exchange(pending_, {}));
        TextScore s;
        for (std::size_t i = 0; i < score_rows.size(); ++i) {
            if (!hit_[i]) continue;
            s.total += score_rows[i].weight;
            s.labels.emplace_back(score_rows[i].label);
        }
        return s;
    }

  private:
    void match(std::string_view text) {
        // Bytes that are not UTF-8 are scored as their repair; a file holding any is dropped
        // by its reader anyway.
        std::string window = tail_;
        window += is_valid_utf8(text) ? to_lower_full(text) : to_lower_full(utf8_lossy(text));
        for (std::size_t i = 0; i < score_rows.size(); ++i) {
            if (!hit_[i] && window.find(score_rows[i].pattern) != std::string::npos) hit_[i] = true;
        }
        const std::size_t keep = std::min(window.size(), longest_pattern - 1);
        tail_ = window.substr(window.size() - keep);
    }

    std::string pending_;  // the start of a character cut between two pieces
    std::string tail_;     // the end of the lower-cased text so far
    std::array<bool, score_rows.size()> hit_{};
};

}  // namespace

std::optional<TextScore> score_file(const fs::path& path) {
    TextScorer scorer;
    if (!read_bus_pieces(path, [&](std::string_view piece) { scorer.add(piece); })) {
        return std::nullopt;
    }
    return scorer.finish();
}

TextScore score_text(std::string_view text) {
    TextScorer scorer;
    scorer.add(text);
    return scorer.finish();
}

TextScore score_pieces(std::span<const std::string_view> pieces) {
    TextScorer scorer;
    for (std::string_view piece : pieces) scorer.add(piece);
    return scorer.finish();
}

}  // namespace tarn::discern
