// The curious phase: a few open questions asked from what lies in the bus folder.
//
// Each question rests on one file another phase or a sibling agent left behind (the mail
// digest, the feed and discern reports, an FYI note, the steal file) and says which one; with
// none of them there is still the default question about the project's phase. The phase waits
// for nothing and fetches nothing: it only looks at files. It keeps at most five questions, and
// besides its own two reports it keeps the pair of "curious_" lines of the shared always-grow
// file current, leaving every other line of that file as it found it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::curious {

// The steal file, where the sibling agents name a wedge and answer stamps what it locked.
constexpr std::string_view steal_file = "TARN_DEV_COMMUNITY_STEAL.txt";

// What the steal file says: whether a technique was stamped, the wedge ("unknown" when unnamed),
// its URL (empty when unnamed) and the carver link. A missing or unreadable file says nothing.
struct Steal {
    bool answered = false;
    std::string url;
    std::string wedge = "unknown";
    std::optional<std::string> carver_link;
};

Steal read_steal(const fs::path& path);

struct Result : PhaseResult {
    std::size_t n = 0;  // the questions asked
    std::string say;    // the result's one-line summary
};

// Asks, writes TARN_CURIOUS_LAST.json and TARN_CURIOUS_NOW.txt, updates TARN_ALWAYS_GROW.txt
// and returns the result. Never fails: an unreadable input only drops its question.
Result pulse(const World& world);

}  // namespace tarn::curious
