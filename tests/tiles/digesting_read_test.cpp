#include "tiles/digesting_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace tarn {
namespace {

using test::random_text;
using test::TempDir;

TEST(DigestingRead, HandsOverEveryByteInOrder) {
    TempDir dir;
    // Small files are read whole; large ones in pieces on a second thread, including a last
    // piece that is not full and a length that is an exact number of pieces.
    for (std::size_t len :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{4 * 1024 * 1024 + 1},
          std::size_t{9 * 1024 * 1024 + 7}, std::size_t{8 * 1024 * 1024}}) {
        SCOPED_TRACE(len);
        std::string bytes = random_text(len, static_cast<unsigned>(len));
        test::write(dir / "in", bytes);
        std::string seen;
        std::size_t pieces = 0;
        auto read = read_file_digesting(dir / "in", [&](std::string_view piece) {
            seen += piece;
            ++pieces;
        });
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, bytes);
        EXPECT_EQ(seen, bytes);
        EXPECT_GE(pieces, 1u);
    }
}

TEST(DigestingRead, ErrorsAsReadFile) {
    TempDir dir;
    auto nothing = [](std::string_view) {};
    auto missing = read_file_digesting(dir / "missing", nothing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto folder = read_file_digesting(dir.path(), nothing);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
}  // namespace tarn
