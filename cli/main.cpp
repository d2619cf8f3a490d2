#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
    // A reader that goes away (`gototarn run prog.tn | head -1`) must not end the run: writes to
    // the closed pipe fail and are ignored like any output error, and the later steps and the
    // exit status stand. Child processes get the default action back (base/spawn).
    std::signal(SIGPIPE, SIG_IGN);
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
