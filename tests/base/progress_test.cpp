#include "base/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

// What a terminal shows after the bytes: rows of cells (one UTF-8 character a cell), and the
// widest any row ever was. Knows the few controls the progress line uses.
struct Screen {
    std::vector<std::vector<std::string>> rows{{}};
    std::size_t col = 0;
    std::size_t widest = 0;

    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            auto& row = rows.back();
            if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                rows.emplace_back();
                col = 0;
            } else if (bytes.substr(i, 3) == "\x1b[K") {
                row.resize(std::min(row.size(), col));
                i += 2;
            } else {
                std::size_t len = 1;
                while (i + len < bytes.size() && (bytes[i + len] & 0xC0) == 0x80) ++len;
                if (row.size() <= col) row.resize(col + 1);
                row[col++] = std::string(bytes.substr(i, len));
                widest = std::max(widest, row.size());
                i += len - 1;
            }
        }
    }

    std::string text() const {
        std::string all;
        for (const auto& row : rows) {
            for (const auto& cell : row) all += cell;
            all += '\n';
        }
        return all;
    }
};

struct OnTerminal {
    std::string bytes;  // everything the terminal received
    Screen screen;
};

// Runs `work` in a child whose standard input, output and error are a new terminal of the
// given width, and returns what that terminal received.
OnTerminal run_on_terminal(unsigned short width, const std::function<void()>& work) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = width;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    OnTerminal seen;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return seen;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            seen.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: the child's side is closed
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    seen.screen.feed(seen.bytes);
    return seen;
}

// A step's label printed before its long work, as the prove suite does.
void suite_with_a_native_build() {
    Progress progress("prove · 0/2 examples…");
    out("prove · hello · ");
    {
        Progress building(native_build_progress_text);
        out("");
    }
    out("OK\n");
    progress.update("prove · 1/2 examples…");
    out("prove · bye · ");
    err("a warning\n");
    out("OK\n");
}

TEST(Progress, OnATerminalTheLinesReadAsWithoutIt) {
    struct Row {
        const char* name;
        std::function<void()> work;
        std::string screen;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {"labels keep their place, an inner line gives way to the outer one",
         suite_with_a_native_build,
         "prove · hello · OK\nprove · bye · a warning\nOK\n\n",
         {"prove · 0/2 examples…", "prove · hello · [building natively with cargo",
          "prove · bye · [prove · 1/2 examples…]"}},
        {"standard output elsewhere: the progress line stands alone",
         [] {
             int file = ::open("/dev/null", O_WRONLY);
             ::dup2(file, STDOUT_FILENO);
             suite_with_a_native_build();
         },
         "a warning\n\n",
         {"\r\x1b[Kprove · 0/2 examples…", "\r\x1b[Kbuilding natively with cargo"}},
        {"a line cleared at the end leaves nothing behind",
         [] {
             Progress progress("tick · one river pass…");
             Progress inner("tick · feed…");
         },
         "\n",
         {"tick · feed…"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnTerminal seen = run_on_terminal(80, row.work);
        EXPECT_EQ(seen.screen.text(), row.screen);
        for (const auto& text : row.shown) {
            EXPECT_NE(seen.bytes.find(text), std::string::npos) << text;
        }
    }
}

// A line wider than the terminal would wrap and scroll the screen, and a redraw would then
// land on the wrong row: the text is cut to the width, the last column left free.
TEST(Progress, ALongLineIsCutToTheTerminalWidth) {
    OnTerminal seen = run_on_terminal(24, [] {
        Progress progress(native_build_progress_text);
        out("a step · ");
        progress.update("prove · 12/51 examples…");
    });
    EXPECT_LE(seen.screen.widest, 23u);
    EXPECT_NE(seen.bytes.find("\r\x1b[Kbuilding natively"), std::string::npos);
    EXPECT_NE(seen.bytes.find("a step · [prove · 12/]"), std::string::npos);
    EXPECT_EQ(seen.screen.text(), "a step · \n");
}

// Scripts and tests read standard error from a pipe or a file: not one byte is added there,
// and standard output carries exactly what was written.
TEST(Progress, WithoutATerminalNothingIsAdded) {
    test::TempDir dir;
    const fs::path out_file = dir / "out";
    const fs::path err_file = dir / "err";
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    EXPECT_FALSE(stderr_is_terminal());
    {
        Progress progress("prove · 0/51 examples…");
        out("prove · hello · ");
        Progress building(native_build_progress_text);
        building.update("still building…");
        err("a warning\n");
        out("OK\n");
    }
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    for (int fd : {saved_out, saved_err, out_fd, err_fd}) ::close(fd);
    EXPECT_EQ(test::read(out_file), "prove · hello · OK\n");
    EXPECT_EQ(test::read(err_file), "a warning\n");
}

}  // namespace
}  // namespace tarn
