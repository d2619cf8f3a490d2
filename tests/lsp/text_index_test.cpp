#include "lsp/text_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarn::lsp {
namespace {

// One place seen three ways: the front end's character column, the byte in its line and the
// protocol's UTF-16 column.
struct PlaceCase {
    std::string text;
    std::uint32_t line;
    std::uint64_t col;        // from 1, in characters
    std::uint32_t byte;       // from 0, in the line
    std::uint32_t character;  // from 0, in UTF-16 code units
};

TEST(TextIndex, ColumnsBytesAndUtf16Agree) {
    const PlaceCase cases[] = {
        {"main:\n  run home\n", 2, 7, 6, 6},
        // é is two bytes and one code unit; the emoji four bytes and two code units.
        {"main:\n  print \"é😀x\"\n", 2, 11, 11, 10},
        {"main:\n  print \"é😀x\"\n", 2, 12, 15, 12},
        {"a\r\nb\rc\nd", 3, 1, 0, 0},
        {"a\r\nb\rc\nd", 4, 1, 0, 0},
        {"x\xe2\x80\x83y", 1, 3, 4, 2},  // an em space (three bytes, one unit)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TextIndex index(c.text);
        const Place place = index.from_column(c.line, c.col);
        EXPECT_EQ(place.line, c.line);
        EXPECT_EQ(place.byte, c.byte);
        EXPECT_EQ(index.column_of(place), c.col);
        const WirePos wire = index.to_wire(place);
        EXPECT_EQ(wire.line, c.line - 1);
        EXPECT_EQ(wire.character, c.character);
        const Place back = index.from_wire(wire);
        EXPECT_EQ(back.line, c.line);
        EXPECT_EQ(back.byte, c.byte);
    }
}

TEST(TextIndex, LinesEndAsTheLexerEndsThem) {
    const TextIndex index("a\r\nbb\rccc\n");
    ASSERT_EQ(index.line_count(), 4u);
    EXPECT_EQ(index.line(1), "a");
    EXPECT_EQ(index.line(2), "bb");
    EXPECT_EQ(index.line(3), "ccc");
    EXPECT_EQ(index.line(4), "");
    EXPECT_EQ(index.line(5), "");
}

TEST(TextIndex, PositionsOutsideTheTextAreClamped) {
    const TextIndex index("ab\n😀c");
    // Past the line's end: at its end. Past the last line: the end of the text.
    EXPECT_EQ(index.from_wire({0, 99}).byte, 2u);
    EXPECT_EQ(index.from_wire({7, 0}), (Place{2, 5}));
    EXPECT_EQ(index.from_column(1, 99).byte, 2u);
    // Between the two code units of a surrogate pair: the character itself.
    EXPECT_EQ(index.from_wire({1, 1}).byte, 0u);
    EXPECT_EQ(index.from_wire({1, 2}).byte, 4u);
}

}  // namespace
}  // namespace tarn::lsp
