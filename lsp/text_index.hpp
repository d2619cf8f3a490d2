// Places in a program text, in the three units that meet in the language server.
//
// The front end counts a column in characters (from 1), the protocol in UTF-16 code units
// (from 0), and slicing the text needs bytes. A TextIndex keeps where each line starts, so
// any one of them is turned into another by walking a single line. Lines end as the lexer
// ends them: at a line feed, a carriage return, or both together. The text must be valid
// UTF-8 and outlive the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn::lsp {

// A place in the text: the line from 1 and the byte offset within that line from 0.
struct Place {
    std::uint32_t line = 1;
    std::uint32_t byte = 0;
    auto operator<=>(const Place&) const = default;
};

struct Span {
    Place start;
    Place end;
};

// A place as the protocol writes it: both from 0, the column in UTF-16 code units.
struct WirePos {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};

class TextIndex {
  public:
    explicit TextIndex(std::string_view text);

    std::uint32_t line_count() const { return static_cast<std::uint32_t>(starts_.size()); }
    // The line's text without its line end; empty past the last line.
    std::string_view line(std::uint32_t line) const;
    // Where the text ends (after its last character).
    Place end() const;

    // A front-end position (line and character column from 1) as a place; a column past the
    // end of its line stops at the end.
    Place from_column(std::uint64_t line, std::uint64_t col) const;
    // The front end's character column (from 1) of a place.
    std::uint64_t column_of(Place place) const;

    WirePos to_wire(Place place) const;
    // A protocol position as a place, clamped to the text: a line past the end is the end of
    // the text, a column past the line's end is that end, and a column inside a character
    // that takes two code units is that character.
    Place from_wire(WirePos pos) const;

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;  // byte offset of each line's first character
};

}  // namespace tarn::lsp
