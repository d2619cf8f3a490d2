#include "base/paths.hpp"

#include "base/build_config.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace tarn {

const fs::path& project_root() {
    static const fs::path root{std::string(project_root_text())};
    return root;
}

std::string home() { return env_text("HOME").value_or("."); }

fs::path bus_dir() { return fs::path(home()) / "fleet" / "bus" / "mara"; }

fs::path mirror_dir() { return fs::path(home()) / "mara" / "gototarn_sell" / "lang"; }

fs::path example(std::string_view name) { return project_root() / "examples" / name; }

fs::path resolve_path(std::string_view path) {
    fs::path p{path};
    if (p.is_absolute()) return p;
    return project_root() / p;
}

std::string shown_name(const fs::path& path, std::string_view fallback) {
    // Trailing separators and "." components do not name anything; ".." has no file name.
    std::string_view text = path.native();
    while (true) {
        if (text.size() > 1 && text.ends_with('/')) {
            text.remove_suffix(1);
        } else if (text.size() > 2 && text.ends_with("/.")) {
            text.remove_suffix(2);
        } else {
            break;
        }
    }
    std::string_view name = text.substr(text.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        return std::string(fallback);
    }
    return std::string(name);
}

}  // namespace tarn
