// What a feed body names: its phase and its version, from key=value lines or JSON members.
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/feed.hpp"

namespace tarn::feed {

namespace {

using nlohmann::json;

// The trimmed lines of a body, in order.
std::vector<std::string_view> trimmed_lines(std::string_view body) {
    std::vector<std::string_view> lines = split_lines(body);
    for (auto& line : lines) line = trim_space(line);
    return lines;
}

// The body as one JSON object, when it is one.
std::optional<json> json_object(std::string_view body) {
    auto value = parse_json_text(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> string_member(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

std::optional<std::string> find_phase(std::string_view body) {
    for (std::string_view line : trimmed_lines(body)) {
        if (line.starts_with("phase=")) return std::string(trim_space(line.substr(6)));
    }
    auto value = json_object(body);
    if (!value) return std::nullopt;
    if (const json* phase = find_member(*value, "phase")) {
        if (phase->is_string()) return phase->get<std::string>();
        if (phase->is_number_unsigned()) return std::to_string(phase->get<std::uint64_t>());
        // "-0" reads as a signed zero, which is still a non-negative integer.
        if (phase->is_number_integer() && phase->get<std::int64_t>() == 0) return "0";
    }
    return string_member(*value, "/need/phase");
}

std::optional<std::string> find_version(std::string_view body) {
    for (std::string_view line : trimmed_lines(body)) {
        if (line.starts_with("tt-") && line.find('=') == line.npos) return std::string(line);
        if (line.starts_with("version=")) return std::string(trim_space(line.substr(8)));
    }
    auto value = json_object(body);
    if (!value) return std::nullopt;
    return string_member(*value, "version");
}

}  // namespace tarn::feed
