// Everything the library sees of the process it runs in.
//
// The interpreter, the gates, the tile operations, the compile driver and the phases read
// folders, the network, child processes and environment switches, and they read them all from
// one Context passed in: a program's top (the command line, the language server) builds it once
// from the process and the build settings, and a test builds one over scratch folders, with a
// fake getter or a runner of its own. So nothing below the tops calls for the built-in project
// folder, reads HOME or TARN_GZIP, or opens a connection behind its caller's back. The phases'
// World extends it with what only they need (hosts, the clock, time limits).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/spawn.hpp"

namespace tarn {

namespace fs = std::filesystem;

// The HTTP client: the getter of probes and gates, and the batch fetcher of the phases.
struct HttpClient {
    HttpGet get;          // one GET, the whole answer or a message
    HttpFetch fetch_all;  // many requests at once, each with its own time limit, none kept
};

// The client that fetches with libcurl under these settings (shared by every request).
HttpClient http_client(HttpOptions options);

struct Context {
    // The project folder: examples/, out/, releases/; relative step paths resolve under it.
    fs::path project_root;
    // HOME when it is set and valid UTF-8, else ".": the base of the bus and mirror folders.
    // The one home of a command: what a pulse writes and what its command prints back come from
    // the same folder.
    std::string home;
    HttpClient http;
    ProcessRunner run;
    EnvLookup env;
    // Where progress lines of the library go (a program's prints, the pack line).
    OutputSink out;
    // Where warning lines go (a report file a phase could not write): standard error for a
    // command. Left empty, they are dropped.
    OutputSink warn;

    // <project_root>/out/tile_cache: the pack cache every pack goes through and counts.
    fs::path tile_cache_dir() const;
    // <project_root>/out: the generated cargo projects, one folder per program.
    fs::path compile_out_dir() const;
    // An environment switch when it is set and valid UTF-8, read now (a switch counts as read
    // at the moment its step runs, not when the context was built).
    std::optional<std::string> env_text(std::string_view name) const;
};

}  // namespace tarn
