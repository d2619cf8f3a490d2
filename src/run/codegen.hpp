// The code generator: a Tarn program as the source of a stand-alone Rust program.
//
// Each probe becomes a function, the main block the body of `main_body`, and a fixed prelude
// supplies an HTTP getter and a tile codec of its own (spaced tiles, level 9, no cache). The
// generator only produces text; it reads the file system only to resolve gate paths.
#pragma once

#include <string>
#include <string_view>

#include "lang/ast.hpp"

namespace tarn {

std::string emit_rust(const Program& program);

// "probe_" and the name with every "-" replaced by "_".
std::string probe_fn_name(std::string_view name);

// An absolute path unchanged, otherwise the project folder joined with it.
std::string abs_path(std::string_view path);

}  // namespace tarn
