/*
 * Finds the phase text by going through the VERSION places in order and keeping the first value
 * the rules accept.
 */
#include "phases/bus_version.hpp"

#include <filesystem>
#include <vector>

#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "phases/bus_lines.hpp"

namespace tarn {

namespace {

constexpr std::string_view phase_prefix = "phase=";

}  // namespace

std::string version_phase(const World& world, const VersionPhaseRules& rules) {
    std::vector<fs::path> places = {world.project_root / "VERSION"};
    if (rules.reads_default_project)
        places.push_back(default_project_under(world.home) / "VERSION");
    for (const fs::path& place : places) {
        std::optional<std::string> value;
        const bool read = read_bus_lines(place, [&](std::string_view line) {
            // The callback cannot stop the read, so lines after the kept value are passed over
            // here.
            if (value || !line.starts_with(phase_prefix)) return;
            std::string rest(trim_space(line.substr(phase_prefix.size())));
            // An accepted empty value still ends the search and is returned as "", not as
            // rules.none.
            if (!rest.empty() || !rules.skips_empty_values) value = std::move(rest);
        });
        if (read && value) return *value;
    }
    return std::string(rules.none);
}

std::optional<std::uint64_t> parse_phase_number(std::string_view text) {
    return parse_unsigned(text);
}

}  // namespace tarn
