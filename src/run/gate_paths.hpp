// Where a file named by a gate, parse, refuse or compile step is looked for.
//
// A relative name is tried in a fixed, ordered list of folders under the project folder and
// the first existing regular file wins, so a program can name a sibling gate by its bare file
// name. The search reports only a hit; what a miss falls back to differs between the
// interpreter (the gates folder) and the code generator (the project folder), so each caller
// decides.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// An absolute path unchanged; otherwise the first candidate under the project folder that is
// a regular file (or whose canonical form is one, which is then returned), or none.
std::optional<fs::path> find_gate_candidate(std::string_view path);

}  // namespace tarn
