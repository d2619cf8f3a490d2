#include "phases/reports/step_reason.hpp"

#include "base/text.hpp"

namespace tarn::reports {

namespace {

using nlohmann::json;

// A result nests its failed parts at most a few levels deep (the chore's detail, a door of the
// house doors); a hostile result read from a file goes no deeper than this.
constexpr int reason_depth = 4;

// The first line of a text, valid UTF-8, cut on a character boundary.
std::string one_line(std::string_view text) {
    text = trim_space(text.substr(0, text.find('\n')));
    std::string line = utf8_lossy(text.substr(0, reason_max_bytes + 4));
    if (line.size() <= reason_max_bytes) return line;
    std::size_t cut = reason_max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + "…";
}

std::string text_of(const json& result, const char* key) {
    const auto member = result.find(key);
    if (member == result.end() || !member->is_string()) return "";
    return one_line(member->get_ref<const std::string&>());
}

bool failed(const json& value) {
    if (!value.is_object()) return false;
    const auto ok = value.find("ok");
    return ok != value.end() && ok->is_boolean() && !ok->get<bool>();
}

std::string reason_at(const json& result, int depth);

std::string first_failed_member(const json& result, int depth) {
    if (depth >= reason_depth) return "";
    for (const json& member : result) {
        if (failed(member)) {
            if (std::string why = reason_at(member, depth + 1); !why.empty()) return why;
        } else if (member.is_array()) {
            for (const json& element : member) {
                if (!failed(element)) continue;
                if (std::string why = reason_at(element, depth + 1); !why.empty()) return why;
            }
        }
    }
    return "";
}

std::string first_error(const json& result) {
    const auto errors = result.find("errors");
    if (errors == result.end() || !errors->is_array()) return "";
    for (const json& e : *errors) {
        if (e.is_string() && !trim_space(e.get_ref<const std::string&>()).empty())
            return one_line(e.get_ref<const std::string&>());
    }
    return "";
}

std::string reason_at(const json& result, int depth) {
    if (!result.is_object()) return "";
    if (std::string why = text_of(result, "error"); !why.empty()) return why;
    if (std::string why = first_failed_member(result, depth); !why.empty()) return why;
    if (std::string why = first_error(result); !why.empty()) return why;
    return text_of(result, "say");
}

}  // namespace

std::string phase_reason(const json& result) { return reason_at(result, 0); }

}  // namespace tarn::reports
