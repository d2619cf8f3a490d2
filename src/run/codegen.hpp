// The code generator: a Tarn program as the source of a stand-alone Rust program.
//
// Each probe becomes a function, the main block the body of `main_body`, and a fixed prelude
// supplies an HTTP getter and a tile codec of its own (spaced tiles, level 9, no cache). The
// generator only produces text; it reads the file system only to resolve gate paths, under the
// project folder it is given (the built program names every file by its absolute path).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lang/ast.hpp"

namespace tarn {

std::string emit_rust(const Program& program, const std::filesystem::path& project);

// "probe_" and the name with every "-" replaced by "_".
std::string probe_fn_name(std::string_view name);

// An absolute path unchanged, otherwise the project folder joined with it.
std::string abs_path(const std::filesystem::path& project, std::string_view path);

}  // namespace tarn
