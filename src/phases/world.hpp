// Everything a phase sees of the world outside its own files.
//
// A pulse reads folders, host names, the clock, the network, child processes and environment
// switches, and it reads them all from one World value passed in: the command line builds it
// once from the process and the build settings, and a test builds one over scratch folders,
// with a fixed clock, hosts on a local server and switches of its own. So no phase reads HOME,
// starts `date` or opens a connection behind its caller's back.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/console.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/spawn.hpp"
#include "phases/clock.hpp"

namespace tarn {

namespace fs = std::filesystem;

// host[:port] of each host role (the feed's sources, the house doors, the carver link).
class HostSettings {
  public:
    // The build settings.
    static HostSettings built_in();
    // Every role on one host[:port] (tests point them all at a local server).
    static HostSettings all_on(std::string_view host);

    const std::string& of(HostRole role) const { return hosts_[index(role)]; }
    void set(HostRole role, std::string host) { hosts_[index(role)] = std::move(host); }

  private:
    static std::size_t index(HostRole role) { return static_cast<std::size_t>(role); }
    std::array<std::string, static_cast<std::size_t>(HostRole::carver) + 1> hosts_;
};

// The HTTP client of the phases: the batch fetcher that hands each answer over as it comes.
struct HttpClient {
    HttpFetch fetch_all;  // many requests at once, each with its own time limit, none kept
};

// The client that fetches with libcurl under these settings (shared by every request).
HttpClient http_client(HttpOptions options);

// How long a sibling agent's script may run before it is stopped (SIGTERM, then SIGKILL after
// the grace) and the phase goes on without it: the watcher only hands one URL over, the mail
// pull may fetch a whole inbox. A script that never ends must not stall every later pass.
constexpr std::chrono::milliseconds watcher_time_limit{60'000};
constexpr std::chrono::milliseconds mail_pull_time_limit{120'000};

struct ChildLimits {
    std::chrono::milliseconds watcher = watcher_time_limit;
    std::chrono::milliseconds mail_pull = mail_pull_time_limit;
};

struct World {
    fs::path project_root;
    // HOME when it is set and valid UTF-8, else ".": the base of the bus and mirror folders.
    // The one home of a command: what a pulse writes and what its command prints back come from
    // the same folder.
    std::string home;
    HostSettings hosts;
    Clock clock;
    HttpClient http;
    ProcessRunner run;
    // The time limits of the sibling scripts (tests shorten them).
    ChildLimits limits;
    EnvLookup env;
    // Where progress lines of the library go (the pack line of a phase that packs tiles).
    OutputSink out;
    // Where warning lines go (a report file a phase could not write): standard error for a
    // command. Left empty, they are dropped.
    OutputSink warn;

    // <home>/fleet/bus/mara
    fs::path bus_dir() const;
    // <home>/mara/gototarn_sell/lang
    fs::path mirror_dir() const;
    // <project_root>/out/tile_cache: the pack cache every phase packs through and counts.
    fs::path tile_cache_dir() const;
    // An environment switch when it is set and valid UTF-8, read now (a switch counts as read
    // at the moment its step runs, not when the world was built).
    std::optional<std::string> env_text(std::string_view name) const;

    std::string iso_ts() const { return clock.iso_ts(); }
    std::string chrono_like_ts() const { return clock.chrono_like_ts(); }
};

// The world of this process: the build settings, HOME and the rest of the environment, `date`
// for the clock, libcurl for HTTP and posix_spawn for children.
World process_world();

}  // namespace tarn
