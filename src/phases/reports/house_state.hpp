// The house's state as an operator asks for it: GREEN or RED now, since when, when it was last
// the other colour, and the share of GREEN passes over a day, a week and a month.
//
// All of it comes from the tick history, read again on every run, so nothing is kept that could
// drift from the file. A month of passes is thousands of lines and every tick reads them, so
// they are read for their time and verdict alone: a line as the history writes it keeps both at
// its very end, and only a line of another shape is parsed whole. The chart's reader stays the
// judge of the lines it draws; a line that reads back there counts here too.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::reports {

namespace fs = std::filesystem;

using SysTime = std::chrono::system_clock::time_point;

// One pass as the state counts it.
struct PassMark {
    SysTime ended{};
    bool green = false;
};

// The share of GREEN passes over one window up to the moment of the page.
struct Uptime {
    std::string_view label{};  // "24 h", as the page writes it
    std::string_view key{};    // "24h", as status.json and the metrics write it
    std::chrono::hours window{};
    std::size_t passes = 0;
    std::size_t green = 0;

    std::optional<double> percent() const;
};

// The windows, in the order the page lists them.
constexpr std::array<Uptime, 3> uptime_windows = {{
    {.label = "24 h", .key = "24h", .window = std::chrono::hours(24)},
    {.label = "7 d", .key = "7d", .window = std::chrono::hours(24 * 7)},
    {.label = "30 d", .key = "30d", .window = std::chrono::hours(24 * 30)},
}};

struct HouseState {
    bool green = false;                   // the newest pass
    SysTime last_pass{};                  // when it ended
    SysTime since{};                      // the first pass of the newest run of its colour
    std::optional<SysTime> last_other{};  // the newest pass of the other colour
    std::optional<SysTime> last_green{};  // the newest GREEN pass
    std::array<Uptime, 3> uptime = uptime_windows;
};

// A history line's time and verdict; none when the line does not read back as a pass.
std::optional<PassMark> mark_from_line(std::string_view line);

// The history's bytes, when it is a regular file of at most 64 MiB: a FIFO in its place, with a
// writer at its other end, would keep the read waiting for ever.
std::optional<std::string> read_history_text(const fs::path& file);

// The passes of the history, newest first (in the order of its lines), back to where the state
// below is decided: the start of the newest run of one colour, and the longest window.
std::vector<PassMark> read_marks(const fs::path& file, SysTime now);

// The state from passes newest first; none without a pass.
std::optional<HouseState> house_state(std::span<const PassMark> newest_first, SysTime now);

// "99.2 %", or "no passes".
std::string percent_text(const Uptime& uptime);

}  // namespace tarn::reports
