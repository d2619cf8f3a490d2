/*
 * Checks, decodes, repairs, encodes, trims, quotes and lower-cases UTF-8 text. Most reading goes
 * through decode_one, which takes one step and reports a character, an invalid part or a sequence
 * the input cut short; callers differ in what they do with the last two. Encoding goes through
 * append_utf8, and the quoting functions add append_escape on top. Utf8Checker is the one part
 * that keeps state between calls: it holds back a character cut at the end of a piece until later
 * pieces complete it.
 */
#include "base/text.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/utf8_tail.hpp"

namespace tarn {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range escaped_ranges[] = {
#include "base/debug_escapes.inc"
};

bool needs_unicode_escape(char32_t c) {
    // Finds the first range that starts after c, so only the one before it can hold c; this needs
    // the table sorted and free of overlaps. With ranges 10-20 and 30-40, c = 25 steps back to
    // 10-20 and fails because 25 > 20.
    auto it = std::upper_bound(std::begin(escaped_ranges), std::end(escaped_ranges), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(escaped_ranges) && c <= std::prev(it)->last;
}

// One step of a UTF-8 decoder: the code point at the front and the bytes it takes, or a
// length of 0 with `bad` set to the length of the maximal invalid subpart (0 when the input
// ends inside an otherwise valid sequence).
struct Step {
    char32_t c = 0;
    std::size_t len = 0;
    std::size_t bad = 0;
};

// Reads s[i] unchecked, so i must be below s.size().
Step decode_one(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, 0};
    std::size_t need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, c = b0 & 0x0F;
        // Some first bytes narrow the range of the second: 0xE0 and 0xF0 would otherwise allow
        // overlong forms, 0xED surrogates, and 0xF4 values above U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {0, 0, 0};
        unsigned char b = byte(i + k);
        // The offending byte is not counted, since it may start a character itself: E2 82 41 gives
        // bad = 2, and the next step reads 41 as 'A'.
        if (b < lo || b > hi) return {0, 0, k};
        // The narrowed range applies to the second byte only.
        lo = 0x80, hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need + 1, 0};
}

void append_escape(std::string& out, char32_t c, char32_t quote) {
    switch (c) {
        case U'\t':
            out += "\\t";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\0':
            out += "\\0";
            return;
        case U'\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (c == quote) {
        out += '\\';
        out += static_cast<char>(quote);
    } else if (needs_unicode_escape(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        append_utf8(out, c);
    }
}

// The first byte at or after `i` that may not be ASCII. ASCII runs are the common case: they
// are skipped sixteen bytes at a time where the CPU allows, else eight.
std::size_t skip_ascii(std::string_view bytes, std::size_t i) {
#ifdef __SSE2__
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        // The mask gathers the top bit of each byte, which is set just for non-ASCII bytes.
        if (_mm_movemask_epi8(chunk) != 0) break;
    }
#endif
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    // The result may point at ASCII: the start of a block holding a non-ASCII byte, or the last
    // bytes too few to fill a block. Callers must still decode from there.
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        i = skip_ascii(bytes, i);
        // decode_one must not be called at the end of the input.
        if (i >= bytes.size()) break;
        Step st = decode_one(bytes, i);
        if (st.len == 0) return false;
        i += st.len;
    }
    return true;
}

std::string utf8_error_text(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        Step st = decode_one(bytes, i);
        if (st.len == 0) {
            // The index counts bytes, not characters: for 61 E2 82 it is 1, and the sequence is
            // incomplete rather than invalid.
            if (st.bad == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", st.bad, i);
        }
        i += st.len;
    }
    return {};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        Step st = decode_one(bytes, i);
        if (st.len > 0) {
            out.append(bytes.substr(i, st.len));
            i += st.len;
        } else {
            out += "\xEF\xBF\xBD";
            // A bad of 0 means the input ended inside a character, so the rest is taken whole: 61
            // E2 82 becomes 'a' and a single U+FFFD.
            i += st.bad == 0 ? bytes.size() - i : st.bad;
        }
    }
    return out;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char ch = utf8_char_at(text, i);
        out.push_back(ch.c);
        i += ch.len;
    }
    return out;
}

Utf8Char utf8_char_at(std::string_view text, std::size_t i) {
    Step st = decode_one(text, i);
    if (st.len > 0) return {st.c, st.len};
    // Not expected for valid text; an incomplete tail is taken whole.
    return {0xFFFD, st.bad == 0 ? text.size() - i : st.bad};
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), one per character: C3 A9 adds
    // 1.
    for (char b : text) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    return n;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Step st = decode_one(text, begin);
        // An invalid byte ends the trimming here and stays in the result.
        if (st.len == 0 || !is_unicode_space(st.c)) break;
        begin += st.len;
    }
    std::size_t end = text.size();
    // Stopping at begin keeps this scan out of what the first loop removed; text that is all white
    // space skips it and gives an empty view.
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        Step st = decode_one(text, start);
        if (st.len == 0 || !is_unicode_space(st.c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool contains_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        Step st = decode_one(text, i);
        if (st.len == 0) {
            // An incomplete tail has bad = 0, and without the minimum of 1 the loop would never
            // advance.
            i += std::max<std::size_t>(st.bad, 1);
            continue;
        }
        if (is_unicode_space(st.c)) return true;
        i += st.len;
    }
    return false;
}

std::size_t space_length_at(std::string_view text, std::size_t i) {
    Step st = decode_one(text, i);
    return st.len > 0 && is_unicode_space(st.c) ? st.len : 0;
}

std::string debug_quote_char(char32_t c) {
    std::string out = "'";
    append_escape(out, c, U'\'');
    out += '\'';
    return out;
}

std::string debug_quote_text(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : decode_utf8(text)) append_escape(out, c, U'"');
    out += '"';
    return out;
}

namespace {

constexpr char32_t capital_i_with_dot = U'\u0130';
constexpr char32_t capital_sigma = U'\u03A3';
constexpr char32_t small_sigma = U'\u03C3';
constexpr char32_t final_sigma = U'\u03C2';

// Letters with a case: they have a case mapping or are filed as upper, lower or title case.
bool is_cased(char32_t c) {
    const auto cp = static_cast<utf8proc_int32_t>(c);
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            // Some characters outside the letter categories still have case pairs, such as the
            // circled letters.
            return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
    }
}

// Characters a word may hold between its letters without ending it: combining and enclosing
// marks, format characters, modifier letters and symbols, and the apostrophes, dots and colons
// that join the parts of a word.
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case U'\'':
        case U'.':
        case U':':
        case U'\u00B7':
        case U'\u0387':
        case U'\u055F':
        case U'\u05F4':
        case U'\u2018':
        case U'\u2019':
        case U'\u2024':
        case U'\u2027':
        case U'\uFE13':
        case U'\uFE52':
        case U'\uFE55':
        case U'\uFF07':
        case U'\uFF0E':
        case U'\uFF1A':
            return true;
        default:
            break;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return false;
    }
}

// Whether the nearest character before `at` (or from `at` on, looking forward) that is not
// case-ignorable is a cased letter.
bool cased_before(const std::vector<char32_t>& chars, std::size_t at) {
    while (at > 0) {
        char32_t c = chars[--at];
        if (!is_case_ignorable(c)) return is_cased(c);
    }
    return false;
}

bool cased_after(const std::vector<char32_t>& chars, std::size_t at) {
    for (; at < chars.size(); ++at) {
        if (!is_case_ignorable(chars[at])) return is_cased(chars[at]);
    }
    return false;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    const std::vector<char32_t> chars = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (c == capital_i_with_dot) {
            append_utf8(out, U'i');
            // The dot is kept as a combining mark; this case stands apart because one character
            // becomes two, while utf8proc_tolower returns just one.
            append_utf8(out, U'\u0307');
        } else if (c == capital_sigma) {
            // Both checks read the original characters, not the output. In "ΑΣ'Α" the apostrophe
            // is skipped and the cased Α after it makes the sigma small; a sigma alone is small
            // too.
            const bool word_final = cased_before(chars, i) && !cased_after(chars, i + 1);
            append_utf8(out, word_final ? final_sigma : small_sigma);
        } else {
            append_utf8(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

namespace {

// The bytes a character takes, by its first byte (1 for a byte no character starts with).
std::size_t sequence_len(unsigned char lead) {
    // Goes by the leading bits alone, so 0xC0 or 0xF5 gets a length though no valid character
    // starts with it; is_valid_utf8 rejects such bytes once Utf8Checker has put the sequence
    // together.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::size_t unfinished_tail(std::string_view bytes) {
    // Three bytes back is enough, since a character has at most four.
    for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        // For 61 E2 82 the first byte E2 is found at k = 2 and needs 3 bytes, so 2 are held back;
        // E2 82 AC reaches k = 3 and holds back none.
        return sequence_len(c) > k ? k : 0;
    }
    return 0;
}

void Utf8Checker::add(std::string_view bytes) {
    if (!ok_) return;
    if (!pending_.empty()) {
        const std::size_t need =
            sequence_len(static_cast<unsigned char>(pending_[0])) - pending_.size();
        if (bytes.size() < need) {
            // A piece may be shorter than the gap, even a single byte; nothing is judged until the
            // expected length is reached.
            pending_ += bytes;
            return;
        }
        pending_ += bytes.substr(0, need);
        ok_ = is_valid_utf8(pending_);
        pending_.clear();
        bytes.remove_prefix(need);
        if (!ok_) return;
    }
    const std::size_t tail = unfinished_tail(bytes);
    ok_ = is_valid_utf8(bytes.substr(0, bytes.size() - tail));
    if (ok_) pending_ = bytes.substr(bytes.size() - tail);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The lines are views into text and last only as long as its bytes do.
        lines.push_back(line);
        // An empty rest ends the loop, so "a\n\nb\n" gives "a", "" and "b" with no empty line
        // after the final newline.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

}  // namespace tarn
