/*
 * Opens bus files and reads them whole or in pieces, within bounds. The readers start at
 * open_bus_file and then either load the file up to max_bus_text_len or stream it through a
 * callback that keeps little state of its own. Streaming readers that demand text feed each piece
 * to a Utf8Checker and ask for its verdict after the last one, so a match or a full prefix found
 * early still depends on the rest of the file. The counter reader instead runs a small
 * byte-by-byte state machine that can stop early.
 */
#include "phases/bus_read.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace tarn {

namespace bus_detail {

std::optional<RegularFile> open_bus_file(const fs::path& path) {
    auto file = open_regular(path.c_str(), O_RDONLY);
    if (!file) return std::nullopt;
    return std::move(*file);
}

bool read_pieces_while(const RegularFile& file, const std::function<bool(std::string_view)>& take,
                       std::size_t max_len) {
    // Pieces come out of this local buffer, so `take` must copy whatever it wants to keep.
    std::string buffer(bus_piece_len, '\0');
    std::size_t total = 0;
    auto read = read_pieces(file.fd.get(), buffer, [&](std::string_view piece) {
        total += piece.size();
        // The bound is tested before `take` sees the piece. With max_len 100000 and two full
        // pieces of 65536 bytes, the first is taken and the second, bringing the total to 131072,
        // is refused unseen.
        return total <= max_len && take(piece);
    });
    // Two failures fold into one false: no value when reading failed, a false value when a piece
    // was declined.
    return read && *read;
}

bool read_every_piece(const RegularFile& file, const std::function<void(std::string_view)>& take,
                      std::size_t max_len) {
    return read_pieces_while(
        file,
        [&](std::string_view piece) {
            take(piece);
            return true;
        },
        max_len);
}

std::optional<std::string> read_whole_bounded(const RegularFile& file, std::size_t max_len) {
    // The size known from opening refuses a large file before memory is set aside for it;
    // read_whole gets the same bound because the file may grow afterwards.
    if (file.size > max_len) return std::nullopt;
    try {
        auto bytes = read_whole(file.fd, static_cast<std::size_t>(file.size), max_len);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace bus_detail

using namespace bus_detail;

std::optional<std::string> read_bus_bytes(const fs::path& path) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    return read_whole_bounded(*file, max_bus_text_len);
}

std::optional<std::string> read_bus_text(const fs::path& path) {
    auto text = read_bus_bytes(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

namespace {

// Reads a counter's text a piece at a time as parse_unsigned reads the trimmed whole: white
// space (Unicode's, as trim_space takes it), an optional "+", digits, white space. Leading zeros
// are counted past, so no more than the 20 digits of the largest 64-bit value are ever kept.
class UnsignedScan {
  public:
    // False once the text can no longer be such a number.
    bool add(std::string_view piece) {
        for (char c : piece) {
            if (!add_byte(static_cast<unsigned char>(c))) {
                // finish() looks at this mark, so the caller must stop at the first false: a digit
                // added later would set part_ back to digits.
                part_ = Part::bad;
                return false;
            }
        }
        return true;
    }

    // Needs at least one digit and no half-read character. " 007 " leaves "7" and gives 7, while
    // "000" leaves no digits but has reached Part::digits, so it gives 0. A 20-digit number beyond
    // 64 bits gets this far and is refused by parse_unsigned.
    std::optional<std::uint64_t> finish() const {
        if (part_ == Part::bad || pending_len_ != 0) return std::nullopt;
        // An empty file, one of white space alone and a lone "+" end here.
        if (part_ == Part::before || part_ == Part::sign) return std::nullopt;
        if (digits_.empty()) return 0;  // only zeros
        return parse_unsigned(digits_);
    }

  private:
    enum class Part { before, sign, digits, after, bad };
    static constexpr std::size_t max_digits = 20;

    // ASCII bytes are judged at once; a longer character is gathered in pending_ until want_len_
    // bytes are there, and must then be a space. For U+3000 (E3 80 80), E3 sets want_len_ to 3 and
    // the last 80 completes it, even if a read ended in between.
    bool add_byte(unsigned char b) {
        if (pending_len_ != 0) {
            if ((b & 0xC0) != 0x80) return false;
            pending_[pending_len_++] = static_cast<char>(b);
            if (pending_len_ < want_len_) return true;
            const std::string_view bytes(pending_.data(), pending_len_);
            pending_len_ = 0;
            const Utf8Char ch = utf8_char_at(bytes, 0);
            // The lead and continuation checks alone admit malformed sequences such as E0 80 80,
            // so the decoded length must also cover the bytes gathered.
            return ch.len == bytes.size() && is_unicode_space(ch.c) && add_space();
        }
        if (b >= 0x80) {
            // Bytes that cannot start a UTF-8 character get 0: stray continuation bytes, C0 and
            // C1, and F5 upwards.
            want_len_ = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
            if (want_len_ == 0) return false;
            pending_[pending_len_++] = static_cast<char>(b);
            return true;
        }
        if (is_unicode_space(b)) return add_space();
        if (b == '+') {
            if (part_ != Part::before) return false;
            part_ = Part::sign;
            return true;
        }
        // Once white space has closed the number, a further digit rules it out: "12 3" is not 12.
        if (b < '0' || b > '9' || part_ == Part::after) return false;
        part_ = Part::digits;
        // The zero is not stored, but part_ has already moved to digits, which is how finish()
        // tells "0" from no number.
        if (digits_.empty() && b == '0') return true;
        digits_.push_back(static_cast<char>(b));
        return digits_.size() <= max_digits;
    }

    // Space is ignored before the number, closes it after a digit, and is refused straight after
    // the sign, so "+ 5" is no number.
    bool add_space() {
        if (part_ == Part::sign) return false;
        if (part_ == Part::digits) part_ = Part::after;
        return true;
    }

    Part part_ = Part::before;
    std::string digits_;             // without leading zeros; "0" is the empty string
    std::array<char, 4> pending_{};  // a character cut between two reads
    std::size_t pending_len_ = 0;
    std::size_t want_len_ = 0;
};

}  // namespace

std::optional<std::uint64_t> read_bus_unsigned(const fs::path& path) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    // No Utf8Checker is needed: the scan itself refuses bytes that belong to no space, sign or
    // digit.
    UnsignedScan scan;
    // A counter is a few bytes: a small buffer, and only its digits kept.
    std::array<char, 4096> buffer{};
    auto read = read_pieces(file->fd.get(), buffer,
                            [&](std::string_view piece) { return scan.add(piece); });
    if (!read || !*read) return std::nullopt;
    return scan.finish();
}

bool bus_text_holds_all(const fs::path& path, std::initializer_list<std::string_view> parts) {
    auto file = open_bus_file(path);
    if (!file) return false;
    std::size_t longest = 0;
    for (std::string_view part : parts) longest = std::max(longest, part.size());
    std::vector<bool> found(parts.size(), false);
    std::string window;  // the end of the last piece, then the new one: a part may span both
    Utf8Checker checker;
    bool read = read_every_piece(*file, [&](std::string_view piece) {
        checker.add(piece);
        window += piece;
        std::size_t i = 0;
        for (std::string_view part : parts) {
            if (!found[i] && window.find(part) != std::string::npos) found[i] = true;
            ++i;
        }
        // A part of 5 bytes cut between two pieces has at most 4 of them in the earlier one, so
        // longest - 1 bytes of tail are enough to find it.
        const std::size_t keep = longest > 0 ? longest - 1 : 0;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    });
    // With no parts given, all_of holds and the answer is just whether the file reads as text.
    return read && checker.finish() && std::ranges::all_of(found, [](bool f) { return f; });
}

// Looks at the opened file's size and reads no content, so true does not mean that the file is
// UTF-8.
bool can_read_bus_file(const fs::path& path) {
    auto file = open_bus_file(path);
    return file && file->size <= max_bus_text_len;
}

std::optional<std::string> read_bus_prefix(const fs::path& path, std::size_t max_chars) {
    auto file = open_bus_file(path);
    if (!file) return std::nullopt;
    std::string prefix;
    std::size_t chars = 0;
    bool full = max_chars == 0;
    Utf8Checker checker;
    bool read = read_every_piece(*file, [&](std::string_view piece) {
        checker.add(piece);
        // Every byte but a continuation byte starts a character; a file that is not UTF-8 after
        // all is dropped whole below, so counting lead bytes is enough here.
        std::size_t end = 0;
        // The loop stops at the lead byte of the character after the last wanted one, not as soon
        // as the count is reached, so the last character keeps its continuation bytes even when
        // they arrive in the next piece. With max_chars 1 and "éx", C3 is counted, A9 passed, and
        // "x" sets full with end at 2. Once full, end stays 0 and nothing more is appended.
        for (; !full && end < piece.size(); ++end) {
            if ((static_cast<unsigned char>(piece[end]) & 0xC0) == 0x80) continue;
            if (chars == max_chars) {
                full = true;
                break;
            }
            ++chars;
        }
        prefix.append(piece.substr(0, end));
    });
    if (!read || !checker.finish()) return std::nullopt;
    return prefix;
}

bool read_bus_pieces(const fs::path& path, const std::function<void(std::string_view)>& take) {
    auto file = open_bus_file(path);
    if (!file) return false;
    Utf8Checker checker;
    bool read = read_every_piece(*file, [&](std::string_view piece) {
        checker.add(piece);
        take(piece);
    });
    return read && checker.finish();
}

}  // namespace tarn
