#include "run/compile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/file_io.hpp"
#include "base/file_lock.hpp"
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
std::optional<fs::path> cargo_on_path(const Context& ctx) {
    auto path = ctx.env_text("PATH");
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

// rustup's cargo under HOME as the environment has it (set and valid UTF-8), not the
// context's home, which stands for the working folder when HOME is unset.
std::optional<fs::path> rustup_cargo(const Context& ctx) {
    auto home = ctx.env_text("HOME");
    if (!home) return std::nullopt;
    return rustup_cargo_under(*home);
}

std::expected<fs::path, std::string> find_cargo(const Context& ctx) {
    if (auto set = ctx.env_text("CARGO")) {
        if (tarn::is_regular_file(*set)) return fs::path(*set);
        return std::unexpected("CARGO set but not a file: " + *set);
    }
    if (auto found = cargo_on_path(ctx)) return *found;
    if (auto installed = rustup_cargo(ctx); installed && tarn::is_regular_file(*installed)) {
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

std::expected<void, std::string> write_project(const Program& program, const fs::path& project,
                                               const fs::path& dir) {
    if (auto ok = write_if_changed(dir / "main.rs", emit_rust(program, project)); !ok) {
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

// "30 minutes", "2 seconds" or "500 ms": the limit as it was given.
std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 60'000 == 0) return fmt::format("{} minutes", limit.count() / 60'000);
    if (limit.count() % 1'000 == 0) return fmt::format("{} seconds", limit.count() / 1'000);
    return fmt::format("{} ms", limit.count());
}

// Builds the project; true when cargo had to compile a crate, not just the program. Cargo runs
// in a process group of its own, so a limit that stops it stops its rustc processes too.
std::expected<bool, std::string> cargo_build(const ProcessRunner& run, const fs::path& cargo,
                                             const fs::path& dir, std::chrono::milliseconds limit) {
    SpawnOptions options;
    options.capture_limit = cargo_text_limit;
    options.time_limit = limit;
    auto built = run(
        {cargo.string(), "build", "--release", "--manifest-path", (dir / "Cargo.toml").string()},
        options);
    if (!built) {
        return std::unexpected("cargo build (" + cargo.string() + "): " + built.error());
    }
    if (built->timed_out) {
        return std::unexpected("cargo build stopped after " + limit_text(limit) + ":\n" +
                               utf8_lossy(built->out) + "\n" + utf8_lossy(built->err));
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
// This program's own folders there are no program's either.
bool names_own_folder(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::ranges::find(own_out_folders, name) == std::end(own_out_folders) &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool same_file_as(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Locks the project folder for one compile and the run after it, waiting for another compile
// of the name to let it go. A folder replaced while we waited (removed and made again) is
// locked again. Where flock is not supported the compile goes on unlocked.
std::expected<UniqueFd, std::string> lock_project(const fs::path& dir, std::string_view name) {
    while (true) {
        if (auto made = make_dirs(dir); !made) {
            return std::unexpected("mkdir " + dir.string() + ": " + made.error());
        }
        UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return UniqueFd();
        if (!flock_retrying(fd.get(), LOCK_EX | LOCK_NB)) {
            if (errno != EWOULDBLOCK) return UniqueFd();
            // A program that compiles its own name from inside its run would wait for the
            // run that waits for it.
            if (flock_held_by_ancestor(fd.get())) {
                return std::unexpected(fmt::format(
                    "compile {}: held by a run above this one, which waits for this compile",
                    name));
            }
            Progress waiting(fmt::format("waiting for another compile of {} to end…", name));
            if (!flock_retrying(fd.get(), LOCK_EX)) return UniqueFd();
        }
        if (same_file_as(fd.get(), dir)) return fd;
    }
}

}  // namespace

std::expected<BuiltProgram, std::string> compile_program(const Context& ctx, const Program& program,
                                                         std::string_view name,
                                                         const fs::path& out_root,
                                                         std::chrono::milliseconds cargo_limit) {
    if (!names_own_folder(name)) {
        return std::unexpected(fmt::format("program name {} names no folder of its own in {}",
                                           debug_quote_text(name), out_root.string()));
    }
    fs::path dir = out_root / name;
    auto lock = lock_project(dir, name);
    if (!lock) return std::unexpected(lock.error());
    // Under the lock, a seed folder of an earlier compile is one that compile left when killed.
    remove_seed_leftovers(dir);
    if (auto written = write_project(program, ctx.project_root, dir); !written) {
        return std::unexpected(written.error());
    }
    auto cargo = find_cargo(ctx);
    if (!cargo) return std::unexpected(cargo.error());
    const fs::path target = dir / "target";
    const fs::path cache = out_root / warm_folder_name;
    std::error_code ec;
    const bool fresh = !fs::exists(fs::symlink_status(target, ec));
    const bool seeded = fresh && seed_target(cache, target);
    auto built = [&] {
        Progress building(fresh && !seeded ? native_first_build_progress_text
                                           : native_build_progress_text);
        return cargo_build(ctx.run, *cargo, dir, cargo_limit);
    }();
    if (!built) return std::unexpected(built.error());
    // Crates compiled in a folder seeded from the copy mean the copy is stale (another cargo or
    // rustc): it is replaced. Otherwise a folder that built is published only where none is.
    publish_target(target, cache, seeded && *built);
    fs::path exe = target / "release" / "tarn_prog";
    if (!tarn::is_regular_file(exe)) return std::unexpected("missing output " + exe.string());
    return BuiltProgram{std::move(exe), std::move(*lock)};
}

}  // namespace tarn
