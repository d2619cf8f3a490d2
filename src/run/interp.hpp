// The interpreter: runs a program's main block.
//
// Steps run in order; file steps print a short progress line. Only a failing `run` step can be
// caught, by an `on fail` block right after it. A gate starts a complete nested run of another
// program file (with the real HTTP getter), bounded in depth so that a gate loop ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/http.hpp"
#include "lang/ast.hpp"

namespace tarn {

// An exit code, or the message of the failure that ended the run.
using RunResult = std::expected<std::int64_t, std::string>;

// Runs the program with the real HTTP getter; pack steps go through the cache folder
// `tile_cache`, progress lines go to `out`.
RunResult run(const Program& program, const std::filesystem::path& tile_cache,
              OutputSink out = console_out());

// Runs the program with the given getter, the same otherwise.
RunResult run_with(const Program& program, const std::filesystem::path& tile_cache, HttpGet get,
                   OutputSink out = console_out());

}  // namespace tarn
