/*
 * Finds strings the system would cut short and words the failure for them. The step's kind picks a
 * verb and the paths to look at; the first path found with a NUL, in the order listed, makes the
 * message, and no value means the step may go on. The interpreter asks before it dispatches a
 * step, so a refused one has printed no progress line.
 */
#include "run/nul_paths.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "base/overloaded.hpp"
#include "base/text.hpp"

namespace tarn {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::string> first_nul_path(std::string_view verb,
                                          std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) {
        if (holds_nul(path)) {
            // A pack from "a" to "b<NUL>c" gives `pack "b\0c": path holds U+0000`.
            return fmt::format("{} {}: path holds U+0000", verb, debug_quote_text(path));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> nul_path_failure(const MainStep& step) {
    // The generic last handler takes the kinds without an exact match, so a new step kind with a
    // path would compile and pass unchecked until it gets its own handler.
    return std::visit(
        Overloaded{
            [](const MainStep::Pack& s) {
                return first_nul_path("pack", {s.from, s.to});
            },
            [](const MainStep::Unpack& s) {
                return first_nul_path("unpack", {s.from, s.to});
            },
            [](const MainStep::Same& s) {
                return first_nul_path("same", {s.left, s.right});
            },
            [](const MainStep::Gate& s) { return first_nul_path("gate", {s.path}); },
            [](const MainStep::Parse& s) { return first_nul_path("parse", {s.path}); },
            [](const MainStep::Refuse& s) { return first_nul_path("refuse", {s.path}); },
            [](const MainStep::Compile& s) { return first_nul_path("compile", {s.path}); },
            // The text a write puts into its file may hold anything.
            [](const MainStep::Write& s) { return first_nul_path("write", {s.path}); },
            [](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        step.v);
}

std::optional<std::string> nul_url_failure(std::string_view url) {
    if (!holds_nul(url)) return std::nullopt;
    return fmt::format("get {}: URL holds U+0000", debug_quote_text(url));
}

}  // namespace tarn
