// Where a file named by a gate, parse, refuse or compile step is looked for.
//
// A relative name is tried in a fixed, ordered list of folders under the project folder and
// the first existing regular file wins, so a program can name a sibling gate by its bare file
// name. The interpreter and the code generator search alike but fall back differently when
// nothing is found; both fallbacks live here beside the search so that they cannot drift.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The folders a relative name is looked for in, in order, each under the project folder ("" is
// the project folder itself).
std::span<const std::string_view> gate_search_folders();

// An absolute path unchanged; otherwise the first candidate under the project folder `project`
// that is a regular file (or whose canonical form is one, which is then returned), or none.
std::optional<fs::path> find_gate_candidate(const fs::path& project, std::string_view path);

// The interpreter's path: the search's hit, or examples/gates/<path> when none exists (the
// caller's read then fails naming that path).
fs::path resolve_gate_path(const fs::path& project, std::string_view path);

// The generated program's path, as text: the search's hit, or the project folder joined with
// the path when none exists.
std::string abs_gate(const fs::path& project, std::string_view path);

}  // namespace tarn
