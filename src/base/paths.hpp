// The folders of the system, built in one place.
//
// The project folder is fixed at build time; the home folder comes from HOME (or "." when HOME
// is unset), and the bus and mirror folders hang off it. Paths are joined component-wise, so a
// home of "." makes every home-relative path relative to the working folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The project folder (absolute, fixed at build time).
const fs::path& project_root();

// HOME when it is set and valid UTF-8, unchanged (even when empty); "." otherwise.
std::string home();

// home()/fleet/bus/mara: where the phases keep their reports.
fs::path bus_dir();

// home()/mara/gototarn_sell/lang: the optional second copy of some reports.
fs::path mirror_dir();

// project_root()/examples/<name>.
fs::path example(std::string_view name);

// An absolute path unchanged; a relative one joined onto the project folder.
fs::path resolve_path(std::string_view path);

// The final component of a path as text when it is valid UTF-8, otherwise the fallback.
std::string shown_name(const fs::path& path, std::string_view fallback);

}  // namespace tarn
