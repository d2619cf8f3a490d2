// Rebuilds the payload of a dense text handed over in pieces, as it is read from a file, without
// holding the text.
//
// It takes the plain form this program writes: the version and length tiles first, exactly the
// tiles the length needs, then nothing but ASCII white space. Any other text is refused as soon
// as that shows (a well-formed spaced text at its first separator), so the caller can read it
// whole instead and get the codec's exact verdict; for a plain text the verdict is the
// payload's, as unpack_html_tiles would reach it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

class DenseTilesReader {
  public:
    // The version and length tiles, four symbols each.
    static constexpr std::size_t head_len = 12;

    // `text_len`: the text's expected length, which bounds the payload kept for it.
    explicit DenseTilesReader(std::size_t text_len = 0) : text_len_(text_len) {}
    void expect_len(std::size_t text_len) { text_len_ = text_len; }
    // False once the text is known not to be plain (or memory ran out).
    bool add(std::string_view piece);
    // The payload, when the whole text was plain.
    std::optional<std::string> finish();

  private:
    bool take_head(std::string_view& piece);
    bool take_tiles(std::string_view& piece);
    bool take_last_tile(std::string_view& piece);
    bool take_space(std::string_view piece);

    std::size_t text_len_;
    std::string payload_;
    std::size_t want_ = 0;                  // payload bytes claimed
    std::size_t len_ = 0;                   // payload bytes rebuilt
    std::array<char, head_len> partial_{};  // the head tiles, or a tile cut between pieces
    std::size_t partial_len_ = 0;
    bool have_head_ = false;
    bool refused_ = false;
};

}  // namespace tarn
