// The process environment, read in one place.
//
// The program is configured at run time only by a few environment variables (HOME, CARGO and
// the TARN_* switches). Every read goes through env_text, so what counts as "set" is decided
// once: a variable is set when it exists and holds valid UTF-8.
#pragma once

#include <optional>
#include <string>

namespace tarn {

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> env_text(const char* name);

}  // namespace tarn
