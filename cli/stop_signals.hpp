// What a stop signal (Ctrl-C, or a service manager's SIGTERM) does to a run: it ends the
// children the run started, then the process, with status 128 + the signal number.
#pragma once

namespace tarn::cli {

// Installs the handler for each of the stop signals, except one this process was started with
// ignored (a job started in the background by a shell without job control stays deaf to the
// terminal's Ctrl-C, as its starter meant).
void install_stop_handlers();

}  // namespace tarn::cli
