/*
 * Scans the text once for line starts, then answers a conversion by cutting out one line and
 * walking its bytes. line() is the common step: it gives an empty view for a number out of range,
 * so the walks over its result stay in bounds. Characters are counted by their first bytes, with
 * continuation bytes skipped.
 */
#include "lsp/text_index.hpp"

#include <algorithm>

namespace tarn::lsp {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Code units of the character whose first byte is `c`: the four-byte ones lie beyond the
// Basic Multilingual Plane and take a surrogate pair.
std::uint32_t utf16_units(char c) { return static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1; }

}  // namespace

TextIndex::TextIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // Stepping onto the line feed makes the pair one line end: "a\r\nb" gives the starts 0
            // and 3.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            starts_.push_back(i + 1);
        } else if (text[i] == '\n') {
            starts_.push_back(i + 1);
        }
    }
}

std::string_view TextIndex::line(std::uint32_t line) const {
    if (line == 0 || line > starts_.size()) return {};
    const std::size_t from = starts_[line - 1];
    std::size_t to = line < starts_.size() ? starts_[line] : text_.size();
    while (to > from && (text_[to - 1] == '\n' || text_[to - 1] == '\r')) --to;
    return text_.substr(from, to - from);
}

Place TextIndex::end() const {
    const std::uint32_t last = line_count();
    return {last, static_cast<std::uint32_t>(line(last).size())};
}

Place TextIndex::from_column(std::uint64_t line_no, std::uint64_t col) const {
    if (line_no == 0 || line_no > line_count()) return end();
    const std::string_view text = line(static_cast<std::uint32_t>(line_no));
    std::size_t byte = 0;
    // Columns 0 and 1 both give byte 0.
    for (std::uint64_t c = 1; c < col && byte < text.size(); ++c) {
        ++byte;
        while (byte < text.size() && is_continuation(text[byte])) ++byte;
    }
    return {static_cast<std::uint32_t>(line_no), static_cast<std::uint32_t>(byte)};
}

std::uint64_t TextIndex::column_of(Place place) const {
    const std::string_view text = line(place.line).substr(0, place.byte);
    return 1 + std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); });
}

WirePos TextIndex::to_wire(Place place) const {
    const std::string_view text = line(place.line);
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(place.byte, text.size()); ++i) {
        if (!is_continuation(text[i])) units += utf16_units(text[i]);
    }
    return {place.line - 1, units};
}

Place TextIndex::from_wire(WirePos pos) const {
    if (pos.line >= line_count()) return end();
    const std::uint32_t line_no = pos.line + 1;
    const std::string_view text = line(line_no);
    std::size_t byte = 0;
    std::uint32_t units = 0;
    while (byte < text.size()) {
        const std::uint32_t width = utf16_units(text[byte]);
        // Stops before a character that would pass the asked column: with "a", a four-byte
        // character and "b", column 2 stays at byte 1 and column 3 reaches byte 5.
        if (units + width > pos.character) break;
        units += width;
        ++byte;
        while (byte < text.size() && is_continuation(text[byte])) ++byte;
    }
    return {line_no, static_cast<std::uint32_t>(byte)};
}

}  // namespace tarn::lsp
