/*
 * Joins path components as text without touching the file system, so a result may name something
 * that does not exist. The home-based and project-based builders start from a folder the caller
 * passes in, while shown_name goes the other way and cuts a printable name out of a path.
 */
#include "base/paths.hpp"

#include "base/build_config.hpp"
#include "base/text.hpp"

namespace tarn {

const fs::path& project_root() {
    static const fs::path root{std::string(project_root_text())};
    return root;
}

std::string home_text(const std::optional<std::string>& home_env) {
    if (!home_env || !is_valid_utf8(*home_env)) return ".";
    return *home_env;
}

// An empty home adds no leading separator, which leaves the relative path fleet/bus/mara.
fs::path bus_dir_under(std::string_view home) { return fs::path(home) / "fleet" / "bus" / "mara"; }

fs::path mirror_dir_under(std::string_view home) {
    return fs::path(home) / "mara" / "gototarn_sell" / "lang";
}

// An absolute `name` would replace the home part entirely, as path's operator/ does.
fs::path sibling_script_under(std::string_view home, std::string_view name) {
    return fs::path(home) / "mara" / name;
}

fs::path default_project_under(std::string_view home) {
    return fs::path(home) / "fleet" / "agents" / "tarn" / "pure_tt-2.0";
}

fs::path rustup_cargo_under(std::string_view home) {
    return fs::path(home) / ".cargo" / "bin" / "cargo";
}

fs::path example_under(const fs::path& project, std::string_view name) {
    return project / "examples" / name;
}

fs::path compile_out_under(const fs::path& project) { return project / "out"; }

fs::path tile_cache_under(const fs::path& project) { return project / "out" / "tile_cache"; }

fs::path resolve_path(const fs::path& project, std::string_view path) {
    fs::path p{path};
    if (p.is_absolute()) return p;
    return project / p;
}

std::string shown_name(const fs::path& path, std::string_view fallback) {
    // Trailing separators and "." components do not name anything; ".." has no file name.
    std::string_view text = path.native();
    // One cut can expose another: "a/./" becomes "a/." and then "a". The size checks keep "/" and
    // "/." whole; both end in the fallback.
    while (true) {
        if (text.size() > 1 && text.ends_with('/')) {
            text.remove_suffix(1);
        } else if (text.size() > 2 && text.ends_with("/.")) {
            text.remove_suffix(2);
        } else {
            break;
        }
    }
    // Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole text is taken.
    std::string_view name = text.substr(text.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        return std::string(fallback);
    }
    return std::string(name);
}

}  // namespace tarn
