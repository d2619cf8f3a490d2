// UTF-8 and text helpers shared by the front end, the tiles and the messages.
//
// Text inside the program is UTF-8 in std::string. These helpers validate and decode it,
// repair it the way a lenient reader does (each invalid sequence becomes one U+FFFD), trim
// Unicode white space, and render the quoted debug form used in messages such as
// "unexpected character 'A'" and "expect body contains \"a\\\"b\"".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

bool is_valid_utf8(std::string_view bytes);

// Why the bytes are not valid UTF-8, e.g. "invalid utf-8 sequence of 1 bytes from index 3"
// or "incomplete utf-8 byte sequence from index 7"; empty when they are valid.
std::string utf8_error_text(std::string_view bytes);

// The bytes with every maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Checks that a stream of bytes, handed over in pieces of any size, is valid UTF-8 as a whole,
// without keeping more than the few bytes of a character cut between two pieces.
class Utf8Checker {
  public:
    void add(std::string_view bytes);
    // True when everything added so far is valid UTF-8 and ends on a whole character.
    bool finish() const { return ok_ && pending_.empty(); }

  private:
    std::string pending_;  // the start of a character whose other bytes are still to come
    bool ok_ = true;
};

// The lines of a text split at "\n", each without a trailing "\r"; a final "\n" ends the last
// line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

// Decodes text that is known to be valid UTF-8.
std::vector<char32_t> decode_utf8(std::string_view text);

// The character that starts at byte `i` (< text.size()) and the bytes it takes. An invalid
// sequence reads as U+FFFD spanning its maximal invalid part, so a scanner always advances.
struct Utf8Char {
    char32_t c;
    std::size_t len;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t i);

// The number of characters (Unicode scalar values) in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_space(std::string_view text);

// True when the text holds at least one Unicode white-space character.
bool contains_space(std::string_view text);

// The length in bytes of the white-space character that starts at byte `i` (0 when the
// character there is not white space or not valid UTF-8).
std::size_t space_length_at(std::string_view text, std::size_t i);

// Full Unicode lower-casing of valid UTF-8 text, as the phases match words: each character
// takes its simple lower-case mapping, except U+0130 (capital I with dot above), which becomes
// "i" and U+0307, and capital sigma, which becomes final sigma at the end of a word (after a
// cased letter and not before one, looking past case-ignorable marks and apostrophes) and
// small sigma elsewhere: "ΑΣ ΑΣ." gives "ας ας.".
std::string to_lower_full(std::string_view text);

// A character in single quotes with debug escapes: 'a', '\'', '\n', '\u{200b}'.
std::string debug_quote_char(char32_t c);

// A text in double quotes with debug escapes: "a\"b", "tab\there".
std::string debug_quote_text(std::string_view text);

}  // namespace tarn
