#include "phases/bus_lines.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tarn {

using namespace bus_detail;

std::optional<std::optional<std::string>> read_bus_line_after(const fs::path& path,
                                                              std::string_view prefix) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    // Of each line, its first bytes are matched against the prefix; a line that fails is read
    // past to its line feed, and only the first line that matches is kept.
    enum class Part { matching, skipping, keeping, found } part = Part::matching;
    std::size_t matched = 0;
    std::string line;
    Utf8Checker checker;
    bool read = read_pieces_while(*file, [&](std::string_view piece) {
        checker.add(piece);
        while (!piece.empty() && part != Part::found) {
            if (part == Part::skipping) {
                std::size_t end = piece.find('\n');
                if (end == std::string_view::npos) return true;
                piece.remove_prefix(end + 1);
                part = Part::matching;
                matched = 0;
            } else if (part == Part::matching) {
                const char c = piece.front();
                piece.remove_prefix(1);
                if (c == '\n') {
                    matched = 0;
                } else if (matched < prefix.size() && c == prefix[matched]) {
                    if (++matched == prefix.size()) part = Part::keeping;
                } else {
                    part = Part::skipping;
                }
            } else {
                std::size_t end = piece.find('\n');
                line += piece.substr(0, end);
                if (line.size() > max_bus_text_len) return false;
                if (end == std::string_view::npos) return true;
                piece.remove_prefix(end + 1);
                part = Part::found;
            }
        }
        return true;
    });
    if (!read || !checker.finish()) return std::nullopt;
    // A last line without a line feed is a line too.
    if (part == Part::found || part == Part::keeping) {
        if (line.ends_with('\r')) line.pop_back();
        return std::optional<std::string>(std::move(line));
    }
    return std::optional<std::string>();
}

namespace {

// Cuts pieces of a file into lines as `split_lines` cuts a text, keeping only the line being
// read, and hands each line to `take`. A line longer than the bus text bound is refused.
class LineCutter {
  public:
    explicit LineCutter(const std::function<void(std::string_view)>& take) : take_(take) {}

    // False once a line is too long.
    bool add(std::string_view piece) {
        while (!piece.empty()) {
            std::size_t end = piece.find('\n');
            partial_ += piece.substr(0, end);
            if (partial_.size() > max_bus_text_len) return false;
            if (end == std::string_view::npos) return true;
            hand_over();
            piece.remove_prefix(end + 1);
        }
        return true;
    }

    // A last line without a line feed is a line too.
    void finish() {
        if (!partial_.empty()) hand_over();
    }

  private:
    void hand_over() {
        std::string_view line = partial_;
        if (line.ends_with('\r')) line.remove_suffix(1);
        take_(line);
        partial_.clear();
    }

    const std::function<void(std::string_view)>& take_;
    std::string partial_;
};

// A bus file's lines; as UTF-8 text, the whole file must be text or the lines count for nothing.
bool read_lines(const fs::path& path, LineBytes bytes,
                const std::function<void(std::string_view)>& take) {
    auto file = open_bus_file(path);
    if (!file || file->size > max_bus_text_len) return false;
    const bool text = bytes == LineBytes::utf8_text;
    LineCutter cutter(take);
    Utf8Checker checker;
    bool read = read_every_piece(
        *file,
        [&](std::string_view piece) {
            if (text) checker.add(piece);
            (void)cutter.add(piece);  // no line outgrows the bounded read
        },
        max_bus_text_len);
    if (!read || (text && !checker.finish())) return false;
    cutter.finish();
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> read_bus_head(const fs::path& path, std::size_t max_lines) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    std::vector<std::string> lines;
    const std::function<void(std::string_view)> keep = [&](std::string_view line) {
        if (lines.size() < max_lines) lines.emplace_back(line);
    };
    LineCutter cutter(keep);
    Utf8Checker checker;
    // The whole file is checked, but lines are cut only until enough are kept.
    bool read = read_pieces_while(*file, [&](std::string_view piece) {
        checker.add(piece);
        return lines.size() == max_lines || cutter.add(piece);
    });
    if (!read || !checker.finish()) return std::nullopt;
    cutter.finish();
    return lines;
}

bool read_bus_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    return read_lines(path, LineBytes::utf8_text, take);
}

bool read_bus_byte_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    return read_lines(path, LineBytes::any, take);
}

std::expected<void, std::string> put_lines_except(const fs::path& path, LineBytes bytes,
                                                  const std::function<bool(std::string_view)>& drop,
                                                  std::string_view tail, const PutBytes& put) {
    constexpr std::size_t piece_len = 64 * 1024;
    std::string pending;
    std::expected<void, std::string> written;
    auto flush = [&] {
        if (written) written = put(pending);
        pending.clear();
    };
    // Each kept line goes back as it was read (its CRLF ending's carriage return dropped) and
    // ends with a line feed, a last line without one included.
    const std::function<void(std::string_view)> keep = [&](std::string_view line) {
        if (drop(line)) return;
        pending += line;
        pending += '\n';
        if (pending.size() >= piece_len) flush();
    };
    if (!read_lines(path, bytes, keep))
        return std::unexpected(fmt::format("read {}: failed", path.string()));
    pending += tail;
    flush();
    return written;
}

}  // namespace tarn
