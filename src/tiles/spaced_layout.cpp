#include "tiles/spaced_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"
#include "tiles/tile_kernels.hpp"

namespace tarn {

namespace {

// False only when the text cannot hold white space: no control, space, DEL or non-ASCII byte.
// Written without early exit or branches, so that it runs vectorised over long texts.
bool may_hold_space(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char odd = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        odd |= static_cast<unsigned char>(p[i] - '!') > '~' - '!';
    }
    return odd != 0;
}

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

}  // namespace

bool has_space(std::string_view text) { return may_hold_space(text) && contains_space(text); }

std::uint64_t count_words(std::string_view text) {
    std::uint64_t count = 0;
    for (Words words(text); words.next();) ++count;
    return count;
}

std::expected<std::string_view, std::string> spaced_payload(std::string_view text,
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
    if (!payload.make_room(room))
        return std::unexpected(std::string("unpack tiles: out of memory"));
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
    return std::string_view(payload.data(), writer.len());
}

}  // namespace tarn
