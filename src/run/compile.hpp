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
//
// Two compiles of one name take turns: each holds the project folder locked (flock) from
// writing main.rs until its caller has run the executable, so neither builds or runs the
// other's source. A file system without flock leaves them to run as they come.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/unique_fd.hpp"
#include "lang/ast.hpp"
#include "run/warm_target.hpp"

namespace tarn {

namespace fs = std::filesystem;

// A cargo build that has not ended by then is stopped: a first build takes minutes on a busy
// machine, one that hangs (a lock held elsewhere, a wedged rustc) would hold its caller for ever.
constexpr std::chrono::minutes cargo_time_limit{30};

// A built program, its project folder held locked: another compile of the same name waits
// before it writes main.rs, so the executable is the one built from this program until this
// is let go. Run it first, and let it go before the name is compiled again: that compile waits
// for it, in this process too, and so does one that the program's own run starts.
struct BuiltProgram {
    fs::path exe;          // D/target/release/tarn_prog
    UniqueFd folder_lock;  // closing it lets the lock go
};

// Builds the program: the executable with its folder locked, or a message. Cargo is CARGO of
// the context's environment, else the first on its PATH, else rustup's under its HOME, and runs
// through the context's runner; gate paths in the source resolve under its project folder. D is
// out_root/name; a name that is empty, "." or "..", or holds "/" or NUL, is refused before
// anything is written, so a build never lands outside a folder of its own; so are the names
// of the folders this program keeps under its output root (own_out_folders).
// main.rs and Cargo.toml are rewritten only when their text changed, so an unchanged program
// costs cargo no rebuild. A compile of the name that holds the folder is waited for (at a
// terminal, a progress line says so).
std::expected<BuiltProgram, std::string> compile_program(
    const Context& ctx, const Program& program, std::string_view name, const fs::path& out_root,
    std::chrono::milliseconds cargo_limit = cargo_time_limit);

// The folders under the output root that are this program's own, not a program's: the crates'
// shared copy, the reports (the folder the README suggests serving), the pack cache and the
// learn outputs.
inline constexpr std::string_view own_out_folders[] = {warm_folder_name, "report", "tile_cache",
                                                       "learn"};

}  // namespace tarn
