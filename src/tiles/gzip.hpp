// gzip members (RFC 1952) written and read whole, in memory.
//
// The writer emits one member with a fixed 10-byte header (no name, comment or extra field,
// modification time 0, operating system 255), the deflate data at the chosen level, and the
// CRC-32 and length trailer. The reader takes the first member of a buffer, verifies header,
// deflate data, CRC-32 and length, and ignores whatever follows the member. Failures are the
// texts the callers report: "gzip: {}", "gzip finish: {}", "gunzip: {}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The level used when TARN_GZIP says nothing usable.
inline constexpr int default_gzip_level = 6;

// The gzip level chosen by a TARN_GZIP value (none: the variable is unset or not UTF-8; the
// caller reads it from its Context at the moment it packs):
// "best" is 9, "fast" 1, an unsigned 32-bit decimal number (one optional "+") that number
// capped at 9, anything else the default.
int gzip_level_from(std::optional<std::string_view> setting);

// One gzip member holding the bytes, compressed at `level` (0 to 9; others are clamped).
std::expected<std::string, std::string> gzip_bytes(std::string_view bytes, int level);

// The contents of the first gzip member of `member`; anything after the member is ignored.
// Contents longer than `max_len` are refused ("gunzip: contents exceed {max_len} bytes") before
// more memory than that is taken: the length field of the trailer is only the length modulo
// 2^32, and a lying one must not decide how much is allocated.
std::expected<std::string, std::string> gunzip_bytes(
    std::string_view member, std::size_t max_len = std::numeric_limits<std::size_t>::max());

// True when the first gzip member of `member` holds exactly `expected`, found out while it is
// inflated piece by piece: the contents are never held, so proving that a large member holds a
// file costs no second copy of the file. Anything the reader above would refuse is no match.
bool gunzip_matches(std::string_view member, std::string_view expected);

// The last eight bytes of a gzip member: the CRC-32 and the length (mod 2^32) of its contents.
struct GzipTrailer {
    std::uint32_t crc32 = 0;
    std::uint32_t isize = 0;
    bool operator==(const GzipTrailer&) const = default;
};

// The trailer that a gzip member of these bytes ends with, continuing from the trailer of the
// bytes before them, so a long input can be summed in pieces.
GzipTrailer gzip_trailer_of(std::string_view bytes, const GzipTrailer& before = {});

}  // namespace tarn
