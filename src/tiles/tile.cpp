#include "tiles/tile.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/env.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "tiles/tile_kernels.hpp"

namespace tarn {

namespace {

constexpr std::uint32_t base = 36;

constexpr std::uint32_t dense_version = 2;
constexpr std::uint32_t spaced_version = 1;
constexpr std::size_t dense_tile_len = 4;
// Version, high and low tiles come before the payload.
constexpr std::size_t head_tiles = 3;
// Shorter texts cannot hold the three head tiles densely, so they are read as spaced text.
constexpr std::size_t min_dense_len = head_tiles * dense_tile_len;
// The payload length is written in two 16-bit tiles.
constexpr std::uint64_t max_payload_len = 0xFFFFFFFF;
constexpr std::uint64_t max_tile_value = 0xFFFFFFFF;

constexpr int default_level = 6;
constexpr int min_level = 0;
constexpr int max_level = 9;

constexpr std::size_t gzip_header_len = 10;
constexpr std::size_t gzip_trailer_len = 8;
constexpr unsigned char gzip_id1 = 0x1f;
constexpr unsigned char gzip_id2 = 0x8b;
constexpr unsigned char gzip_deflate = 8;
constexpr unsigned char gzip_os_unknown = 255;
enum GzipFlag : unsigned char { fhcrc = 0x02, fextra = 0x04, fname = 0x08, fcomment = 0x10 };
constexpr unsigned char gzip_reserved_flags = 0xE0;

// The longest match (258 bytes) costs at least two bits of deflate data, so no stream inflates
// by more than this; a buffer that size failing to hold the output means corrupt data.
constexpr std::size_t max_inflate_ratio = 1032;
// How far ahead of inflating output pages are mapped in: several times what text compresses to.
constexpr std::size_t max_prefault_ratio = 8;
// The first retry when the length hint was too small; later retries double.
constexpr std::size_t min_inflate_room = 64 * 1024;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Both scans below are written without early exit, branches or tables, in byte arithmetic, so
// that the compiler vectorises them: they run over every byte of texts tens of megabytes long.
bool all_symbols(std::string_view text) {
    const unsigned char* p = bytes_of(text);
    unsigned char bad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char letter = static_cast<unsigned char>(p[i] - 'a') < 26;
        unsigned char digit = static_cast<unsigned char>(p[i] - '0') < 10;
        bad |= (letter | digit) ^ 1;
    }
    return bad == 0;
}

// False only when the text cannot hold white space: no control, space, DEL or non-ASCII byte.
bool may_hold_space(std::string_view text) {
    const unsigned char* p = bytes_of(text);
    unsigned char odd = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        odd |= static_cast<unsigned char>(p[i] - '!') > '~' - '!';
    }
    return odd != 0;
}

bool has_space(std::string_view text) { return may_hold_space(text) && contains_space(text); }

// The symbol value of a byte known to be a symbol.
std::uint32_t symbol_value(unsigned char c) { return c >= 'a' ? c - 'a' : c - '0' + 26; }

std::uint32_t dense_value(const char* group) {
    auto sym = [&](int i) { return symbol_value(static_cast<unsigned char>(group[i])); };
    return ((sym(0) * base + sym(1)) * base + sym(2)) * base + sym(3);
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

// The character at byte i, for messages: a byte that does not start valid UTF-8 shows as U+FFFD.
char32_t char_at(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return b;
    return decode_utf8(text.substr(i, 4)).front();
}

// Where a payload is rebuilt: a buffer of its own, or the front of the tiles text's own buffer
// when the caller gives the text up. The payload never overtakes the text it is read from
// (every payload byte comes from at least two bytes of text), so the latter is safe and saves
// the first touch of a fresh buffer.
class PayloadBuffer {
  public:
    explicit PayloadBuffer(std::string* text) : text_(text) {}
    // Room for `len` bytes; false when memory runs out.
    bool make_room(std::size_t len) { return text_ != nullptr || allocate_zeroed(own_, len); }
    char* data() { return text_ != nullptr ? text_->data() : own_.data(); }

  private:
    std::string* text_;
    std::string own_;
};

// Rebuilds payload bytes from tile values: two bytes a tile, one from the last tile of an odd
// length. Its buffer holds at most what the caller proved the tiles can produce.
class PayloadWriter {
  public:
    PayloadWriter(char* out, std::size_t want) : out_(out), want_(want) {}
    bool done() const { return len_ == want_; }
    std::size_t len() const { return len_; }
    void add(std::uint32_t value) {
        if (want_ - len_ >= 2) out_[len_++] = static_cast<char>(value >> 8);
        out_[len_++] = static_cast<char>(value);
    }

  private:
    char* out_;
    std::size_t want_;
    std::size_t len_ = 0;
};

// The white-space-separated words of a text, one at a time (the text may be huge).
class Words {
  public:
    explicit Words(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        skip_space();
        if (pos_ >= text_.size()) return std::nullopt;
        std::size_t start = pos_;
        while (pos_ < text_.size() && space_len() == 0) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // The bytes not yet read.
    std::size_t left() const { return text_.size() - pos_; }

  private:
    std::size_t space_len() const {
        auto b = static_cast<unsigned char>(text_[pos_]);
        if (b < 0x80) return b == ' ' || (b >= '\t' && b <= '\r') ? 1 : 0;
        return space_length_at(text_, pos_);
    }
    void skip_space() {
        while (pos_ < text_.size()) {
            std::size_t n = space_len();
            if (n == 0) return;
            pos_ += n;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::unexpected<std::string> out_of_memory(std::string_view operation) {
    return std::unexpected(fmt::format("{}: out of memory", operation));
}

// The length of the gzip header at the front of the payload, optional fields included.
std::expected<std::size_t, std::string> gzip_header_length(std::string_view payload) {
    const unsigned char* p = bytes_of(payload);
    std::size_t size = payload.size();
    if (size >= 2 && (p[0] != gzip_id1 || p[1] != gzip_id2)) {
        return std::unexpected(std::string("invalid gzip header"));
    }
    if (size < gzip_header_len) return std::unexpected(std::string("truncated gzip header"));
    if (p[2] != gzip_deflate) {
        return std::unexpected(fmt::format("unsupported compression method {}", p[2]));
    }
    unsigned char flags = p[3];
    if (flags & gzip_reserved_flags) return std::unexpected(std::string("invalid gzip header"));
    std::size_t pos = gzip_header_len;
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
// up to the most the stream could possibly produce.
std::expected<std::string, std::string> inflate(std::string_view deflated, std::size_t hint,
                                                std::size_t& used) {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d{
        libdeflate_alloc_decompressor()};
    if (!d) return out_of_memory("gunzip");
    std::size_t limit = deflated.size() > SIZE_MAX / max_inflate_ratio - 1
                            ? SIZE_MAX
                            : (deflated.size() + 1) * max_inflate_ratio;
    std::size_t room = std::min(hint, limit);
    bool hinted = true;
    std::string out;
    while (true) {
        std::size_t produced = 0;
        libdeflate_result result{};
        auto inflate_into = [&](char* p, std::size_t) {
            // Fresh pages are mapped in on the other core ahead of the decompressor, as far as a
            // plausible stream reaches (a lying length field must not make it touch more).
            std::size_t ahead = std::min(room, deflated.size() * max_prefault_ratio);
            run_alongside([&] { prefault_pages(p, ahead); },
                          [&] {
                              result = libdeflate_deflate_decompress_ex(d.get(), deflated.data(),
                                                                        deflated.size(), p, room,
                                                                        &used, &produced);
                          },
                          ahead >= min_len_for_thread);
            return result == LIBDEFLATE_SUCCESS ? produced : 0;
        };
        if (!allocate_and_fill(out, room, 0, inflate_into)) {
            // A lying length field must not turn a small stream into a failure.
            if (!hinted || room <= min_inflate_room) return out_of_memory("gunzip");
            hinted = false;
            room = min_inflate_room;
            continue;
        }
        if (result == LIBDEFLATE_SUCCESS) return out;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) {
            return std::unexpected(std::string("gunzip: corrupt deflate stream"));
        }
        hinted = false;
        room = std::min(std::max(room, min_inflate_room / 2) * 2, limit);
    }
}

// The error of the first dense group that is not four symbols (the text has one).
std::string dense_group_error(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += dense_tile_len) {
        std::string_view group = text.substr(at, dense_tile_len);
        if (all_symbols(group)) continue;
        std::string utf8_error = utf8_error_text(group);
        if (!utf8_error.empty()) return "v2 utf8: " + utf8_error;
        return untile(group).error();
    }
    return "bad tile char";  // not reached: the caller found a byte that is not a symbol
}

std::uint32_t payload_len(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint32_t>((std::uint64_t{high} << 16 | low) & max_payload_len);
}

std::expected<std::string, std::string> unpack_dense(std::string_view text, bool only_symbols,
                                                     PayloadBuffer& payload) {
    if (text.size() % dense_tile_len != 0) {
        return std::unexpected(fmt::format("v2 tiles len {} not multiple of 4", text.size()));
    }
    if (!only_symbols) return std::unexpected(dense_group_error(text));
    const char* groups = text.data();
    std::size_t n_groups = text.size() / dense_tile_len;
    std::uint32_t version = dense_value(groups);
    if (version != dense_version) {
        return std::unexpected(fmt::format("bad tile version {}", version));
    }
    std::uint32_t want = payload_len(dense_value(groups + 4), dense_value(groups + 8));

    std::size_t pairs = std::min<std::size_t>(want / 2, n_groups - head_tiles);
    bool odd_tail = want % 2 == 1 && n_groups - head_tiles > pairs;
    std::size_t len = 2 * pairs + (odd_tail ? 1 : 0);
    if (!payload.make_room(len)) return out_of_memory("unpack tiles");
    const char* in = groups + min_dense_len;
    char* out = payload.data();
    // Every byte is a symbol (checked above), so the decoder's verdict adds nothing.
    decode_tile_pairs(in, reinterpret_cast<unsigned char*>(out), pairs);
    if (odd_tail) out[2 * pairs] = static_cast<char>(dense_value(in + dense_tile_len * pairs));
    if (len != want) {
        return std::unexpected(fmt::format("v2 tile payload len {} want {}", len, want));
    }
    return gunzip_bytes({payload.data(), len});
}

std::expected<std::string, std::string> unpack_spaced(std::string_view text,
                                                      PayloadBuffer& payload) {
    Words words(text);
    std::array<std::string_view, head_tiles> head;
    for (auto& word : head) {
        auto next = words.next();
        if (!next) return std::unexpected(std::string("tiles too short"));
        word = *next;
    }
    std::array<std::uint32_t, head_tiles> values{};
    for (std::size_t i = 0; i < head_tiles; ++i) {
        auto value = untile(head[i]);
        if (!value) return std::unexpected(value.error());
        if (i == 0 && *value != spaced_version) {
            return std::unexpected(fmt::format("bad tile version {}", *value));
        }
        values[i] = *value;
    }
    std::uint32_t want = payload_len(values[1], values[2]);
    // Each further word is at least one byte followed by a separator and yields two bytes.
    std::size_t room = std::min<std::size_t>(want, words.left() + 1);
    if (!payload.make_room(room)) return out_of_memory("unpack tiles");
    PayloadWriter writer(payload.data(), room);
    while (!writer.done()) {
        auto word = words.next();
        if (!word) break;
        auto value = untile(*word);
        if (!value) return std::unexpected(value.error());
        writer.add(*value);
    }
    if (writer.len() != want) {
        return std::unexpected(fmt::format("tile payload len {} want {}", writer.len(), want));
    }
    return gunzip_bytes({payload.data(), writer.len()});
}

std::expected<std::string, std::string> unpack_tiles(std::string_view text,
                                                     PayloadBuffer& payload) {
    std::string_view trimmed = trim_space(text);
    if (trimmed.empty()) return std::unexpected(std::string("tiles empty"));
    // Symbols alone settle the layout in one pass, as is usual for a text this program wrote.
    bool only_symbols = trimmed.size() >= min_dense_len && all_symbols(trimmed);
    if (!only_symbols && (trimmed.size() < min_dense_len || has_space(trimmed))) {
        return unpack_spaced(trimmed, payload);
    }
    return unpack_dense(trimmed, only_symbols, payload);
}

// The values of the head tiles and of the last few tiles of a text, and how many tiles it has.
struct TileFrame {
    std::uint32_t version = 0;
    std::uint32_t payload_len = 0;
    std::uint64_t payload_tiles = 0;
    // The first and last payload tiles, enough for the gzip magic and the trailer.
    static constexpr std::size_t kept = 5;
    std::array<std::uint32_t, kept> first{};
    std::array<std::uint32_t, kept> last{};  // a ring indexed by tile number mod kept
};

// The frame of a text of symbols alone.
std::optional<TileFrame> dense_frame(std::string_view text) {
    if (text.size() % dense_tile_len != 0) return std::nullopt;
    TileFrame frame;
    const char* groups = text.data();
    frame.version = dense_value(groups);
    frame.payload_len = payload_len(dense_value(groups + 4), dense_value(groups + 8));
    frame.payload_tiles = text.size() / dense_tile_len - head_tiles;
    const char* payload = groups + min_dense_len;
    for (std::size_t i = 0; i < TileFrame::kept && i < frame.payload_tiles; ++i) {
        frame.first[i] = dense_value(payload + dense_tile_len * i);
        std::size_t back = frame.payload_tiles - 1 - i;
        frame.last[back % TileFrame::kept] = dense_value(payload + dense_tile_len * back);
    }
    return frame;
}

std::optional<TileFrame> spaced_frame(std::string_view text) {
    TileFrame frame;
    Words words(text);
    std::uint64_t count = 0;
    while (auto word = words.next()) {
        auto value = untile(*word);
        if (!value) return std::nullopt;
        if (count == 0) frame.version = *value;
        if (count == 1) frame.payload_len = *value << 16;
        if (count == 2) frame.payload_len |= *value;
        if (count >= head_tiles) {
            std::uint64_t tile = count - head_tiles;
            if (tile < TileFrame::kept) frame.first[tile] = *value;
            frame.last[tile % TileFrame::kept] = *value;
        }
        ++count;
    }
    if (count < head_tiles) return std::nullopt;
    frame.payload_tiles = count - head_tiles;
    return frame;
}

// Payload byte k, read from the kept tiles of a frame whose tile count matches its length.
std::optional<unsigned char> frame_byte(const TileFrame& frame, std::uint64_t k) {
    std::uint64_t tile = k / 2;
    std::uint32_t value;
    if (tile < TileFrame::kept) {
        value = frame.first[tile];
    } else if (tile + TileFrame::kept >= frame.payload_tiles) {
        value = frame.last[tile % TileFrame::kept];
    } else {
        return std::nullopt;
    }
    bool high = k % 2 == 0 && k + 1 < frame.payload_len;
    return static_cast<unsigned char>(high ? value >> 8 : value);
}

// One gzip member of the bytes: the fixed header, the deflate stream and the trailer.
std::expected<std::string, std::string> gzip_member(std::string_view bytes, int level) {
    level = std::clamp(level, min_level, max_level);
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{
        libdeflate_alloc_compressor(level)};
    if (!compressor) return out_of_memory("gzip");

    std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), bytes.size());
    std::string payload;
    std::size_t deflated = 0;
    auto compress_into = [&](char* out, std::size_t) -> std::size_t {
        auto* p = reinterpret_cast<unsigned char*>(out);
        unsigned char extra_flags = level >= 9 ? 2 : level < 2 ? 4 : 0;
        const unsigned char header[gzip_header_len] = {
            gzip_id1, gzip_id2, gzip_deflate, 0, 0, 0, 0, 0, extra_flags, gzip_os_unknown};
        std::memcpy(p, header, gzip_header_len);
        // The checksum is a pass over the input of its own; it costs nothing beside the
        // compression.
        GzipTrailer trailer;
        run_alongside([&] { trailer = gzip_trailer_of(bytes); },
                      [&] {
                          deflated =
                              libdeflate_deflate_compress(compressor.get(), bytes.data(),
                                                          bytes.size(), p + gzip_header_len, bound);
                      },
                      bytes.size() >= min_len_for_thread);
        if (deflated == 0) return 0;
        put_le32(p + gzip_header_len + deflated, trailer.crc32);
        put_le32(p + gzip_header_len + deflated + 4, trailer.isize);
        return gzip_header_len + deflated + gzip_trailer_len;
    };
    if (!allocate_and_fill(payload, gzip_header_len + bound + gzip_trailer_len, 0, compress_into)) {
        return out_of_memory("gzip");
    }
    if (deflated == 0) {
        return std::unexpected(std::string("gzip finish: compressed data exceeds its bound"));
    }
    if (payload.size() > max_payload_len) {
        return std::unexpected(std::string("html gzip too large"));
    }
    return payload;
}

int level_from_environment() {
    auto setting = env_text("TARN_GZIP");
    return gzip_level_from(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
}

// The length of the dense text of an n-byte payload.
std::size_t dense_text_len(std::size_t n) { return dense_tile_len * (head_tiles + (n + 1) / 2); }

// Writes the dense text of a payload: version, length and payload tiles.
void put_dense_text(std::string_view payload, char* out) {
    std::size_t n = payload.size();
    put_tile(out, dense_version);
    put_tile(out + 4, static_cast<std::uint32_t>(n >> 16));
    put_tile(out + 8, static_cast<std::uint32_t>(n & 0xFFFF));
    out += min_dense_len;
    const unsigned char* p = bytes_of(payload);
    std::size_t pairs = n / 2;
    encode_tile_pairs(p, out, pairs);
    if (n % 2 == 1) put_tile(out + dense_tile_len * pairs, p[n - 1]);
}

// Adds up to `n` bytes of a group cut between pieces to `partial`; true once it is whole.
bool collect(std::array<char, DenseTilesReader::head_len>& partial, std::size_t& partial_len,
             std::size_t n, std::string_view& piece) {
    std::size_t take = std::min(n - partial_len, piece.size());
    std::memcpy(partial.data() + partial_len, piece.data(), take);
    partial_len += take;
    piece.remove_prefix(take);
    return partial_len == n;
}

}  // namespace

std::string tile4(std::uint32_t value) {
    std::string out(dense_tile_len, 'a');
    std::uint32_t v = value;
    for (std::size_t i = dense_tile_len; i-- > 0; v /= base) out[i] = tile_alphabet[v % base];
    return out;
}

std::expected<std::uint32_t, std::string> untile(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t symbol = tile_symbol_values[static_cast<unsigned char>(text[i])];
        if (symbol == not_a_symbol) {
            return std::unexpected("bad tile char " + debug_quote_char(char_at(text, i)));
        }
        value = value * base + symbol;
        if (value > max_tile_value) return std::unexpected(std::string("tile overflow"));
    }
    return static_cast<std::uint32_t>(value);
}

int gzip_level_from(std::optional<std::string_view> setting) {
    if (!setting) return default_level;
    std::string_view s = *setting;
    if (s == "best") return max_level;
    if (s == "fast") return 1;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return default_level;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return default_level;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFF) return default_level;
    }
    return static_cast<int>(std::min<std::uint64_t>(value, max_level));
}

std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes) {
    return pack_html_bytes_v2(bytes, level_from_environment());
}

std::expected<std::string, std::string> pack_html_bytes_v2(std::string_view bytes, int level) {
    auto payload = gzip_member(bytes, level);
    if (!payload) return std::unexpected(payload.error());
    std::string text;
    if (!allocate_and_fill(text, dense_text_len(payload->size()), 1, [&](char* p, std::size_t n) {
            put_dense_text(*payload, p);
            return n;
        })) {
        return out_of_memory("gzip");
    }
    return text;
}

std::expected<std::string, std::string> pack_html_bytes_v2_in_place(std::string& bytes) {
    auto payload = gzip_member(bytes, level_from_environment());
    if (!payload) return std::unexpected(payload.error());
    std::size_t len = dense_text_len(payload->size());
    std::string text;
    auto encode_into = [&](char* p, std::size_t n) {
        put_dense_text(*payload, p);
        return n;
    };
    if (bytes.capacity() > len) {
        // The bytes' pages are already in memory; a fresh buffer would have to be faulted in.
        text = std::move(bytes);
        text.resize_and_overwrite(len, encode_into);
    } else if (!allocate_and_fill(text, len, 1, encode_into)) {
        return out_of_memory("gzip");
    }
    return text;
}

std::expected<std::string, std::string> unpack_html_tiles(std::string_view text) {
    PayloadBuffer payload(nullptr);
    return unpack_tiles(text, payload);
}

std::expected<std::string, std::string> unpack_html_tiles_in_place(std::string& text) {
    PayloadBuffer payload(&text);
    return unpack_tiles(text, payload);
}

bool DenseTilesReader::add(std::string_view piece) {
    while (!refused_ && !piece.empty()) {
        if (!have_head_) {
            refused_ = !take_head(piece);
        } else if (len_ + 1 < want_) {
            refused_ = !take_tiles(piece);
        } else if (len_ < want_) {
            refused_ = !take_last_tile(piece);
        } else {
            refused_ = !take_space(piece);
            break;
        }
    }
    return !refused_;
}

std::optional<std::string> DenseTilesReader::finish() {
    if (refused_ || !have_head_ || len_ != want_ || partial_len_ != 0) return std::nullopt;
    payload_.resize(len_);
    return std::move(payload_);
}

bool DenseTilesReader::take_head(std::string_view& piece) {
    static_assert(head_len == min_dense_len);
    if (!collect(partial_, partial_len_, min_dense_len, piece)) return true;
    partial_len_ = 0;
    std::string_view head(partial_.data(), min_dense_len);
    if (!all_symbols(head) || dense_value(head.data()) != dense_version) return false;
    want_ = payload_len(dense_value(head.data() + 4), dense_value(head.data() + 8));
    // A claim the text cannot hold gets no memory; reading it whole yields the message.
    std::size_t tiles = text_len_ / dense_tile_len;
    if (want_ > 2 * (tiles > head_tiles ? tiles - head_tiles : 0)) return false;
    have_head_ = true;
    return want_ == 0 || allocate_zeroed(payload_, want_);
}

bool DenseTilesReader::take_tiles(std::string_view& piece) {
    auto* out = reinterpret_cast<unsigned char*>(payload_.data());
    if (partial_len_ > 0) {
        if (!collect(partial_, partial_len_, dense_tile_len, piece)) return true;
        partial_len_ = 0;
        if (!decode_tile_pairs(partial_.data(), out + len_, 1)) return false;
        len_ += 2;
        return true;
    }
    std::size_t pairs = std::min(piece.size() / dense_tile_len, (want_ - len_) / 2);
    if (!decode_tile_pairs(piece.data(), out + len_, pairs)) return false;
    len_ += 2 * pairs;
    piece.remove_prefix(dense_tile_len * pairs);
    if (len_ + 1 < want_ && piece.size() < dense_tile_len) {
        collect(partial_, partial_len_, dense_tile_len, piece);
    }
    return true;
}

// An odd payload ends with a tile that stands for one byte.
bool DenseTilesReader::take_last_tile(std::string_view& piece) {
    if (!collect(partial_, partial_len_, dense_tile_len, piece)) return true;
    partial_len_ = 0;
    std::string_view tile(partial_.data(), dense_tile_len);
    if (!all_symbols(tile)) return false;
    payload_[len_++] = static_cast<char>(dense_value(tile.data()));
    return true;
}

bool DenseTilesReader::take_space(std::string_view piece) {
    return std::ranges::all_of(piece, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::expected<std::string, std::string> gunzip_bytes(std::string_view payload) {
    auto header_len = gzip_header_length(payload);
    if (!header_len) return std::unexpected("gunzip: " + header_len.error());
    std::string_view deflated = payload.substr(*header_len);
    // The length field ends the member; when nothing follows the member it is the last four
    // bytes. It is only a hint: the member may be followed by other bytes, or be hostile.
    std::size_t hint = le32(bytes_of(payload.substr(payload.size() - 4)));
    std::size_t used = 0;
    auto out = inflate(deflated, hint, used);
    if (!out) return out;
    std::string_view rest = deflated.substr(used);
    if (rest.size() < gzip_trailer_len) {
        return std::unexpected(std::string("gunzip: truncated gzip trailer"));
    }
    GzipTrailer trailer = gzip_trailer_of(*out);
    if (le32(bytes_of(rest)) != trailer.crc32) {
        return std::unexpected(std::string("gunzip: crc-32 mismatch"));
    }
    if (le32(bytes_of(rest.substr(4))) != trailer.isize) {
        return std::unexpected(std::string("gunzip: length mismatch"));
    }
    return out;
}

std::uint64_t count_tiles(std::string_view text) {
    if (!has_space(text)) return text.size() / dense_tile_len;
    std::uint64_t count = 0;
    for (Words words(trim_space(text)); words.next();) ++count;
    return count;
}

GzipTrailer gzip_trailer_of(std::string_view bytes, const GzipTrailer& before) {
    return {static_cast<std::uint32_t>(libdeflate_crc32(before.crc32, bytes.data(), bytes.size())),
            static_cast<std::uint32_t>((before.isize + bytes.size()) & 0xFFFFFFFF)};
}

std::optional<GzipTrailer> tiles_gzip_trailer(std::string_view text) {
    std::string_view trimmed = trim_space(text);
    bool only_symbols = trimmed.size() >= min_dense_len && all_symbols(trimmed);
    bool dense = only_symbols || (trimmed.size() >= min_dense_len && !has_space(trimmed));
    if (dense && !only_symbols) return std::nullopt;
    auto frame = dense ? dense_frame(trimmed) : spaced_frame(trimmed);
    if (!frame) return std::nullopt;
    if (frame->version != (dense ? dense_version : spaced_version)) return std::nullopt;
    std::uint64_t n = frame->payload_len;
    if (frame->payload_tiles != (n + 1) / 2 || n < gzip_header_len + gzip_trailer_len) {
        return std::nullopt;
    }
    std::array<unsigned char, gzip_trailer_len> tail{};
    for (std::size_t i = 0; i < gzip_trailer_len; ++i) {
        auto byte = frame_byte(*frame, n - gzip_trailer_len + i);
        if (!byte) return std::nullopt;
        tail[i] = *byte;
    }
    if (frame_byte(*frame, 0) != gzip_id1 || frame_byte(*frame, 1) != gzip_id2) {
        return std::nullopt;
    }
    return GzipTrailer{le32(tail.data()), le32(tail.data() + 4)};
}

}  // namespace tarn
