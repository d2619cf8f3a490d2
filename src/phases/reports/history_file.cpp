#include "phases/reports/history_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "phases/reports/report_lock.hpp"

namespace tarn::reports {

namespace {

// The page reads the newest passes of the history into memory; lines far longer than a tick
// writes (a file filled by hand, say) are not worth more memory than this.
constexpr std::size_t history_read_limit = std::size_t{64} << 20;

// The history is read backwards through a buffer of this size.
constexpr std::size_t history_piece_len = std::size_t{64} << 10;

// The history as every report file is opened: without waiting in the open (a FIFO in its place
// would wait for a reader for ever, after the verdict), and only when it is a regular file.
std::expected<RegularFile, std::string> open_history(const fs::path& file) {
    auto opened = open_regular(file.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666);
    if (opened) return std::move(*opened);
    const OpenFailure failure = opened.error();
    struct stat st {};
    if (failure.step == OpenFailure::Step::stat)
        return std::unexpected(fmt::format("stat {}: {}", file.string(), errno_text(failure.err)));
    if (failure.step == OpenFailure::Step::not_regular ||
        (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return std::unexpected(fmt::format("open {}: not a regular file", file.string()));
    return std::unexpected(fmt::format("open {}: {}", file.string(), errno_text(failure.err)));
}

// Whether the file's last byte ends a line (an empty file counts as ended).
std::expected<bool, std::string> ends_its_last_line(int fd, std::uint64_t size,
                                                    const fs::path& file) {
    if (size == 0) return true;
    char last = 0;
    auto n = read_up_to_at(fd, &last, 1, size - 1);
    if (!n) return std::unexpected(fmt::format("read {}: {}", file.string(), n.error()));
    return *n == 0 || last == '\n';
}

// One write of the whole line to a file opened for appending. The kernel moves to the end and
// writes under the file's lock, so two ticks appending at once each add their line whole, one
// after the other; split over several writes, another tick's line could land in between. A
// last line left without its line feed (a torn append, a hand edit) is ended first, so that
// this record is not glued to it and lost with it. A short write (a full disk, a file-size
// limit) is undone, so that it leaves no torn line of its own. Called under the history lock,
// so the length found first is still the file's when the write lands.
std::expected<void, std::string> append_line(const fs::path& file, std::string_view line) {
    auto opened = open_history(file);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd fd = std::move(opened->fd);
    const std::uint64_t size = opened->size;
    auto ended = ends_its_last_line(fd.get(), size, file);
    if (!ended) return std::unexpected(ended.error());
    std::string whole = *ended ? "" : "\n";
    whole += line;
    auto n = write_once(fd.get(), whole);
    if (!n) return std::unexpected(fmt::format("write {}: {}", file.string(), n.error()));
    if (*n != whole.size()) {
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
            return std::unexpected(fmt::format("write {}: short write, not undone: {}",
                                               file.string(), errno_text(errno)));
        }
        return std::unexpected(fmt::format(
            "write {}: short write (a full disk or a file-size limit), undone", file.string()));
    }
    if (fd.close() != 0)
        return std::unexpected(fmt::format("close {}: {}", file.string(), errno_text(errno)));
    return {};
}

// The newest `keep` lines of a text of whole lines.
std::string_view newest_lines(std::string_view text, std::size_t keep) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    std::size_t kept = 0;
    std::size_t pos = end;
    while (pos > 0) {
        const std::size_t nl = text.rfind('\n', pos - 1);
        if (nl == std::string_view::npos) return text;
        if (++kept == keep) return text.substr(nl + 1);
        pos = nl;
    }
    return text;
}

std::expected<void, std::string> write_named_streamed(const fs::path& file,
                                                      const ProduceBytes& produce) {
    auto written = write_file_streamed(file, produce);
    if (!written)
        return std::unexpected(fmt::format("write {}: {}", file.string(), written.error()));
    return {};
}

// All `len` bytes from `offset`, or fail: the history is read under its lock, so a short read
// means someone outside the reports cut the file.
std::expected<void, std::string> read_exactly(int fd, char* buf, std::size_t len,
                                              std::uint64_t offset, const fs::path& file) {
    auto n = read_up_to_at(fd, buf, len, offset);
    if (!n) return std::unexpected(fmt::format("read {}: {}", file.string(), n.error()));
    if (*n < len)
        return std::unexpected(fmt::format("read {}: the file shrank while read", file.string()));
    return {};
}

// Where the newest lines of the history begin. A last line without its line feed counts as a
// line.
struct HistoryTail {
    std::uint64_t size = 0;                  // the file's length when it was read
    std::uint64_t chart_from = 0;            // the newest `chart` lines
    std::optional<std::uint64_t> keep_from;  // the newest `cap` lines, when older ones precede them
};

// Found by reading backwards from the end through one small buffer and stopping as soon as both
// are known: a full history costs one pass over its bytes and holds none of them.
std::expected<HistoryTail, std::string> find_tail(const RegularFile& opened, const fs::path& file,
                                                  std::size_t chart,
                                                  std::optional<std::size_t> cap) {
    const int fd = opened.fd.get();
    HistoryTail tail;
    tail.size = opened.size;
    if (chart == 0) tail.chart_from = tail.size;
    const std::size_t wanted = std::max(chart, cap.value_or(0));
    std::size_t found = 0;
    std::vector<char> piece(history_piece_len);
    bool at_end = true;
    for (std::uint64_t hi = tail.size; hi > 0 && found < wanted;) {
        const std::uint64_t lo = hi > piece.size() ? hi - piece.size() : 0;
        std::size_t len = static_cast<std::size_t>(hi - lo);
        if (auto read = read_exactly(fd, piece.data(), len, lo, file); !read)
            return std::unexpected(read.error());
        if (std::exchange(at_end, false) && piece[len - 1] == '\n') --len;  // the last line's own
        while (found < wanted) {
            const void* nl = ::memrchr(piece.data(), '\n', len);
            if (nl == nullptr) break;
            len = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
            const std::uint64_t line_start = lo + len + 1;
            ++found;
            if (found == chart) tail.chart_from = line_start;
            if (found == cap) tail.keep_from = line_start;  // never, without a cap
        }
        hi = lo;
    }
    if (tail.keep_from) tail.chart_from = std::max(tail.chart_from, *tail.keep_from);
    return tail;
}

// The bytes from `from` to the end as the tail saw it; at most the read limit, taken from the
// end (a first line cut there does not read back as a pass).
std::expected<std::string, std::string> read_from(int fd, const fs::path& file,
                                                  const HistoryTail& tail) {
    const std::uint64_t from = std::max(
        tail.chart_from, tail.size > history_read_limit ? tail.size - history_read_limit : 0);
    std::string text(static_cast<std::size_t>(tail.size - from), '\0');
    if (auto read = read_exactly(fd, text.data(), text.size(), from, file); !read)
        return std::unexpected(read.error());
    return text;
}

// Replaces the history with its newest lines, copied from the old file piece by piece.
std::expected<void, std::string> keep_newest(int fd, const fs::path& file,
                                             const HistoryTail& tail) {
    std::vector<char> piece(history_piece_len);
    return write_named_streamed(file, [&](const PutBytes& put) -> std::expected<void, std::string> {
        for (std::uint64_t at = *tail.keep_from; at < tail.size;) {
            const auto len =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), tail.size - at));
            if (auto read = read_exactly(fd, piece.data(), len, at, file); !read) return read;
            if (auto put_ok = put(std::string_view(piece.data(), len)); !put_ok) return put_ok;
            at += len;
        }
        return {};
    });
}

// The newest `chart` passes' lines of the history, trimmed first to its `cap` when it holds
// more: read once, under the lock, so the page need not read the file again.
std::expected<std::string, std::string> read_tail(const fs::path& file, std::size_t chart,
                                                  std::optional<std::size_t> cap) {
    auto opened = open_regular(file.c_str(), O_RDONLY);
    if (!opened) {
        const OpenFailure failure = opened.error();
        if (failure.step == OpenFailure::Step::not_regular)
            return std::unexpected(fmt::format("read {}: not a regular file", file.string()));
        return std::unexpected(
            fmt::format("{} {}: {}", failure.step == OpenFailure::Step::open ? "open" : "stat",
                        file.string(), errno_text(failure.err)));
    }
    auto tail = find_tail(*opened, file, chart, cap);
    if (!tail) return std::unexpected(tail.error());
    const int fd = opened->fd.get();
    if (tail->keep_from) {
        if (auto kept = keep_newest(fd, file, *tail); !kept) return std::unexpected(kept.error());
    }
    return read_from(fd, file, *tail);
}

}  // namespace

std::expected<std::string, std::string> append_and_trim(const fs::path& file, std::string_view line,
                                                        std::size_t cap, std::size_t chart) {
    const ReportFolderLock lock(file.parent_path());
    if (auto appended = append_line(file, line); !appended)
        return std::unexpected(appended.error());
    return read_tail(file, chart, cap);
}

std::vector<HistoryPass> history_from_text(std::string_view text, std::size_t max) {
    std::vector<HistoryPass> passes;
    for (std::string_view line : split_lines(newest_lines(text, max))) {
        // a line torn by a full disk, or written by hand, is left out
        if (auto pass = pass_from_line(line)) passes.push_back(*pass);
    }
    return passes;
}

std::expected<void, std::string> append_history(const fs::path& file, std::string_view line,
                                                std::size_t cap) {
    auto kept = append_and_trim(file, line, cap, 0);
    if (!kept) return std::unexpected(kept.error());
    return {};
}

std::vector<HistoryPass> read_history(const fs::path& file, std::size_t max) {
    auto text = read_tail(file, max, std::nullopt);
    return text ? history_from_text(*text, max) : std::vector<HistoryPass>{};
}

}  // namespace tarn::reports
