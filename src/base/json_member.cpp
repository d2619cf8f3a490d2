#include "base/json_member.hpp"

#include <charconv>
#include <optional>

namespace tarn {

namespace {

using nlohmann::json;

// One reference token of a pointer with "~1" → "/" and "~0" → "~"; none for a stray "~".
std::optional<std::string> unescape_token(std::string_view token) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            out += token[i];
            continue;
        }
        if (i + 1 == token.size()) return std::nullopt;
        char next = token[++i];
        if (next == '0') {
            out += '~';
        } else if (next == '1') {
            out += '/';
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// An array index token: decimal digits without a sign or a leading zero (except "0" itself).
std::optional<std::size_t> array_index(std::string_view token) {
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return index;
}

const json* child(const json& value, std::string_view key) {
    if (value.is_object()) {
        const auto& members = value.get_ref<const json::object_t&>();
        auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
    if (value.is_array()) {
        auto index = array_index(key);
        const auto& elements = value.get_ref<const json::array_t&>();
        return index && *index < elements.size() ? &elements[*index] : nullptr;
    }
    return nullptr;
}

const json* follow_pointer(const json& value, std::string_view pointer) {
    const json* at = &value;
    while (at != nullptr && !pointer.empty()) {
        pointer.remove_prefix(1);  // the "/" that opens every reference token
        std::size_t end = pointer.find('/');
        auto token = unescape_token(pointer.substr(0, end));
        if (!token) return nullptr;
        at = child(*at, *token);
        pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
    }
    return at;
}

}  // namespace

const json* find_member(const json& value, std::string_view address) {
    if (address.starts_with('/')) return follow_pointer(value, address);
    if (!value.is_object()) return nullptr;
    const auto& members = value.get_ref<const json::object_t&>();
    auto it = members.find(address);
    return it == members.end() ? nullptr : &it->second;
}

bool read_flag(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

bool read_ok(const json& value) { return read_flag(value, "ok"); }

std::string read_text(const json& value, std::string_view address, std::string_view fallback) {
    const json* member = find_member(value, address);
    if (member == nullptr || !member->is_string()) return std::string(fallback);
    return member->get_ref<const json::string_t&>();
}

std::uint64_t read_count(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    // Values built in the program are signed even when they are not negative.
    if (member->is_number_integer()) {
        auto n = member->get<std::int64_t>();
        return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    return 0;
}

double read_measure(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    return member != nullptr && member->is_number() ? member->get<double>() : 0;
}

}  // namespace tarn
