// A progress line on the terminal while long work runs.
//
// Only when standard error is a terminal: one line, overwritten in place ("\r" and clear to the
// end of the line) and cleared when the work ends. Scripts and tests, whose standard error is
// a pipe or a file, see nothing of it: not one byte is written then. Our own lines keep their
// place: while a progress line is shown, every write through out() and err() first clears it
// and draws it again after the write, on the same row as a line not yet ended (the label of a
// step whose result is still to come), so the screen reads as it would without it.
//
// The progress lines form a stack: an inner piece of work (a native build inside the prove
// suite) shows its own line and, when it ends, the outer line comes back.
#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Whether standard error is a terminal: where a person, not a script, reads it.
bool stderr_is_terminal();

class Progress {
  public:
    explicit Progress(std::string_view text);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Replaces the text of this line (shown when it is the innermost one).
    void update(std::string_view text);

  private:
    bool shown_ = false;  // false when standard error is not a terminal
    std::size_t level_ = 0;
};

// The line of a native build: the first one builds the crates too, which takes a while.
inline constexpr std::string_view native_first_build_progress_text =
    "building natively with cargo (first build of the dependencies: about a minute)…";
inline constexpr std::string_view native_build_progress_text = "building natively with cargo…";

namespace progress_detail {
// Called by out() and err() around each write while a progress line may be shown; `fd` is the
// descriptor written to.
bool active();
void before_write(int fd);
void after_write(int fd, std::string_view text);
}  // namespace progress_detail

}  // namespace tarn
