// The shared copy of the crates' build products that a new program folder starts from.
//
// Every generated project has the same manifest, so the crates it depends on build to the same
// files in every project's target folder; cargo finds them fresh wherever they lie, as long as
// their modification times come along. One copy of them lives under the output root, in the
// folder `warm_folder_name`: `warm/target/` (a target folder without the program's own
// products) and `warm/SUMS`, which lists every file with its FNV-1a 64 hash, length, mode and
// modification time and is written last. Of the mode only the permission bits are kept, both
// ways: a list is data, and must never make a set-id file. A new project's target folder is copied
// from it, each file checked against its line as it is copied; a file that does not match, a
// missing file or an unreadable list discards the whole copy, so a damaged copy costs one cold
// build and never puts a wrong file into a project. Publishing is the other way round: after a
// build that succeeded, when there is no copy (or the copy was found stale: cargo had to rebuild
// crates in a folder seeded from it), the target folder's crate products go to a new folder
// beside the copy, which is then renamed into place. Renames make both sides safe for any
// number of processes at once: a reader sees a whole copy or none, and of two publishers one
// wins. The copy is only ever read by others, never built in, so no program sees another's
// executable. Everything here is best effort: a failure to seed or publish only costs time.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The folder under the output root that holds the shared copy; no program is given this name.
inline constexpr std::string_view warm_folder_name = ".tarn-deps";

// Fills `target`, which must not exist yet, from the copy under `cache`: true when it was
// filled; false when there is no usable copy (none yet, or a damaged one, which is removed).
bool seed_target(const fs::path& cache, const fs::path& target);

// Publishes the crate products of `target` (a folder that has just built) as the copy under
// `cache`: always when `replace`, otherwise only when there is no copy yet. Folders that a
// publisher or a discarder killed midway left in `cache` are removed first, when no other
// process is at it (each holds the cache's lock file shared while its folder exists).
void publish_target(const fs::path& target, const fs::path& cache, bool replace);

// Removes the folders that seed_target, killed midway, left in `project`; only for a caller
// that keeps every other compile out of the project folder meanwhile.
void remove_seed_leftovers(const fs::path& project);

}  // namespace tarn
