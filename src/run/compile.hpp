// The native compile driver: writes a small cargo project for a program and builds it.
//
// The project folder (output root / name) holds main.rs (the generated source) and a fixed
// Cargo.toml; both are rewritten only when their text changed, and cargo builds in the
// folder's own target/ (the executable is target/release/tarn_prog), incrementally from the
// second compile on. The driver prints nothing (at a terminal, a progress line on standard
// error says cargo is at work): cargo's output is shown only inside the message of a failed
// build.
//
// The crates (ureq, flate2 and theirs) are the same for every program and take cargo most of
// a minute; they are built once per output root. A new project's target folder starts as a
// checked copy of the crates' products that an earlier build published under the output root
// (run/warm_target.hpp), so cargo compiles only the program. Each project keeps a target
// folder of its own rather than one shared target folder: cargo's lock on a shared one would
// make compiles of different names wait for each other, and the executables, all named
// tarn_prog, would land on one path, where a compile could pick up another program's
// executable. The copy is checked file by file as it is taken; a damaged one is dropped and
// that compile builds the crates itself, then publishes them again.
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
// before anything is written, so a build never lands outside a folder of its own; so is the
// name of the crates' shared folder (warm_folder_name).
// main.rs and Cargo.toml are rewritten only when their text changed, so an unchanged program
// costs cargo no rebuild.
std::expected<fs::path, std::string> compile_program(const Program& program, std::string_view name,
                                                     const fs::path& out_root);

}  // namespace tarn
