// Writing to standard output and standard error.
//
// Progress lines, status lines and messages go through these helpers: each write is flushed
// at once, so the order of our lines and a child process's output is the order of events.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace tarn {

void out(std::string_view text);
void err(std::string_view text);

// While set, a copy of everything out() and err() write also goes here (a self-check keeps what
// each step printed, for its reports). Nothing else changes about the output.
using OutputTap = std::function<void(std::string_view)>;
void set_output_tap(OutputTap tap);

// Where a library operation writes the lines its caller shows: standard output for the
// program, a string in a test. The operation never writes to the console behind its caller's
// back.
using OutputSink = std::function<void(std::string_view)>;

// Standard output as a sink.
inline OutputSink console_out() { return out; }

// Standard error as a sink.
inline OutputSink console_err() { return err; }

template <typename... Args>
void outf(fmt::format_string<Args...> f, Args&&... args) {
    out(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void errf(fmt::format_string<Args...> f, Args&&... args) {
    err(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tarn
