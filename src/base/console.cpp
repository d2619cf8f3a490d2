#include "base/console.hpp"

#include <unistd.h>

#include "base/fd_io.hpp"
#include "base/progress.hpp"

namespace tarn {

namespace {

// Straight to the file descriptor: every write is flushed by construction, and a command that
// prints one line does not pay for setting up a stdio buffer. Failures are ignored, as a
// closed or full output has no one left to tell.
void write_out(int fd, std::string_view text) { (void)write_all(fd, text); }

OutputTap& output_tap() {
    static OutputTap tap;
    return tap;
}

// While a progress line is on the terminal, our own text goes around it.
void write_around_progress(int fd, std::string_view text) {
    if (!progress_detail::active()) return write_out(fd, text);
    progress_detail::before_write(fd);
    write_out(fd, text);
    progress_detail::after_write(fd, text);
}

}  // namespace

void out(std::string_view text) {
    write_around_progress(STDOUT_FILENO, text);
    if (output_tap()) output_tap()(text);
}

void err(std::string_view text) {
    write_around_progress(STDERR_FILENO, text);
    if (output_tap()) output_tap()(text);
}

void set_output_tap(OutputTap tap) { output_tap() = std::move(tap); }

}  // namespace tarn
