// The context phase: how much text the agent keeps on disk, against two fixed windows.
//
// It adds up the sizes of the mail inbox, its gzip copy, the brain and feed results, the tile
// cache, the memory examples and the working folders, and compares the sum with a small
// (48,000 bytes) and a large (4,000,000 bytes) reference window. Folder walks follow links but
// are bounded in depth, so a link that loops back ends with the depth instead of walking for
// ever; nothing is read but sizes and the brain file's fact count. It never creates the bus
// folder: its bus reports land only when the folder is already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::context {

namespace fs = std::filesystem;

// The bytes under a path, `depth` folder levels down: the size of a file (links followed), or
// of a folder itself at depth 0; folders deeper than `depth` count by their own size.
// Anything that cannot be read counts 0, and the sum saturates instead of wrapping.
std::uint64_t dir_bytes(const fs::path& path, unsigned depth);

// The sum and its two ratios as the result shows them (rounded to one and two decimals).
struct Result : PhaseResult {
    bool huge = false;
    std::uint64_t tarn_bytes = 0;
    double times_alexa = 0;
    double times_gemini = 0;
};

// Measures, writes the report set and returns the result.
Result pulse(const World& world);

}  // namespace tarn::context
