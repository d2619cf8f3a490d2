#include "phases/bus.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace tarn {

namespace {

using nlohmann::json;

// Bus files are small and flat; a file nested deeper than this is not one of ours, and a
// bound keeps printing it from exhausting the stack.
constexpr int max_json_depth = 128;

std::string trimmed(std::string_view text) { return std::string(trim_space(text)); }

constexpr std::string_view phase_prefix = "phase=";

// Reads a piece at a time: bus files may be large, and the head reader keeps only what it needs.
constexpr std::size_t bus_piece_len = 64 * 1024;

// Opens the path for reading only when it is a regular file. The open itself never waits (a
// FIFO opened without blocking returns at once) and the type is checked on the opened file, so
// a FIFO, a device or a folder put in a bus file's place is never read.
UniqueFd open_regular(const fs::path& path) {
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd{};
    return fd;
}

// Hands the file to `take` a piece at a time, in order; false on a read error.
bool read_pieces(int fd, const std::function<void(std::string_view)>& take) {
    std::string buffer(bus_piece_len, '\0');
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace

std::optional<std::string> read_bus_bytes(const fs::path& path) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    if (!read_pieces(file.get(), [&](std::string_view piece) { bytes += piece; })) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_bus_text(const fs::path& path) {
    auto text = read_bus_bytes(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> read_bus_head(const fs::path& path, std::size_t max_lines) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    std::vector<std::string> lines;
    std::string partial;  // the line being read, until its line feed
    Utf8Checker checker;
    bool read = read_pieces(file.get(), [&](std::string_view piece) {
        checker.add(piece);
        while (lines.size() < max_lines && !piece.empty()) {
            std::size_t end = piece.find('\n');
            partial += piece.substr(0, end);
            if (end == std::string_view::npos) return;
            if (partial.ends_with('\r')) partial.pop_back();
            lines.push_back(std::move(partial));
            partial.clear();
            piece.remove_prefix(end + 1);
        }
    });
    if (!read || !checker.finish()) return std::nullopt;
    // A last line without a line feed is a line too.
    if (lines.size() < max_lines && !partial.empty()) {
        if (partial.ends_with('\r')) partial.pop_back();
        lines.push_back(std::move(partial));
    }
    return lines;
}

std::optional<std::string> read_bus_prefix(const fs::path& path, std::size_t max_chars) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    std::string prefix;
    std::size_t chars = 0;
    bool full = max_chars == 0;
    Utf8Checker checker;
    bool read = read_pieces(file.get(), [&](std::string_view piece) {
        checker.add(piece);
        // Every byte but a continuation byte starts a character; a file that is not UTF-8 after
        // all is dropped whole below, so counting lead bytes is enough here.
        std::size_t end = 0;
        for (; !full && end < piece.size(); ++end) {
            if ((static_cast<unsigned char>(piece[end]) & 0xC0) == 0x80) continue;
            if (chars == max_chars) {
                full = true;
                break;
            }
            ++chars;
        }
        prefix.append(piece.substr(0, end));
    });
    if (!read || !checker.finish()) return std::nullopt;
    return prefix;
}

bool read_bus_pieces(const fs::path& path, const std::function<void(std::string_view)>& take) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return false;
    Utf8Checker checker;
    bool read = read_pieces(file.get(), [&](std::string_view piece) {
        checker.add(piece);
        take(piece);
    });
    return read && checker.finish();
}

std::optional<json> parse_json_text(std::string_view text) {
    bool too_deep = false;
    auto guard_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
        bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= max_json_depth) too_deep = true;
        return !too_deep;
    };
    try {
        json value = json::parse(text, guard_depth, /*allow_exceptions=*/false);
        if (too_deep || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Whether a JSON text can begin with this character (after white space): a value's first
// character, or the byte order mark the parser skips.
bool may_start_json(char c) {
    return std::string_view("{[\"-0123456789tfn\xEF").find(c) != std::string_view::npos;
}

std::optional<json> read_json(const fs::path& path) {
    // A file whose first character cannot begin a value holds no JSON, however long it is: that
    // is known from a pass over it without keeping it (a large log in a report's place would
    // otherwise be held whole only to fail on its first byte).
    constexpr std::size_t head_chars = 64;
    auto head = read_bus_prefix(path, head_chars);
    if (!head) return std::nullopt;
    std::size_t first = head->find_first_not_of(" \t\r\n");
    if (first == std::string::npos && head->size() < head_chars) return std::nullopt;
    if (first != std::string::npos && !may_start_json((*head)[first])) return std::nullopt;
    auto text = read_bus_text(path);
    if (!text) return std::nullopt;
    return parse_json_text(*text);
}

namespace {

// Cuts pieces of a file into lines as `split_lines` cuts a text, keeping only the line being
// read, and hands each line to `take`.
class LineCutter {
  public:
    explicit LineCutter(const std::function<void(std::string_view)>& take) : take_(take) {}

    void add(std::string_view piece) {
        while (!piece.empty()) {
            std::size_t end = piece.find('\n');
            partial_ += piece.substr(0, end);
            if (end == std::string_view::npos) return;
            hand_over();
            piece.remove_prefix(end + 1);
        }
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

// Hands each line of a bus file to `take`: a key=value file may be a large log, and only its
// pairs are wanted. False under the rule of read_bus_pieces; the lines handed over then count
// for nothing.
bool read_bus_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    LineCutter cutter(take);
    bool read = read_bus_pieces(path, [&](std::string_view piece) { cutter.add(piece); });
    if (read) cutter.finish();
    return read;
}

}  // namespace

bool can_read_bus_file(const fs::path& path) { return open_regular(path).valid(); }

bool read_bus_byte_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return false;
    LineCutter cutter(take);
    if (!read_pieces(file.get(), [&](std::string_view piece) { cutter.add(piece); })) return false;
    cutter.finish();
    return true;
}

namespace {

void add_kv_pair(KvPairs& pairs, std::string_view line) {
    line = trim_space(line);
    if (line.empty() || line.starts_with('#')) return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    pairs.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
}

void add_kv_entry(std::map<std::string, std::string>& map, std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    if (key.starts_with('#') || key.find(' ') != std::string_view::npos) return;
    map.insert_or_assign(trimmed(key), trimmed(line.substr(eq + 1)));
}

}  // namespace

KvPairs parse_kv_pairs(std::string_view text) {
    KvPairs pairs;
    for (std::string_view line : split_lines(text)) add_kv_pair(pairs, line);
    return pairs;
}

KvPairs read_kv_pairs(const fs::path& path) {
    KvPairs pairs;
    if (!read_bus_lines(path, [&](std::string_view line) { add_kv_pair(pairs, line); })) return {};
    return pairs;
}

std::optional<std::string> kv_lookup(const KvPairs& pairs, std::string_view key) {
    auto it = std::ranges::find(pairs, key, &KvPairs::value_type::first);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> parse_kv_map(std::string_view text) {
    std::map<std::string, std::string> map;
    for (std::string_view line : split_lines(text)) add_kv_entry(map, line);
    return map;
}

std::map<std::string, std::string> read_kv_map(const fs::path& path) {
    std::map<std::string, std::string> map;
    if (!read_bus_lines(path, [&](std::string_view line) { add_kv_entry(map, line); })) return {};
    return map;
}

std::string version_phase_chore(const World& world) {
    auto text = read_bus_text(world.project_root / "VERSION");
    if (!text) return "?";
    for (std::string_view line : split_lines(*text)) {
        if (line.starts_with(phase_prefix)) return trimmed(line.substr(phase_prefix.size()));
    }
    return "?";
}

std::optional<std::uint64_t> parse_phase_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string version_phase_watch(const World& world) {
    const fs::path candidates[] = {
        world.project_root / "VERSION",
        default_project_under(world.home) / "VERSION",
    };
    for (const auto& candidate : candidates) {
        auto text = read_bus_text(candidate);
        if (!text) continue;
        for (std::string_view line : split_lines(*text)) {
            if (!line.starts_with(phase_prefix)) continue;
            std::string value = trimmed(line.substr(phase_prefix.size()));
            if (!value.empty()) return value;
        }
    }
    return "0";
}

}  // namespace tarn
