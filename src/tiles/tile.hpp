// The tile codec: a file as gzip bytes written as base-36 text.
//
// A tile is a number written with the 36 symbols a-z0-9, most significant first. The payload
// (one gzip member holding the whole file) is written two bytes per tile after a version tile
// and the payload length. This program writes the dense layout (version 2: 4-symbol tiles, no
// separators) and reads both it and the spaced layout (version 1: tiles of at least 4 symbols
// separated by white space) that natively built programs write. Everything is held in memory;
// there is no streaming, so buffers are sized exactly once and a text's claimed payload length
// is trusted only as far as its tiles can hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The 4-symbol tile of a value below 36^4 (used with values up to 65535).
std::string tile4(std::uint32_t value);

// The value a tile spells: "bad tile char {c}" or "tile overflow" on failure; "" is 0.
std::expected<std::uint32_t, std::string> untile(std::string_view text);

// The gzip level chosen by a TARN_GZIP value (none: the variable is unset or not UTF-8).
int gzip_level_from(std::optional<std::string_view> setting);

// The last eight bytes of a gzip member: the CRC-32 and the length (mod 2^32) of its contents.
struct GzipTrailer {
    std::uint32_t crc32 = 0;
    std::uint32_t isize = 0;
    bool operator==(const GzipTrailer&) const = default;
};

// The dense text of a file's bytes (without a line feed), compressed at the TARN_GZIP level.
// The text has room for one more byte, so a caller can add the line feed without a copy.
std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes);

// The same at an explicit level (0 to 9; others are clamped).
std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes, int level);

// The same as the first, writing the text into the bytes' own buffer when it has room (large
// inputs compress, and their memory is already paged in); the bytes are left unspecified.
std::expected<std::string, std::string> pack_html_bytes_v2_in_place(std::string& bytes);

// The bytes of a packed file, from a dense or spaced text (surrounding white space allowed).
std::expected<std::string, std::string> unpack_html_tiles(std::string_view text);

// The same, rebuilding the payload in the text's own buffer (the text is left garbled).
std::expected<std::string, std::string> unpack_html_tiles_in_place(std::string& text);

// Rebuilds the payload of a dense text handed over in pieces, as it is read from a file, without
// holding the text. It takes the plain form this program writes: the version and length tiles
// first, exactly the tiles the length needs, then nothing but ASCII white space. Any other text
// is refused as soon as that shows (a well-formed spaced text at its first separator), so the
// caller can read it whole instead and get the codec's exact verdict; for a plain text the
// verdict is the payload's, as unpack_html_tiles would reach it.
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

// The decompressed first gzip member of the payload; anything after it is ignored.
std::expected<std::string, std::string> gunzip_bytes(std::string_view payload);

// The number of tiles in a text: its length / 4 without white space (dense), else its words.
std::uint64_t count_tiles(std::string_view text);

// The trailer that a gzip member of these bytes ends with, continuing from the trailer of the
// bytes before them, so a long input can be summed in pieces.
GzipTrailer gzip_trailer_of(std::string_view bytes, const GzipTrailer& before = {});

// The trailer a tiles text claims, read from its last few tiles without decoding the rest:
// none unless the text is well formed, that is a dense or spaced text of valid tiles whose
// claimed payload length is exactly what its tiles hold and whose payload starts like a gzip
// member. Cheap enough to check a stored text against the bytes it should hold.
std::optional<GzipTrailer> tiles_gzip_trailer(std::string_view text);

}  // namespace tarn
