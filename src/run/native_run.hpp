// Running a built program and showing its standard output.
//
// The output is held while it is short, so the rules of the callers apply exactly: it is shown
// only when the program succeeds and printed something besides white space. Output longer than
// `native_hold_len` is not held: from that point on it is shown as it comes (the part held
// first, then the rest), whatever the program's end, so that a program printing without end
// never fills memory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/spawn.hpp"

namespace tarn {

namespace fs = std::filesystem;

constexpr std::size_t native_hold_len = std::size_t{4} << 20;

// How the output is shown: the bytes unchanged, or as UTF-8 text (each invalid sequence
// replaced by U+FFFD) completed by a line feed when it does not end with one.
enum class NativeEcho { bytes, text_line };

// Runs the executable with no arguments through the context's runner (standard input empty,
// standard error dropped), hands its output to `show` as above, and returns how it ended, or
// why it could not start.
std::expected<ProcessResult, std::string> run_native(
    const Context& ctx, const fs::path& exe, NativeEcho echo,
    const std::function<void(std::string_view)>& show);

// The file beside the executable that keeps what it printed on its last failed run.
fs::path failed_output_path(const fs::path& exe);

// As run_native, with the program's standard error captured (its first `native_hold_len`
// bytes) instead of dropped. A failed run leaves what it printed in `failed_output_path`, so
// that output hidden from the screen can still be read; a successful one removes that file,
// which would tell of an older run.
std::expected<ProcessResult, std::string> run_native_keeping_failure(
    const Context& ctx, const fs::path& exe, NativeEcho echo,
    const std::function<void(std::string_view)>& show);

}  // namespace tarn
