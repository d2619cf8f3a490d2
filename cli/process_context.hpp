// The context of this process, built once per command from the build settings and the process.
//
// The command line is where the library meets the process: the project folder fixed at build
// time, HOME and the rest of the environment, libcurl, posix_spawn, standard output and error.
// Everything below takes them from the values built here.
#pragma once

#include "base/context.hpp"
#include "phases/world.hpp"

namespace tarn::cli {

// The build's project folder, HOME (as the phases use it), the process environment read at
// each lookup, libcurl for HTTP, posix_spawn for children, standard output for lines and
// standard error for warnings.
Context process_context();

// The same with the build's hosts and `date` for the clock: what a phase runs in.
World process_world();

}  // namespace tarn::cli
