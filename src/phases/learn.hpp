// The learn phase: how well tiles carry a few reference files, as a tab-separated report.
//
// Each case is a file under the project folder (a small text, the latest prove receipt, a book,
// a large page): it is packed into tiles through the project's pack cache, unpacked again and
// compared with its source, and the size change is classed as a saving, a flat result or an
// expansion. The report goes to examples/learn/LEARN_REPORT.txt under the project folder and,
// when HOME is set, to LEARN_NOW.txt in the bus under that folder exactly as set. Every line the
// phase prints (the pack lines among them) goes to the world's output, as it happens.
#pragma once

#include <nlohmann/json.hpp>

#include "phases/world.hpp"

namespace tarn::learn {

// How a tiles copy compares with its plain file, by the pack's save_pct: any saving, a loss of
// at most 5 % (or no number at all), or a real expansion.
enum class Density { save, flat, expand };
Density density_of(double save_pct);

// Runs every case and writes the report; {"ok": false} when a pack, unpack or comparison
// failed, {"ok": true} otherwise (a missing source is skipped, not failed).
nlohmann::json pulse(const World& world);

}  // namespace tarn::learn
