// Everything a phase sees of the world outside its own files.
//
// A pulse reads folders, host names, the clock, the network, child processes and environment
// switches, and it reads them all from one World value passed in: the Context that the language
// half takes too (base/context.hpp), with the hosts, the clock and the children's time limits.
// The command line builds it once from the process and the build settings, and a test builds
// one over scratch folders, with a fixed clock, hosts on a local server and switches of its
// own. So no phase reads HOME, starts `date` or opens a connection behind its caller's back.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "base/context.hpp"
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

// How long a sibling agent's script may run before it is stopped (SIGTERM, then SIGKILL after
// the grace) and the phase goes on without it: the watcher only hands one URL over, the mail
// pull may fetch a whole inbox. A script that never ends must not stall every later pass.
constexpr std::chrono::milliseconds watcher_time_limit{60'000};
constexpr std::chrono::milliseconds mail_pull_time_limit{120'000};

struct ChildLimits {
    std::chrono::milliseconds watcher = watcher_time_limit;
    std::chrono::milliseconds mail_pull = mail_pull_time_limit;
};

struct World : Context {
    HostSettings hosts;
    Clock clock;
    // The time limits of the sibling scripts (tests shorten them).
    ChildLimits limits;

    // <home>/fleet/bus/mara
    fs::path bus_dir() const;
    // <home>/mara/gototarn_sell/lang
    fs::path mirror_dir() const;

    std::string iso_ts() const { return clock.iso_ts(); }
    std::string chrono_like_ts() const { return clock.chrono_like_ts(); }
};

}  // namespace tarn
