// The process environment, read in one place.
//
// The program is configured at run time only by a few environment variables (HOME, CARGO and
// the TARN_* switches). What counts as "set" is decided here: a variable is set when it exists,
// and its text counts only when it is valid UTF-8. Code that must not depend on the process
// (the phases, and their tests) reads through an `EnvLookup` instead of these functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The variable's value exactly as set (any bytes, an empty value included); none when unset.
std::optional<std::string> env_raw(const char* name);

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> env_text(const char* name);

// A source of environment variables: the value exactly as set, none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment.
EnvLookup process_env();

// The lookup's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const EnvLookup& env, std::string_view name);

}  // namespace tarn
