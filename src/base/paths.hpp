// The folders of the system, built in one place.
//
// The project folder is fixed at build time, and only a program's top reads that setting: the
// library takes the project folder from its Context. Everything under the home folder (the bus,
// the mirror, the sibling agent's scripts, rustup's cargo) is built here from a home text that
// the caller supplies: the command line reads HOME once, and tests pass a scratch folder. Paths
// are joined component-wise, so a home of "." makes every home-relative path relative to the
// working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The project folder (absolute, fixed at build time), for the tops that build a Context.
const fs::path& project_root();

// The home folder as the phases use it: HOME when it is set and valid UTF-8, unchanged (even
// when empty); "." otherwise. `home_env` is HOME exactly as set, none when unset.
std::string home_text(const std::optional<std::string>& home_env);

// <home>/fleet/bus/mara: where the phases keep their reports.
fs::path bus_dir_under(std::string_view home);

// <home>/mara/gototarn_sell/lang: the optional second copy of some reports.
fs::path mirror_dir_under(std::string_view home);

// <home>/mara/<name>: a script of the sibling agent.
fs::path sibling_script_under(std::string_view home, std::string_view name);

// <home>/fleet/agents/tarn/pure_tt-2.0: where the project lives by default.
fs::path default_project_under(std::string_view home);

// <home>/.cargo/bin/cargo: where rustup installs cargo.
fs::path rustup_cargo_under(std::string_view home);

// <project>/examples/<name>.
fs::path example_under(const fs::path& project, std::string_view name);

// <project>/out: the generated cargo projects, one folder per program.
fs::path compile_out_under(const fs::path& project);

// <project>/out/tile_cache: the pack cache of a project folder.
fs::path tile_cache_under(const fs::path& project);

// An absolute path unchanged; a relative one joined onto the project folder.
fs::path resolve_path(const fs::path& project, std::string_view path);

// The final component of a path as text when it is valid UTF-8, otherwise the fallback.
std::string shown_name(const fs::path& path, std::string_view fallback);

}  // namespace tarn
