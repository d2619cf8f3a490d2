// The moment the report tests are written around.
#pragma once

#include "phases/reports/reports.hpp"

namespace tarn::test {

inline const reports::SysTime noon = *reports::parse_utc_text("2026-12-14T12:00:00Z");

}  // namespace tarn::test
