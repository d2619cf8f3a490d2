// The status line each phase command prints on standard error, made from the phase's typed
// result: GREEN with the figures that matter, or RED alone when the result says the pass did
// not do its work. The registry binds each to its phase; they are here so that their rules can
// be checked without running a pass.
#pragma once

#include <string>

#include "phases/brain.hpp"
#include "phases/compress.hpp"
#include "phases/context.hpp"
#include "phases/discern.hpp"
#include "phases/feed.hpp"
#include "phases/tick.hpp"

namespace tarn {

struct StatusLine {
    bool green = false;  // the command's verdict: status 0, else 1
    std::string text;
};

StatusLine status_line(const feed::Result& result);
StatusLine status_line(const discern::Result& result);
StatusLine status_line(const brain::Result& result);
StatusLine status_line(const compress::Result& result);
StatusLine status_line(const context::Result& result);
StatusLine status_line(const tick::Result& result);

}  // namespace tarn
