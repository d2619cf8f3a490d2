/*
 * Reads variables from the process or from a caller's lookup; both env_text forms answer none for
 * invalid UTF-8, just as for an unset name.
 */
#include "base/env.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace tarn {

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_raw(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

EnvLookup process_env() {
    // The copy supplies the terminating null that getenv needs and a string_view may lack.
    return [](std::string_view name) { return env_raw(std::string(name).c_str()); };
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace tarn
