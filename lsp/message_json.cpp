#include "lsp/message_json.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace tarn::lsp {

namespace {

using Json = nlohmann::json;

// Strings shorter than this are left to the library: decoding them here gains nothing.
constexpr std::size_t long_string_len = 64 * 1024;

// Stands in for the long string while the library reads the rest. If the message holds this
// text itself, the stand-in is not unique and the library reads the whole message instead.
constexpr std::string_view stand_in = "\x01tarn-lsp long string\x01";

struct Literal {
    std::size_t from = 0;  // the opening quote
    std::size_t to = 0;    // after the closing quote
};

// The longest string literal of a JSON text, found by quotes and backslashes alone; none when
// the quotes do not pair up.
std::optional<Literal> longest_string(std::string_view text) {
    Literal best;
    std::size_t i = 0;
    while ((i = text.find('"', i)) != std::string_view::npos) {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        if (j >= text.size()) return std::nullopt;
        if (j + 1 - i > best.to - best.from) best = {i, j + 1};
        i = j + 1;
    }
    return best;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const int h = hex_value(s[k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(h);
    }
    return v;
}

// The content of a string literal (without its quotes), decoded; none for anything JSON does
// not allow (a control character, a bad escape, a lone surrogate, bytes that are not UTF-8).
std::optional<std::string> decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size() && s[run] != '\\' && static_cast<unsigned char>(s[run]) >= 0x20) {
            ++run;
        }
        out.append(s.substr(i, run - i));
        i = run;
        if (i == s.size()) break;
        if (s[i] != '\\' || i + 1 == s.size()) return std::nullopt;
        const char e = s[i + 1];
        i += 2;
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto c = hex4(s, i);
                if (!c) return std::nullopt;
                i += 4;
                if (*c >= 0xDC00 && *c <= 0xDFFF) return std::nullopt;
                if (*c >= 0xD800 && *c <= 0xDBFF) {
                    if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
                    auto low = hex4(s, i + 2);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    i += 6;
                    *c = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, *c);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Puts `text` where the stand-in is; false unless exactly one stand-in was there.
bool put_back(Json& value, std::string& text, int& found) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == stand_in) {
            if (++found > 1) return false;
            value = std::move(text);
        }
        return true;
    }
    if (value.is_structured()) {
        for (auto& member : value) {
            if (!put_back(member, text, found)) return false;
        }
    }
    return true;
}

}  // namespace

Json parse_message(std::string_view body) {
    if (body.size() >= long_string_len && body.find(stand_in) == std::string_view::npos) {
        auto literal = longest_string(body);
        if (literal && literal->to - literal->from >= long_string_len) {
            auto text = decode(body.substr(literal->from + 1, literal->to - literal->from - 2));
            if (text) {
                std::string rest;
                rest.reserve(body.size() - (literal->to - literal->from) + stand_in.size() + 2);
                rest.append(body.substr(0, literal->from));
                rest += Json(std::string(stand_in)).dump();
                rest.append(body.substr(literal->to));
                Json message = Json::parse(rest, nullptr, false);
                int found = 0;
                if (!message.is_discarded() && put_back(message, *text, found) && found == 1) {
                    return message;
                }
                if (message.is_discarded()) return message;
            }
        }
    }
    return Json::parse(body, nullptr, false);
}

}  // namespace tarn::lsp
