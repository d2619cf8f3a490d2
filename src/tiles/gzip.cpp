#include "tiles/gzip.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/memory.hpp"
#include "base/parallel.hpp"

namespace tarn {

namespace {

constexpr int min_level = 0;
constexpr int max_level = 9;

constexpr std::size_t header_len = 10;
constexpr std::size_t trailer_len = 8;
constexpr unsigned char id1 = 0x1f;
constexpr unsigned char id2 = 0x8b;
constexpr unsigned char method_deflate = 8;
constexpr unsigned char os_unknown = 255;
enum Flag : unsigned char { fhcrc = 0x02, fextra = 0x04, fname = 0x08, fcomment = 0x10 };
constexpr unsigned char reserved_flags = 0xE0;

// The longest match (258 bytes) costs at least two bits of deflate data, so no stream inflates
// by more than this; a buffer that size failing to hold the output means corrupt data.
constexpr std::size_t max_inflate_ratio = 1032;
// How far ahead of inflating output pages are mapped in: several times what text compresses to.
constexpr std::size_t max_prefault_ratio = 8;
// The first retry when the length hint was too small; later retries double.
constexpr std::size_t min_inflate_room = 64 * 1024;
// The pieces a member is inflated in when its contents are compared rather than kept.
constexpr std::size_t compare_piece_len = 256 * 1024;
// zlib counts its input in 32-bit lengths: a longer member is handed over in parts this long.
constexpr std::size_t max_zlib_feed = std::size_t{1} << 30;
// zlib's window bits for a gzip member (header and trailer checked), never a bare stream.
constexpr int gzip_window_bits = 16 + MAX_WBITS;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

void put_le32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t le32(const unsigned char* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::unexpected<std::string> out_of_memory(std::string_view operation) {
    return std::unexpected(fmt::format("{}: out of memory", operation));
}

std::unexpected<std::string> gunzip_error(std::string_view what) {
    return std::unexpected(fmt::format("gunzip: {}", what));
}

// The extra flags byte of the header: what the level says about the compression.
unsigned char extra_flags_of(int level) { return level >= 9 ? 2 : level < 2 ? 4 : 0; }

// The length of the gzip header at the front of the member, optional fields included.
std::expected<std::size_t, std::string> header_length(std::string_view member) {
    const unsigned char* p = bytes_of(member);
    std::size_t size = member.size();
    if (size >= 2 && (p[0] != id1 || p[1] != id2)) {
        return std::unexpected(std::string("invalid gzip header"));
    }
    if (size < header_len) return std::unexpected(std::string("truncated gzip header"));
    if (p[2] != method_deflate) {
        return std::unexpected(fmt::format("unsupported compression method {}", p[2]));
    }
    unsigned char flags = p[3];
    if (flags & reserved_flags) return std::unexpected(std::string("invalid gzip header"));
    std::size_t pos = header_len;
    auto truncated = [] { return std::unexpected(std::string("truncated gzip header")); };
    if (flags & fextra) {
        if (size - pos < 2) return truncated();
        std::size_t extra = p[pos] | std::size_t{p[pos + 1]} << 8;
        if (size - pos - 2 < extra) return truncated();
        pos += 2 + extra;
    }
    for (unsigned char field : {fname, fcomment}) {
        if (!(flags & field)) continue;
        const void* end = std::memchr(p + pos, 0, size - pos);
        if (end == nullptr) return truncated();
        pos = static_cast<const unsigned char*>(end) - p + 1;
    }
    if (flags & fhcrc) {
        if (size - pos < 2) return truncated();
        std::uint32_t crc = libdeflate_crc32(0, p, pos) & 0xFFFF;
        if (crc != (p[pos] | std::uint32_t{p[pos + 1]} << 8)) {
            return std::unexpected(std::string("gzip header crc mismatch"));
        }
        pos += 2;
    }
    return pos;
}

// Inflates a raw deflate stream. libdeflate needs the whole output buffer up front, so the
// length hint is tried first and the buffer grows (from scratch) while the stream wants more,
// up to the most the stream could possibly produce or the caller accepts, whichever is less.
std::expected<std::string, std::string> inflate(std::string_view deflated, std::size_t hint,
                                                std::size_t max_len, std::size_t& used) {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d{
        libdeflate_alloc_decompressor()};
    if (!d) return out_of_memory("gunzip");
    std::size_t stream_limit = deflated.size() > SIZE_MAX / max_inflate_ratio - 1
                                   ? SIZE_MAX
                                   : (deflated.size() + 1) * max_inflate_ratio;
    std::size_t limit = std::min(stream_limit, max_len);
    std::size_t room = std::min(hint, limit);
    bool hinted = true;
    std::string out;
    while (true) {
        std::size_t produced = 0;
        libdeflate_result result{};
        // The output is written inside its own allocation (no zero-fill first); its length is
        // what the decompressor produced, or nothing when it needs more room.
        bool made = allocate_and_fill(out, room, 0, [&](char* p, std::size_t n) {
            // Fresh pages are mapped in on the other core ahead of the decompressor, as far as a
            // plausible stream reaches (a lying length field must not make it touch more).
            std::size_t ahead = std::min(n, deflated.size() * max_prefault_ratio);
            run_alongside([&] { prefault_pages(p, ahead); },
                          [&] {
                              result = libdeflate_deflate_decompress_ex(d.get(), deflated.data(),
                                                                        deflated.size(), p, n,
                                                                        &used, &produced);
                          },
                          ahead >= min_len_for_thread);
            return result == LIBDEFLATE_SUCCESS ? produced : std::size_t{0};
        });
        if (!made) {
            // A lying length field must not turn a small stream into a failure.
            if (!hinted || room <= min_inflate_room) return out_of_memory("gunzip");
            hinted = false;
            room = std::min(min_inflate_room, limit);
            continue;
        }
        if (result == LIBDEFLATE_SUCCESS) return out;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return gunzip_error("corrupt deflate stream");
        if (room >= limit) {
            if (limit == stream_limit) return gunzip_error("corrupt deflate stream");
            return gunzip_error(fmt::format("contents exceed {} bytes", max_len));
        }
        hinted = false;
        room = std::min(std::max(room, min_inflate_room / 2) * 2, limit);
    }
}

}  // namespace

int gzip_level_from(std::optional<std::string_view> setting) {
    if (!setting) return default_gzip_level;
    std::string_view s = *setting;
    if (s == "best") return max_level;
    if (s == "fast") return 1;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return default_gzip_level;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return default_gzip_level;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFF) return default_gzip_level;
    }
    return static_cast<int>(std::min<std::uint64_t>(value, max_level));
}

std::expected<std::string, std::string> gzip_bytes(std::string_view bytes, int level) {
    level = std::clamp(level, min_level, max_level);
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{
        libdeflate_alloc_compressor(level)};
    if (!compressor) return out_of_memory("gzip");

    std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), bytes.size());
    std::string member;
    std::size_t deflated = 0;
    // The member is written inside its own allocation, so no byte is zero-filled first.
    bool made =
        allocate_and_fill(member, header_len + bound + trailer_len, 0, [&](char* out, std::size_t) {
            auto* p = reinterpret_cast<unsigned char*>(out);
            const unsigned char header[header_len] = {
                id1, id2, method_deflate, 0, 0, 0, 0, 0, extra_flags_of(level), os_unknown};
            std::memcpy(p, header, header_len);
            // The checksum is a pass over the input of its own; it costs nothing beside the
            // compression.
            GzipTrailer trailer;
            run_alongside([&] { trailer = gzip_trailer_of(bytes); },
                          [&] {
                              deflated =
                                  libdeflate_deflate_compress(compressor.get(), bytes.data(),
                                                              bytes.size(), p + header_len, bound);
                          },
                          bytes.size() >= min_len_for_thread);
            if (deflated == 0) return std::size_t{0};
            put_le32(p + header_len + deflated, trailer.crc32);
            put_le32(p + header_len + deflated + 4, trailer.isize);
            return header_len + deflated + trailer_len;
        });
    if (!made) return out_of_memory("gzip");
    if (deflated == 0) {
        return std::unexpected(std::string("gzip finish: compressed data exceeds its bound"));
    }
    return member;
}

std::expected<std::string, std::string> gunzip_bytes(std::string_view member, std::size_t max_len) {
    auto header = header_length(member);
    if (!header) return gunzip_error(header.error());
    std::string_view deflated = member.substr(*header);
    // The length field ends the member; when nothing follows the member it is the last four
    // bytes. It is only a hint: the member may be followed by other bytes, or be hostile.
    std::size_t hint = le32(bytes_of(member.substr(member.size() - 4)));
    std::size_t used = 0;
    auto out = inflate(deflated, hint, max_len, used);
    if (!out) return out;
    std::string_view rest = deflated.substr(used);
    if (rest.size() < trailer_len) return gunzip_error("truncated gzip trailer");
    GzipTrailer trailer = gzip_trailer_of(*out);
    if (le32(bytes_of(rest)) != trailer.crc32) return gunzip_error("crc-32 mismatch");
    if (le32(bytes_of(rest.substr(4))) != trailer.isize) return gunzip_error("length mismatch");
    return out;
}

bool gunzip_matches(std::string_view member, std::string_view expected) {
    // The header's own checks first, as the whole-member reader makes them.
    if (!header_length(member)) return false;
    z_stream z{};
    if (inflateInit2(&z, gzip_window_bits) != Z_OK) return false;
    std::vector<unsigned char> out(compare_piece_len);
    std::size_t fed = 0;
    std::size_t done = 0;
    int rc = Z_OK;
    while (true) {
        if (z.avail_in == 0 && fed < member.size()) {
            std::size_t part = std::min(max_zlib_feed, member.size() - fed);
            z.next_in = const_cast<Bytef*>(bytes_of(member.substr(fed)));
            z.avail_in = static_cast<uInt>(part);
            fed += part;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        std::size_t got = out.size() - z.avail_out;
        if (got > expected.size() - done ||
            std::memcmp(out.data(), expected.data() + done, got) != 0) {
            rc = Z_DATA_ERROR;
            break;
        }
        done += got;
        if (rc == Z_STREAM_END) break;
        // No progress with all of the member handed over: it is cut short.
        bool stuck = rc == Z_BUF_ERROR && z.avail_in == 0 && fed == member.size();
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || stuck) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && done == expected.size();
}

GzipTrailer gzip_trailer_of(std::string_view bytes, const GzipTrailer& before) {
    return {static_cast<std::uint32_t>(libdeflate_crc32(before.crc32, bytes.data(), bytes.size())),
            static_cast<std::uint32_t>((before.isize + bytes.size()) & 0xFFFFFFFF)};
}

}  // namespace tarn
