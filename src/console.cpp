/*
 * Writes text unformatted to standard output or standard error and flushes after each call.
 */
#include "console.hpp"

#include <cstdio>

namespace tarn {

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tarn
