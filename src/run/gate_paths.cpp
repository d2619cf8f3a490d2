/*
 * Turns a file name written in a program step into a path by trying a fixed list of folders in
 * order. Both resolvers share that one search and differ only in what they return on a miss, so
 * reordering the list changes which of two equally named files either picks.
 */
#include "run/gate_paths.hpp"

#include <array>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"

namespace tarn {

namespace {

// The folders searched, in order; "" is the project folder itself.
constexpr std::array<std::string_view, 9> gate_folders = {
    "",
    "examples/gates",
    "examples/lex/rules",
    "examples/lex",
    "examples/effects",
    "examples/buddy",
    "examples/memory",
    "examples/learn",
    "examples",
};

std::optional<fs::path> existing_file(const fs::path& candidate) {
    if (tarn::is_regular_file(candidate)) return candidate;
    std::error_code ec;
    // The error code form reports a path that cannot be resolved as a miss instead of throwing.
    fs::path canonical = fs::canonical(candidate, ec);
    if (!ec && tarn::is_regular_file(canonical)) return canonical;
    return std::nullopt;
}

}  // namespace

std::span<const std::string_view> gate_search_folders() { return gate_folders; }

std::optional<fs::path> find_gate_candidate(const fs::path& project, std::string_view path) {
    fs::path name{path};
    // Not tested for existence, so an absolute name never reaches the callers' fallbacks.
    if (name.is_absolute()) return name;
    // The system would look the name up only to its NUL and so find another file.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    // For lex/a the tries start at project/lex/a and end at project/examples/lex/a.
    for (std::string_view folder : gate_folders) {
        fs::path base = project;
        if (!folder.empty()) base /= fs::path{folder};
        if (auto hit = existing_file(base / name)) return hit;
    }
    return std::nullopt;
}

fs::path resolve_gate_path(const fs::path& project, std::string_view path) {
    return find_gate_candidate(project, path).value_or(project / "examples" / "gates" / path);
}

std::string abs_gate(const fs::path& project, std::string_view path) {
    return find_gate_candidate(project, path).value_or(resolve_path(project, path)).string();
}

}  // namespace tarn
