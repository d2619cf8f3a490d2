#include "cli/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include "base/spawn.hpp"

namespace tarn::cli {

namespace {

// The process's last act. A stop ends the run where it stands rather than unwinding to main:
// reaching every phase, wait and transfer that may be running would take a check in each of
// them, and nothing needs tearing down on the way. Files are replaced by rename, so a report
// is either the old one or the new one; a temporary file may stay behind, as after a kill.
// What would outlive us is the children, and they are ended here first. Only async-signal-safe
// calls: stop_running_children, then _exit (exit would run handlers this signal may have
// interrupted).
extern "C" void on_stop_signal(int signal) {
    stop_running_children();
    ::_exit(128 + signal);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // A second stop signal waits: the first one's handler ends the process anyway.
    sigemptyset(&action.sa_mask);
    for (int signal : stop_signals) sigaddset(&action.sa_mask, signal);
    for (int signal : stop_signals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace tarn::cli
