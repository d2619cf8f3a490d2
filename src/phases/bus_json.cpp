#include "phases/bus_json.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "phases/bus_read.hpp"

namespace tarn {

using namespace bus_detail;

namespace {

using nlohmann::json;

// Bus files are small and flat; a file nested deeper than this is not one of ours, and a
// bound keeps printing it from exhausting the stack.
constexpr int max_json_depth = 128;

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

// Whether a JSON text can begin with this character (after white space): a value's first
// character, or the byte order mark the parser skips.
bool may_start_json(char c) {
    return std::string_view("{[\"-0123456789tfn\xEF").find(c) != std::string_view::npos;
}

// The text of a file that may hold JSON, under the bound of whole reads. A file whose first
// character (after white space) cannot begin a value holds no JSON, however long it is: that is
// known from its first bytes, so a large log in a report's place is refused without being read.
std::optional<std::string> read_json_text(const fs::path& path) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    std::array<char, 64> head{};
    auto n = read_up_to_at(file->fd.get(), head.data(), head.size(), 0);
    if (!n) return std::nullopt;
    const std::string_view start(head.data(), *n);
    std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos && start.size() < head.size()) return std::nullopt;
    if (first != std::string_view::npos && !may_start_json(start[first])) return std::nullopt;
    return read_whole_bounded(*file, max_bus_text_len);
}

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

}  // namespace tarn
