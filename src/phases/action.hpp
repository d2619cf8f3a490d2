// What a reader of the reports is told to do with an item (a source, a candidate, a part):
// keep it, read it beside others, give it a glance, or leave it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tarn {

enum class Action { keep, hybrid, blink, skip };

// The word the reports print: KEEP, HYBRID, BLINK or SKIP.
constexpr std::string_view name(Action action) {
    switch (action) {
        case Action::keep:
            return "KEEP";
        case Action::hybrid:
            return "HYBRID";
        case Action::blink:
            return "BLINK";
        case Action::skip:
            return "SKIP";
    }
    return "SKIP";
}

// The action a word names; none for any other text.
constexpr std::optional<Action> action_named(std::string_view word) {
    for (Action action : {Action::keep, Action::hybrid, Action::blink, Action::skip}) {
        if (name(action) == word) return action;
    }
    return std::nullopt;
}

inline void to_json(nlohmann::json& out, Action action) { out = name(action); }

}  // namespace tarn
