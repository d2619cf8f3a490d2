// The native compile driver: writes a small cargo project for a program and builds it.
//
// The project folder (output root / name) holds main.rs (the generated source) and a fixed
// Cargo.toml; both are rewritten on every compile and cargo rebuilds incrementally. The
// driver prints nothing: cargo's output is shown only inside the message of a failed build.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lang/ast.hpp"

namespace tarn {

namespace fs = std::filesystem;

// project_root()/out
fs::path default_out_root();

// Builds the program: the path of the executable (D/target/release/tarn_prog) or a message.
// D is out_root/name; a name that is empty, "." or "..", or holds "/" or NUL, is refused
// before anything is written, so a build never lands outside a folder of its own.
// main.rs and Cargo.toml are rewritten only when their text changed, so an unchanged program
// costs cargo no rebuild.
std::expected<fs::path, std::string> compile_program(const Program& program, std::string_view name,
                                                     const fs::path& out_root);

}  // namespace tarn
