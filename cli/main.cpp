#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "cli/dispatch.hpp"
#include "cli/program_commands.hpp"
#include "cli/stop_signals.hpp"

int main(int argc, char** argv) {
    // A reader that goes away (`gototarn run prog.tn | head -1`) must not end the run: writes to
    // the closed pipe fail and are ignored like any output error, and the later steps and the
    // exit status stand. Child processes get the default action back (base/spawn).
    std::signal(SIGPIPE, SIG_IGN);
    // Nor a file-size limit (`ulimit -f`): a write past it fails with "File too large" and costs
    // what any failed write costs (a report's warning line, a tile command's error), where the
    // signal would end the run before its verdict. Child processes get the default back too.
    std::signal(SIGXFSZ, SIG_IGN);
    // `version` is answered before the argument list is built, and ends without the runtime's
    // exit handlers: its output is already written (nothing is buffered) and there is nothing
    // to tear down. Each of those steps touches code pages that a start would otherwise fault in.
    if (argc >= 2 && tarn::cli::is_version_word(argv[1])) {
        std::_Exit(tarn::cli::version_command({}));
    }
    // Ctrl-C or a SIGTERM ends the children this run started along with it.
    tarn::cli::install_stop_handlers();
    // Nothing is meant to throw, but running out of memory can: it ends the run with one line
    // and status 1, never with an abort. The message is written without allocating.
    try {
        std::vector<std::string> args(argv, argv + argc);
        return tarn::cli::dispatch(args);
    } catch (const std::bad_alloc&) {
        tarn::err("gototarn: out of memory\n");
    } catch (const std::exception& e) {
        tarn::err("gototarn: ");
        tarn::err(e.what());
        tarn::err("\n");
    } catch (...) {
        tarn::err("gototarn: unexpected failure\n");
    }
    return 1;
}
