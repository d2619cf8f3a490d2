#include "base/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "base/fd_io.hpp"

namespace tarn {

namespace {

// The terminal is one per process, and so is what is drawn on it: this state is global on
// purpose. It exists only while a progress line does.
struct Screen {
    std::vector<std::string> lines;  // the stack; the last one is drawn
    bool out_is_terminal = false;    // standard output shares the terminal
    std::string pending;             // our text on the row the cursor is on, not yet ended
    bool drawn = false;
};

Screen& screen() {
    static Screen s;
    return s;
}

// A row cut into the pending text would scroll the screen; a longer one is left as it is.
constexpr std::size_t max_pending_len = 1024;

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Columns taken by UTF-8 text, one for every character: the texts are ours and narrow.
std::size_t columns(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `max` columns of the text, cut on a character boundary.
std::string_view first_columns(std::string_view text, std::size_t max) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (n++ == max) return text.substr(0, i);
    }
    return text;
}

constexpr std::string_view clear_row = "\r\x1b[K";

void draw() {
    Screen& s = screen();
    if (s.lines.empty()) return;
    // The last column stays free: writing into it would wrap the row on some terminals.
    const std::size_t width = terminal_width() - 1;
    // After a step's label the line is bracketed, so that it does not read as the result.
    const bool after_label = !s.pending.empty();
    const std::size_t taken = columns(s.pending) + (after_label ? 3 : 0);
    if (taken >= width) return;
    std::string row(clear_row);
    row += s.pending;
    if (after_label) row += s.pending.back() == ' ' ? "[" : " [";
    row += first_columns(s.lines.back(), width - taken);
    if (after_label) row += ']';
    write_stderr(row);
    s.drawn = true;
}

void erase() {
    Screen& s = screen();
    if (!s.drawn) return;
    std::string row(clear_row);
    row += s.pending;
    write_stderr(row);
    s.drawn = false;
}

void note_written(std::string_view text) {
    Screen& s = screen();
    if (auto line_end = text.rfind('\n'); line_end != std::string_view::npos) {
        s.pending.assign(text.substr(line_end + 1));
    } else {
        s.pending.append(text);
    }
    if (s.pending.size() > max_pending_len) s.pending.resize(max_pending_len);
}

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

Progress::Progress(std::string_view text) {
    if (!stderr_is_terminal()) return;
    Screen& s = screen();
    if (s.lines.empty()) {
        s.out_is_terminal = ::isatty(STDOUT_FILENO) != 0;
        s.pending.clear();
    }
    shown_ = true;
    level_ = s.lines.size();
    erase();
    s.lines.emplace_back(text);
    draw();
}

Progress::~Progress() {
    if (!shown_) return;
    Screen& s = screen();
    erase();
    s.lines.resize(level_);
    draw();
}

void Progress::update(std::string_view text) {
    if (!shown_) return;
    Screen& s = screen();
    s.lines[level_] = text;
    if (level_ + 1 != s.lines.size()) return;
    erase();
    draw();
}

namespace progress_detail {

bool active() { return !screen().lines.empty(); }

// Standard output redirected away from the terminal leaves the progress line alone.
bool on_terminal(int fd) { return fd == STDERR_FILENO || screen().out_is_terminal; }

void before_write(int fd) {
    if (on_terminal(fd)) erase();
}

void after_write(int fd, std::string_view text) {
    if (!on_terminal(fd)) return;
    note_written(text);
    draw();
}

}  // namespace progress_detail

}  // namespace tarn
