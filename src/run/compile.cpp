#include "run/compile.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/env.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/progress.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"
#include "run/codegen.hpp"
#include "run/warm_target.hpp"

namespace tarn {

namespace {

// The ureq requirement is a caret range: online it resolves to the newest 2.x, offline it
// accepts the 2.6 that Debian packages. Its default features less gzip: with gzip ureq asks for
// compressed bodies and decodes them, which the interpreter's getter does not, and no setting
// of ureq's turns that off.
constexpr std::string_view manifest =
    "[package]\n"
    "name = \"tarn-out\"\n"
    "version = \"0.0.0\"\n"
    "edition = \"2021\"\n"
    "publish = false\n"
    "\n"
    "[[bin]]\n"
    "name = \"tarn_prog\"\n"
    "path = \"main.rs\"\n"
    "\n"
    "[dependencies]\n"
    "ureq = { version = \"2.6\", default-features = false, features = [\"tls\", \"native-certs\"] "
    "}\n"
    "flate2 = \"1.0\"\n";

// The first `cargo` that is a regular file in a PATH folder, as `command -v` would find it.
std::optional<fs::path> cargo_on_path() {
    auto path = env_text("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty entry is the working folder.
        fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / "cargo";
        if (tarn::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::expected<fs::path, std::string> find_cargo() {
    if (auto set = env_text("CARGO")) {
        if (tarn::is_regular_file(*set)) return fs::path(*set);
        return std::unexpected("CARGO set but not a file: " + *set);
    }
    if (auto found = cargo_on_path()) return *found;
    if (auto installed = process_rustup_cargo(); installed && tarn::is_regular_file(*installed)) {
        return *installed;
    }
    return std::unexpected(
        std::string("cargo not found · set CARGO or install rustup (~/.cargo/bin)"));
}

// Leaves a file that already holds the bytes untouched: cargo decides what to rebuild from
// modification times, and a rewritten but unchanged main.rs would cost a full recompile of
// the program on every compile.
std::expected<void, std::string> write_if_changed(const fs::path& path, std::string_view bytes) {
    if (auto old = read_file(path); old && *old == bytes) return {};
    return write_file(path, bytes);
}

std::expected<void, std::string> write_project(const Program& program, const fs::path& dir) {
    if (auto made = make_dirs(dir); !made) {
        return std::unexpected("mkdir " + dir.string() + ": " + made.error());
    }
    if (auto ok = write_if_changed(dir / "main.rs", emit_rust(program)); !ok) {
        return std::unexpected("write main.rs: " + ok.error());
    }
    if (auto ok = write_if_changed(dir / "Cargo.toml", manifest); !ok) {
        return std::unexpected("write Cargo.toml: " + ok.error());
    }
    return {};
}

// What is kept of each of cargo's streams for the message of a failed build: the first errors
// are the ones that matter, and a tool printing without end must not fill memory.
constexpr std::size_t cargo_text_limit = std::size_t{4} << 20;

// Cargo names every crate it compiles on a line of its own ("   Compiling ureq v2.6.2").
bool compiled_a_crate(std::string_view cargo_err) {
    std::string_view rest = cargo_err;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
        if (line.starts_with("Compiling ") && !line.starts_with("Compiling tarn-out ")) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Builds the project; true when cargo had to compile a crate, not just the program.
std::expected<bool, std::string> cargo_build(const fs::path& cargo, const fs::path& dir) {
    SpawnOptions options;
    options.capture_limit = cargo_text_limit;
    auto built = run_process(
        {cargo.string(), "build", "--release", "--manifest-path", (dir / "Cargo.toml").string()},
        std::move(options));
    if (!built) {
        return std::unexpected("cargo build (" + cargo.string() + "): " + built.error());
    }
    if (!built->success()) {
        return std::unexpected("cargo build failed:\n" + utf8_lossy(built->out) + "\n" +
                               utf8_lossy(built->err));
    }
    return compiled_a_crate(built->err);
}

// The project folder must be a folder of its own directly under the output root: an empty
// name, "." or ".." would build in the root itself or above it (a program file named ...tn
// has the stem ".."), and a separator or a NUL would lead elsewhere.
// The shared copy of the crates has a folder of its own there too.
bool names_own_folder(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name != warm_folder_name &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

fs::path default_out_root() { return compile_out_root(); }

std::expected<fs::path, std::string> compile_program(const Program& program, std::string_view name,
                                                     const fs::path& out_root) {
    if (!names_own_folder(name)) {
        return std::unexpected(fmt::format("program name {} names no folder of its own in {}",
                                           debug_quote_text(name), out_root.string()));
    }
    fs::path dir = out_root / name;
    if (auto written = write_project(program, dir); !written) {
        return std::unexpected(written.error());
    }
    auto cargo = find_cargo();
    if (!cargo) return std::unexpected(cargo.error());
    const fs::path target = dir / "target";
    const fs::path cache = out_root / warm_folder_name;
    std::error_code ec;
    const bool fresh = !fs::exists(fs::symlink_status(target, ec));
    const bool seeded = fresh && seed_target(cache, target);
    auto built = [&] {
        Progress building(fresh && !seeded ? native_first_build_progress_text
                                           : native_build_progress_text);
        return cargo_build(*cargo, dir);
    }();
    if (!built) return std::unexpected(built.error());
    // Crates compiled in a folder seeded from the copy mean the copy is stale (another cargo or
    // rustc): it is replaced. Otherwise a folder that built is published only where none is.
    publish_target(target, cache, seeded && *built);
    fs::path exe = target / "release" / "tarn_prog";
    if (!tarn::is_regular_file(exe)) return std::unexpected("missing output " + exe.string());
    return exe;
}

}  // namespace tarn
