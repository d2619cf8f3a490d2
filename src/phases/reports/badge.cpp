/*
 * Turns the house's state, or its absence, into a short status text and an SVG drawn around it.
 * The drawing takes its words from badge_message, sizes both boxes by character count, and repeats
 * the message in the title, the aria-label and the right-hand box. No state is kept between calls.
 */
#include "phases/reports/badge.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

constexpr std::string_view badge_label = "gototarn";

// Verdana at 11 px, the badges' usual face, averages about 7 px a character; the digits and
// capitals of our texts are near that, so the box fits without being measured.
constexpr double char_width = 7.0;
// Shared by both sides: the text is centred in its box, so about 5 px falls on each.
constexpr double padding = 10.0;

// "gototarn" has 8 characters: 8 * 7 + 10 = 66 px.
double text_width(std::string_view text) {
    return static_cast<double>(count_chars(text)) * char_width + padding;
}

// Chosen by position, so reordering the uptime windows changes the badge's figure and label
// together.
const Uptime& week(const HouseState& house) { return house.uptime[1]; }

}  // namespace

std::string badge_message(const std::optional<HouseState>& house) {
    if (!house) return "no passes";
    const std::string verdict = house->green ? "GREEN" : "RED";
    const auto p = week(*house).percent();
    // The newest pass can be older than the window; the verdict then stands without a percentage.
    if (!p) return verdict;
    return fmt::format("{} · {:.1f} % {}", verdict, *p, week(*house).label);
}

std::string badge_svg(const std::optional<HouseState>& house) {
    const std::string message = badge_message(house);
    // Absence is tested first, since the colour choice after it dereferences the state.
    const char* colour = !house ? "#9f9f9f" : house->green ? "#2e7d32" : "#c62828";
    const double left = text_width(badge_label), right = text_width(message);
    const double width = left + right;
    const std::string title = fmt::format("{}: {}", badge_label, message);
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{w:.0f}" height="20" role="img" aria-label="{ta}">)"
        "<title>{t}</title>"
        R"(<rect width="{l:.0f}" height="20" fill="#555"/>)"
        R"(<rect x="{l:.0f}" width="{r:.0f}" height="20" fill="{c}"/>)"
        R"(<g fill="#fff" text-anchor="middle" font-family="Verdana,DejaVu Sans,sans-serif" font-size="11">)"
        R"(<text x="{lx:.1f}" y="14">{label}</text><text x="{rx:.1f}" y="14">{m}</text></g></svg>)"
        "\n",
        fmt::arg("w", width), fmt::arg("t", xml_escape(title, false)),
        fmt::arg("ta", xml_escape(title, true)), fmt::arg("l", left), fmt::arg("r", right),
        fmt::arg("c", colour), fmt::arg("lx", left / 2), fmt::arg("rx", left + right / 2),
        fmt::arg("label", badge_label), fmt::arg("m", xml_escape(message, false)));
}

}  // namespace tarn::reports
