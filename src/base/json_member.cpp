/*
 * Looks members up in a JSON value and turns whatever is found into a plain C++ value. Each reader
 * goes through one lookup, which gives a pointer into the caller's value or null, then tests the
 * kind before converting, so a mismatch ends in a default rather than a throw.
 */
#include "base/json_member.hpp"

#include <limits>
#include <string>

namespace tarn {

namespace {

using nlohmann::json;

// nlohmann reports a pointer that does not parse (a stray "~", an index "01") and one that
// names nothing (a missing key, an index past the end, "-") by throwing; here both are simply
// no member.
const json* follow_pointer(const json& value, std::string_view pointer) {
    try {
        return &value.at(json::json_pointer(std::string(pointer)));
    } catch (const json::exception&) {
        return nullptr;
    }
}

}  // namespace

// The result points into `value`, so it is good only while that value lives unchanged. A plain
// name needs an object, while a pointer may also step through arrays.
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
    // Tested first because is_number_integer() also holds for unsigned values: 2^63 read as signed
    // would turn negative and come out as 0.
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    // Values built in the program are signed even when they are not negative.
    if (member->is_number_integer()) {
        auto n = member->get<std::int64_t>();
        return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    return 0;
}

std::int64_t read_integer(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) {
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const auto u = member->get<std::uint64_t>();
        // Clamped before the cast, which would make 2^63 the most negative number; it reads as
        // 2^63 - 1 instead.
        return u > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    return 0;
}

// A member that holds null and a missing one look the same to the caller.
json member_or_null(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    return member != nullptr ? *member : json(nullptr);
}

// Integers count too, but beyond 2^53 the double may be rounded.
double read_measure(const json& value, std::string_view address) {
    const json* member = find_member(value, address);
    return member != nullptr && member->is_number() ? member->get<double>() : 0;
}

}  // namespace tarn
