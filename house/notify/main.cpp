// gototarn-notify: run after every tick by the tick's systemd service (ExecStopPost=), it runs
// the user's hook ~/.config/gototarn/on-change when the verdict changed from the pass before.
// See notify.hpp for the rules and gototarn(1) for the hook's arguments.
//
// A program of its own rather than a script: it reads the history with the reports' own reader
// and starts the hook with the project's spawn wrapper, so the history's format and the rules
// for child processes live in one place each. It ends with status 0 whatever the hook does; 2
// for an argument it does not take.
#include <csignal>
#include <string>

#include "base/console.hpp"
#include "cli/process_context.hpp"
#include "cli/stop_signals.hpp"
#include "phases/reports/notify.hpp"

int main(int argc, char**) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1) {
        tarn::err("usage: gototarn-notify (run by gototarn-tick.service after each pass)\n");
        return 2;
    }
    // systemd stopping the unit stops a hook still running, too.
    tarn::cli::install_stop_handlers();
    namespace reports = tarn::reports;
    const tarn::Context ctx = tarn::cli::process_context();
    const std::filesystem::path report = ctx.project_root / "out" / "report";
    const reports::NotifySetup setup{
        .history = report / "ticks.jsonl",
        .noted = report / "on-change.noted",
        .page = report / "index.html",
        .hook = reports::hook_path(ctx.env_text("XDG_CONFIG_HOME"), ctx.home),
        .run = ctx.run,
        .log = ctx.warn,
    };
    if (reports::notify_on_change(setup) == reports::NotifyOutcome::ran) {
        tarn::errf("gototarn-notify: {} ran\n", setup.hook.string());
    }
    return 0;
}
