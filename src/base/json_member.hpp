// Reading members of a JSON value, with defaults instead of failures.
//
// Whoever reads a JSON value it did not make (say reading the brain's facts, answer reading
// curious's questions, a phase reading another's report off the bus) must never fail on a
// missing or mistyped member. So every reader here takes a default for anything that is absent
// or of another kind, and each kind is strict about what it accepts: a flag is only the boolean
// true, a count only a non-negative integer (2.0 and -1 are not counts), a measure any number. A
// member is named at the top level ("ok") or addressed by a JSON Pointer ("/pick/action").
// Nothing throws.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarn {

// The member at a top-level name, or at a JSON Pointer when the address begins with "/";
// null when there is none (including a malformed pointer).
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view address);

// True only when the member is the boolean true.
bool read_flag(const nlohmann::json& value, std::string_view address);

// The `ok` flag of a pulse result.
bool read_ok(const nlohmann::json& value);

// The member when it is a string, otherwise the fallback.
std::string read_text(const nlohmann::json& value, std::string_view address,
                      std::string_view fallback);

// The member when it is a non-negative integer, otherwise 0.
std::uint64_t read_count(const nlohmann::json& value, std::string_view address);

// The member when it is an integer, a value past the signed range read as the largest signed
// value; otherwise 0.
std::int64_t read_integer(const nlohmann::json& value, std::string_view address);

// A copy of the member, null when there is none.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view address);

// The member when it is any number (converted to double), otherwise 0.
double read_measure(const nlohmann::json& value, std::string_view address);

}  // namespace tarn
