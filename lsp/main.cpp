// tarn-lsp: the language server for Tarn program files, on standard input and output, or with
// --check FILE... the same diagnostics as lines for scripts and CI.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "lsp/check.hpp"
#include "lsp/server.hpp"

namespace {

constexpr std::string_view usage =
    "usage: tarn-lsp [--stdio]           — the language server on standard input and output\n"
    "       tarn-lsp --check FILE...     — FILE:LINE:COL: error|warning: message lines\n";

// Writes all of `bytes`; false once standard output is gone.
bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int serve() {
    bool output_open = true;
    tarn::lsp::Server server([&](std::string_view message) {
        if (output_open) output_open = write_all(message);
    });
    std::vector<char> buffer(64 * 1024);
    while (!server.exited() && output_open) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // The editor went away without exit: as an exit without shutdown.
        if (n <= 0) return 1;
        server.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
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
