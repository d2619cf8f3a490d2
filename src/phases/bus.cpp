#include "phases/bus.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/file_io.hpp"
#include "base/numbers.hpp"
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

// Hands the file to `take` a piece at a time, in order, until `take` declines one. False on a
// read error, when `take` declined, or once more than `max_len` bytes came.
bool read_pieces_while(int fd, const std::function<bool(std::string_view)>& take,
                       std::size_t max_len = no_read_limit) {
    std::string buffer(bus_piece_len, '\0');
    std::size_t total = 0;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        total += static_cast<std::size_t>(n);
        if (total > max_len) return false;
        if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
    }
}

// The same for a `take` that wants every piece.
bool read_pieces(int fd, const std::function<void(std::string_view)>& take,
                 std::size_t max_len = no_read_limit) {
    return read_pieces_while(
        fd,
        [&](std::string_view piece) {
            take(piece);
            return true;
        },
        max_len);
}

// Whether the opened file is longer than a reader may hold.
bool longer_than(int fd, std::size_t max_len) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_len;
}

// The whole file, read into one buffer sized from its length (so its bytes are not copied as it
// grows); none past `max_len`, also when the file grows past it while being read, and none when
// there is no memory for it.
std::optional<std::string> read_whole(int fd, std::size_t max_len) {
    if (longer_than(fd, max_len)) return std::nullopt;
    struct stat st {};
    (void)::fstat(fd, &st);
    try {
        // One byte more than the length, so that the end is seen without a second buffer.
        std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t len = 0;
        while (true) {
            if (len == bytes.size()) {
                if (len > max_len) return std::nullopt;
                bytes.resize(std::min(len * 2, max_len + 1));
            }
            ssize_t n = ::read(fd, bytes.data() + len, bytes.size() - len);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            len += static_cast<std::size_t>(n);
            if (len > max_len) return std::nullopt;
        }
        bytes.resize(len);
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> read_bus_bytes(const fs::path& path) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    return read_whole(file.get(), max_bus_text_len);
}

std::optional<std::string> read_bus_text(const fs::path& path) {
    auto text = read_bus_bytes(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

namespace {

// Reads a counter's text a piece at a time as parse_unsigned reads the trimmed whole: white
// space (Unicode's, as trim_space takes it), an optional "+", digits, white space. Leading zeros
// are counted past, so no more than the 20 digits of the largest 64-bit value are ever kept.
class UnsignedScan {
  public:
    // False once the text can no longer be such a number.
    bool add(std::string_view piece) {
        for (char c : piece) {
            if (!add_byte(static_cast<unsigned char>(c))) {
                part_ = Part::bad;
                return false;
            }
        }
        return true;
    }

    std::optional<std::uint64_t> finish() const {
        if (part_ == Part::bad || pending_len_ != 0) return std::nullopt;
        if (part_ == Part::before || part_ == Part::sign) return std::nullopt;
        if (digits_.empty()) return 0;  // only zeros
        return parse_unsigned(digits_);
    }

  private:
    enum class Part { before, sign, digits, after, bad };
    static constexpr std::size_t max_digits = 20;

    bool add_byte(unsigned char b) {
        if (pending_len_ != 0) {
            if ((b & 0xC0) != 0x80) return false;
            pending_[pending_len_++] = static_cast<char>(b);
            if (pending_len_ < want_len_) return true;
            const std::string_view bytes(pending_.data(), pending_len_);
            pending_len_ = 0;
            const Utf8Char ch = utf8_char_at(bytes, 0);
            return ch.len == bytes.size() && is_unicode_space(ch.c) && add_space();
        }
        if (b >= 0x80) {
            want_len_ = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
            if (want_len_ == 0) return false;
            pending_[pending_len_++] = static_cast<char>(b);
            return true;
        }
        if (is_unicode_space(b)) return add_space();
        if (b == '+') {
            if (part_ != Part::before) return false;
            part_ = Part::sign;
            return true;
        }
        if (b < '0' || b > '9' || part_ == Part::after) return false;
        part_ = Part::digits;
        if (digits_.empty() && b == '0') return true;
        digits_.push_back(static_cast<char>(b));
        return digits_.size() <= max_digits;
    }

    bool add_space() {
        if (part_ == Part::sign) return false;
        if (part_ == Part::digits) part_ = Part::after;
        return true;
    }

    Part part_ = Part::before;
    std::string digits_;             // without leading zeros; "0" is the empty string
    std::array<char, 4> pending_{};  // a character cut between two reads
    std::size_t pending_len_ = 0;
    std::size_t want_len_ = 0;
};

}  // namespace

std::optional<std::uint64_t> read_bus_unsigned(const fs::path& path) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    UnsignedScan scan;
    // A counter is a few bytes: a small buffer, and only its digits kept.
    std::array<char, 4096> buffer{};
    while (true) {
        ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return scan.finish();
        if (!scan.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return std::nullopt;
        }
    }
}

bool bus_text_holds_all(const fs::path& path, std::initializer_list<std::string_view> parts) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return false;
    std::size_t longest = 0;
    for (std::string_view part : parts) longest = std::max(longest, part.size());
    std::vector<bool> found(parts.size(), false);
    std::string window;  // the end of the last piece, then the new one: a part may span both
    Utf8Checker checker;
    bool read = read_pieces(file.get(), [&](std::string_view piece) {
        checker.add(piece);
        window += piece;
        std::size_t i = 0;
        for (std::string_view part : parts) {
            if (!found[i] && window.find(part) != std::string::npos) found[i] = true;
            ++i;
        }
        const std::size_t keep = longest > 0 ? longest - 1 : 0;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    });
    return read && checker.finish() && std::ranges::all_of(found, [](bool f) { return f; });
}

std::optional<std::optional<std::string>> read_bus_line_after(const fs::path& path,
                                                              std::string_view prefix) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    // Of each line, its first bytes are matched against the prefix; a line that fails is read
    // past to its line feed, and only the first line that matches is kept.
    enum class Part { matching, skipping, keeping, found } part = Part::matching;
    std::size_t matched = 0;
    std::string line;
    Utf8Checker checker;
    bool read = read_pieces_while(file.get(), [&](std::string_view piece) {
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

}  // namespace

std::optional<std::vector<std::string>> read_bus_head(const fs::path& path, std::size_t max_lines) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    std::vector<std::string> lines;
    const std::function<void(std::string_view)> keep = [&](std::string_view line) {
        if (lines.size() < max_lines) lines.emplace_back(line);
    };
    LineCutter cutter(keep);
    Utf8Checker checker;
    // The whole file is checked, but lines are cut only until enough are kept.
    bool read = read_pieces_while(file.get(), [&](std::string_view piece) {
        checker.add(piece);
        return lines.size() == max_lines || cutter.add(piece);
    });
    if (!read || !checker.finish()) return std::nullopt;
    cutter.finish();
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

namespace {

// Whether no array or object in a JSON text lies more than `max_depth` deep, counted from its
// brackets alone without parsing it: brackets inside strings (escaped quotes included) do not
// count. Exact for every valid text; an invalid one fails its parse whatever this says. A
// parser callback could count as well, but with one the parser goes back over each container's
// members as it closes, which makes a long array of objects cost time in its length squared.
// A NUL outside strings fails too: the parser would take it for the end of the text and pass
// over whatever follows it.
bool nests_within(std::string_view text, int max_depth) {
    int depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        switch (*p++) {
            case '"':
                // To the closing quote: one with an even run of backslashes before it.
                while (true) {
                    const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                    if (quote == nullptr) return true;  // unterminated: the parse fails
                    const char* q = static_cast<const char*>(quote);
                    std::size_t backslashes = 0;
                    while (q - backslashes > p &&
                           q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
                        ++backslashes;
                    }
                    p = q + 1;
                    if (backslashes % 2 == 0) break;
                }
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case '\0':
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

std::optional<json> parse_json_text(std::string_view text) {
    if (!nests_within(text, max_json_depth)) return std::nullopt;
    try {
        json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Whether a JSON text can begin with this character (after white space): a value's first
// character, or the byte order mark the parser skips.
bool may_start_json(char c) {
    return std::string_view("{[\"-0123456789tfn\xEF").find(c) != std::string_view::npos;
}

namespace {

// The text of a file that may hold JSON, under the bound of whole reads. A file whose first
// character (after white space) cannot begin a value holds no JSON, however long it is: that is
// known from its first bytes, so a large log in a report's place is refused without being read.
std::optional<std::string> read_json_text(const fs::path& path) {
    UniqueFd file = open_regular(path);
    if (!file.valid()) return std::nullopt;
    std::array<char, 64> head{};
    ssize_t n = 0;
    do {
        n = ::pread(file.get(), head.data(), head.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    const std::string_view start(head.data(), static_cast<std::size_t>(n));
    std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos && start.size() < head.size()) return std::nullopt;
    if (first != std::string_view::npos && !may_start_json(start[first])) return std::nullopt;
    return read_whole(file.get(), max_bus_text_len);
}

}  // namespace

namespace {

// Follows a parse for the value at a path of member names, keeping nothing else. Each open
// container records whether it lies on the path; a value on the path above the target (a
// repeated member replacing an earlier one) drops what was found under the earlier one.
class ScalarAtPath : public nlohmann::json_sax<json> {
  public:
    explicit ScalarAtPath(std::initializer_list<std::string_view> keys) : keys_(keys) {}

    std::optional<json> found() const { return found_; }

    bool null() override { return scalar(json()); }
    bool boolean(bool value) override { return scalar(json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(json(value));
    }
    bool string(string_t& value) override { return scalar(json(std::move(value))); }
    bool binary(binary_t&) override { return scalar(json()); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& key) override {
        key_matches_ = open_.back().on_path && open_.size() <= keys_.size() &&
                       key == *(keys_.begin() + static_cast<std::ptrdiff_t>(open_.size() - 1));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Open {
        bool on_path;
        bool is_object;
    };

    // Whether the value that starts now is on the path; at the target level, or above it.
    bool value_on_path() const {
        if (open_.empty()) return true;
        return open_.back().is_object && key_matches_;
    }

    bool scalar(json value) {
        if (value_on_path()) {
            found_.reset();
            if (open_.size() == keys_.size()) found_ = std::move(value);
        }
        return true;
    }

    bool open(bool is_object) {
        const bool on_path = value_on_path();
        if (on_path) found_.reset();
        open_.push_back({on_path && open_.size() < keys_.size(), is_object});
        key_matches_ = false;
        return true;
    }

    bool close() {
        open_.pop_back();
        key_matches_ = false;
        return true;
    }

    std::initializer_list<std::string_view> keys_;
    std::vector<Open> open_;  // as deep as the text nests, which is bounded before the parse
    bool key_matches_ = false;
    std::optional<json> found_;
};

}  // namespace

std::optional<std::optional<json>> read_json_scalar_at(
    const fs::path& path, std::initializer_list<std::string_view> keys) {
    auto text = read_json_text(path);
    if (!text || !nests_within(*text, max_json_depth)) return std::nullopt;
    ScalarAtPath follow(keys);
    try {
        if (!json::sax_parse(*text, &follow)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return follow.found();
}

std::optional<json> read_json(const fs::path& path) {
    auto text = read_json_text(path);
    if (!text) return std::nullopt;
    // The parser takes only valid UTF-8 inside strings, and outside them only its own ASCII and
    // a leading byte order mark; a text it accepts is therefore valid UTF-8 as a whole, and
    // needs no check of its own first.
    return parse_json_text(*text);
}

namespace {

// A bus file's lines; as UTF-8 text, the whole file must be text or the lines count for nothing.
bool read_lines(const fs::path& path, LineBytes bytes,
                const std::function<void(std::string_view)>& take) {
    UniqueFd file = open_regular(path);
    if (!file.valid() || longer_than(file.get(), max_bus_text_len)) return false;
    const bool text = bytes == LineBytes::utf8_text;
    LineCutter cutter(take);
    Utf8Checker checker;
    bool read = read_pieces(
        file.get(),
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

bool read_bus_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    return read_lines(path, LineBytes::utf8_text, take);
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

bool can_read_bus_file(const fs::path& path) {
    UniqueFd file = open_regular(path);
    return file.valid() && !longer_than(file.get(), max_bus_text_len);
}

bool read_bus_byte_lines(const fs::path& path, const std::function<void(std::string_view)>& take) {
    return read_lines(path, LineBytes::any, take);
}

namespace {

void add_kv_pair(KvPairs& pairs, std::string_view line) {
    line = trim_space(line);
    if (line.empty() || line.starts_with('#')) return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    pairs.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
}

// Adds the line's entry when its key is one of `keys` (any key when there are none).
void add_kv_entry(std::map<std::string, std::string>& map, std::string_view line,
                  std::initializer_list<std::string_view> keys = {}) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq);
    if (key.starts_with('#') || key.find(' ') != std::string_view::npos) return;
    key = trim_space(key);
    if (keys.size() != 0 && std::ranges::find(keys, key) == keys.end()) return;
    map.insert_or_assign(std::string(key), trimmed(line.substr(eq + 1)));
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

std::map<std::string, std::string> read_kv_map(const fs::path& path,
                                               std::initializer_list<std::string_view> keys) {
    std::map<std::string, std::string> map;
    if (!read_bus_lines(path, [&](std::string_view line) { add_kv_entry(map, line, keys); })) {
        return {};
    }
    return map;
}

std::string version_phase(const World& world, const VersionPhaseRules& rules) {
    std::vector<fs::path> places = {world.project_root / "VERSION"};
    if (rules.reads_default_project)
        places.push_back(default_project_under(world.home) / "VERSION");
    for (const fs::path& place : places) {
        std::optional<std::string> value;
        const bool read = read_bus_lines(place, [&](std::string_view line) {
            if (value || !line.starts_with(phase_prefix)) return;
            std::string rest = trimmed(line.substr(phase_prefix.size()));
            if (!rest.empty() || !rules.skips_empty_values) value = std::move(rest);
        });
        if (read && value) return *value;
    }
    return std::string(rules.none);
}

std::optional<std::uint64_t> parse_phase_number(std::string_view text) {
    return parse_unsigned(text);
}

}  // namespace tarn
