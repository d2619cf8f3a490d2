// Word of a change: after a tick, the user's hook runs when the verdict differs from the pass
// before.
//
// The two newest lines of the tick history decide, read on the terms of the run records: both
// must read back whole, or nothing runs (a missing, short, torn or foreign history says nothing
// about a change). A pass is told of once: its time and verdict are noted beside the history
// after the hook ran, and a pass already noted runs nothing, so a tick whose line never reached
// the history cannot repeat the word of the one before.
//
// The hook is the user's program, run from an argument vector: the new verdict, the old one and
// the page's path; on its standard input one line per failed step of the new pass, "step:
// reason". Its output goes where ours goes (the journal, under systemd). It is stopped when its
// time is up (SIGTERM to its process group, SIGKILL after the grace), and whatever it does is
// logged, never passed on: the notifier's status does not depend on the hook.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/spawn.hpp"

namespace tarn::reports {

namespace fs = std::filesystem;

// A hook that has not ended after this long has hung; the tick's next pass must not wait on it.
constexpr std::chrono::milliseconds hook_time_limit{30'000};

// The newest pass against the one before it.
struct VerdictChange {
    bool green = false;          // the newest pass
    bool was_green = false;      // the pass before
    std::string stamp{};         // the newest pass's time and verdict, as noted once told
    std::string failed_steps{};  // "step: reason\n" per failed step of the newest pass
};

// The newest two passes of a history's text; none unless both lines read back whole.
std::optional<VerdictChange> last_two_passes(std::string_view history);

struct NotifySetup {
    fs::path history{};  // <project>/out/report/ticks.jsonl
    fs::path noted{};    // where the last pass told of is noted
    fs::path page{};     // the status page, the hook's third argument
    fs::path hook{};     // ~/.config/gototarn/on-change
    std::chrono::milliseconds time_limit = hook_time_limit;
    ProcessRunner run{};
    OutputSink log{};  // one line per thing worth a look in the journal
};

enum class NotifyOutcome {
    no_history,  // fewer than two passes read back
    no_change,   // the verdict stayed, or this pass was told of already
    no_hook,     // a change, but no executable hook
    ran,         // the hook ran and ended with status 0
    hook_failed  // it could not start, failed, or was stopped
};

NotifyOutcome notify_on_change(const NotifySetup& setup);

// <config>/gototarn/on-change, where <config> is XDG_CONFIG_HOME when it is an absolute path,
// else <home>/.config.
fs::path hook_path(const std::optional<std::string>& xdg_config_home, std::string_view home);

}  // namespace tarn::reports
