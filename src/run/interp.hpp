// The interpreter: runs a program's main block.
//
// Steps run in order; file steps print a short progress line. Only a failing `run` step can be
// caught, by an `on fail` block right after it. A gate starts a complete nested run of another
// program file in the same context, bounded in depth so that a gate loop ends. Everything a run
// touches outside its program comes from its Context: probes and gates fetch through its
// getter, pack steps go through its pack cache, relative paths resolve under its project
// folder, compile steps build under its out/ with its cargo, and lines go to its `out`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "lang/ast.hpp"

namespace tarn {

// An exit code, or the message of the failure that ended the run.
using RunResult = std::expected<std::int64_t, std::string>;

// Runs the program's main block in the context.
RunResult run(const Program& program, const Context& ctx);

}  // namespace tarn
