// tarn-lsp: the language server for Tarn program files, on standard input and output, or with
// --check FILE... the same diagnostics as lines for scripts and CI.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/fd_io.hpp"
#include "lsp/check.hpp"
#include "lsp/server.hpp"

namespace {

constexpr std::string_view usage =
    "usage: tarn-lsp [--stdio]           — the language server on standard input and output\n"
    "       tarn-lsp --check FILE...     — FILE:LINE:COL: error|warning: message lines\n";

int serve() {
    bool output_open = true;
    tarn::lsp::Server server([&](std::string_view message) {
        if (output_open) output_open = tarn::write_all(STDOUT_FILENO, message).has_value();
    });
    // Each read is handed over as it comes: an editor waits for the answer to what it sent.
    std::vector<char> buffer(64 * 1024);
    auto read = tarn::read_pieces(STDIN_FILENO, buffer, [&](std::string_view piece) {
        server.receive(piece);
        return !server.exited() && output_open;
    });
    // The editor went away without exit (the end of the input, or a failed read): as an exit
    // without shutdown.
    if (!read || *read) return 1;
    return server.exited() ? server.exit_status() : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // An editor that closes its end must not kill the server mid-write; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || (args.size() == 1 && args[0] == "--stdio")) return serve();
        if (args.size() >= 2 && args[0] == "--check") {
            return tarn::lsp::check_files({args.begin() + 1, args.end()}, tarn::console_out());
        }
    } catch (const std::bad_alloc&) {
        tarn::err("tarn-lsp: out of memory\n");
        return 1;
    }
    tarn::err(usage);
    return 2;
}
