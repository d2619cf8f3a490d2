// Probes and gate paths: the two services the interpreter asks of the outside world.
//
// A probe is a list of GETs and expectations on the most recent response; evaluating it stops
// at the first failure. Gate paths (the files named by gate, parse, refuse and compile steps)
// are searched in a fixed list of folders under the project folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "lang/ast.hpp"

namespace tarn {

namespace fs = std::filesystem;

// Runs the probe's steps with the getter; the first failure's message, or success.
std::expected<void, std::string> eval_probe(const ProbeDef& probe, const HttpGet& get);

// The path a step's file name stands for: absolute paths unchanged, otherwise the first
// existing candidate under the project folder, or examples/gates/<path> when none exists.
fs::path resolve_gate_path(std::string_view path);

}  // namespace tarn
