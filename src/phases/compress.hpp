// The compress phase: gzip copies of the mail and report files that pile up in the bus.
//
// Each known source is compressed whole in memory at the TARN_GZIP level, written beside the
// bus in tarn_compress/, read back and decompressed, and compared byte for byte with the
// source, so a copy is reported good only when it really gives the source back. The large
// HTML fixture is packed into tiles through the pack cache (the "tongue"). One file's trouble
// is one record in the result; the phase itself never fails.
#pragma once

#include <nlohmann/json.hpp>

#include "phases/phase_result.hpp"
#include "phases/world.hpp"

namespace tarn::compress {

// The totals as the result shows them: the saving and the time rounded to a tenth.
struct Result : PhaseResult {
    std::uint64_t plain_bytes = 0;
    std::uint64_t gz_bytes = 0;
    double save_pct = 0;
    double ms = 0;
};

Result pulse(const World& world);

}  // namespace tarn::compress
