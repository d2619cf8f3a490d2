#include "base/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarn {

namespace {

// Straight to the file descriptor: every write is flushed by construction, and a command that
// prints one line does not pay for setting up a stdio buffer. Failures are ignored, as a
// closed or full output has no one left to tell.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void out(std::string_view text) { write_all(STDOUT_FILENO, text); }

void err(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace tarn
