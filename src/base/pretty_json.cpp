/*
 * Turns a json value into text by walking it recursively and appending to a single string. The
 * pretty and the compact form share this walk and differ only in line breaks and in the space
 * after a colon. The first value that cannot be written stores a message, and false then travels
 * up through every level, so the caller gets the error and never the partial text. Floating-point
 * numbers take their digits from to_chars, but their layout is decided here.
 */
#include "base/pretty_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"

namespace tarn {

namespace {

using nlohmann::json;

// Fixed notation is used while the number has at most this many digits before the point.
constexpr int max_fixed_int_digits = 16;
// ... and down to this many zeros after the point (0.00001 stays fixed, 0.000001 does not).
constexpr int max_fixed_leading_zeros = 4;

constexpr int indent_width = 2;

// The longest 64-bit integer takes 20 characters, sign included, so the buffer always suffices and
// `ec` needs no check.
void append_int(std::string& out, auto value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Escapes only what JSON requires. Bytes from 0x80 up are copied as they are, so the text must
// already be valid UTF-8; write_string checks that first.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

class Printer {
  public:
    explicit Printer(bool compact) : compact_(compact) {}

    // Good for one call per Printer, since the text is moved out and nothing resets the members.
    std::expected<std::string, std::string> print(const json& value) {
        if (!write(value, 0)) return std::unexpected(error_);
        return std::move(out_);
    }

  private:
    // Returns false so that a caller can record the message and stop in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    void newline(int depth) {
        if (compact_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth * indent_width), ' ');
    }

    bool write_string(std::string_view text) {
        if (!is_valid_utf8(text)) return fail("json string is not valid utf-8");
        append_escaped(out_, text);
        return true;
    }

    // An empty object returns early, because the newline calls would otherwise split its braces
    // over two lines. Members are indented one level deeper than the closing brace, which lines up
    // with the line that opened the object. Keys pass the same UTF-8 check as values, so a bad key
    // fails the whole call.
    bool write_object(const json& value, int depth) {
        if (value.empty()) return out_ += "{}", true;
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            if (!write_string(key)) return false;
            out_ += compact_ ? ":" : ": ";
            if (!write(member, depth + 1)) return false;
        }
        newline(depth);
        out_ += '}';
        return true;
    }

    bool write_array(const json& value, int depth) {
        if (value.empty()) return out_ += "[]", true;
        out_ += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            if (!write(element, depth + 1)) return false;
        }
        newline(depth);
        out_ += ']';
        return true;
    }

    // `depth` is the nesting level of the value itself. It matters only to containers, as a scalar
    // continues the line it is on.
    bool write(const json& value, int depth) {
        switch (value.type()) {
            case json::value_t::object:
                return write_object(value, depth);
            case json::value_t::array:
                return write_array(value, depth);
            case json::value_t::string:
                return write_string(value.get_ref<const json::string_t&>());
            case json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return true;
            case json::value_t::number_integer:
                append_int(out_, value.get<std::int64_t>());
                return true;
            // Kept apart from the signed case: values above the int64_t maximum would change if
            // read as signed.
            case json::value_t::number_unsigned:
                append_int(out_, value.get<std::uint64_t>());
                return true;
            case json::value_t::number_float: {
                double d = value.get<double>();
                // JSON has no spelling for NaN or the infinities.
                out_ += std::isfinite(d) ? format_json_double(d) : "null";
                return true;
            }
            case json::value_t::null:
                out_ += "null";
                return true;
            case json::value_t::binary:
                return fail("binary data has no json text");
            case json::value_t::discarded:
                return fail("discarded value has no json text");
        }
        return fail("unknown json value");
    }

    bool compact_;
    std::string out_;
    std::string error_;
};

}  // namespace

// Expects a finite value, which write ensures before calling. The sign is taken from signbit
// because -0.0 is not less than zero, and the rest works on the absolute value.
std::string format_json_double(double value) {
    std::string out;
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) return out + "0.0";

    // Shortest round-trip digits, then our own layout: "d.ddde±x" → digits and exponent.
    char buffer[32];
    // Without a precision to_chars gives the shortest digits that read back exactly. At most 17
    // digits, a point and an exponent such as e-308 fit the buffer easily.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, and so `point` 4.
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus sign but not a plus sign.
    if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // A whole number, filled up with zeros: 1500 has digits "15" and point 4, giving "1500.0". The
    // limit makes 1e15 (point 16) the last power of ten written out; 1e16 goes to the exponent
    // form.
    if (length <= point && point <= max_fixed_int_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= max_fixed_int_digits) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-max_fixed_leading_zeros <= point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // A single digit gets no point, as the exponent alone marks a float: "1e300", but
        // "1.5e300". Passing the exponent through append_int drops the plus sign and the leading
        // zero, so "1e-07" becomes "1e-7".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        append_int(out, exponent);
    }
    return out;
}

std::expected<std::string, std::string> pretty_json(const nlohmann::json& value) {
    return Printer{false}.print(value);
}

std::expected<std::string, std::string> compact_json(const nlohmann::json& value) {
    return Printer{true}.print(value);
}

// The error message is dropped here, so a caller that must tell a failed value from an empty
// object needs pretty_json instead.
std::string pretty_json_line(const nlohmann::json& value) {
    auto text = pretty_json(value);
    return (text ? *text : std::string("{}")) + "\n";
}

}  // namespace tarn
