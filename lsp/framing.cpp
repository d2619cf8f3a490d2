/*
 * Turns a byte stream into message bodies with one buffer and an offset to the first byte not yet
 * taken. feed appends; next reads a header, remembers the length it named and hands out the body
 * once that many bytes are there. One piece can complete several messages, so next is to be called
 * until it gives nothing. While part of a refused body is outstanding, feed discards those bytes
 * and next gives nothing.
 */
#include "lsp/framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tarn::lsp {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the last "content-length:" of a header block begins (any case): what comes before it
// is the rest of a message that was lost.
std::size_t find_length_header(std::string_view block) {
    constexpr std::string_view name = "content-length:";
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i + name.size() <= block.size(); ++i) {
        if (std::equal(name.begin(), name.end(), block.begin() + i,
                       [](char a, char b) { return a == lower(b); })) {
            found = i;
        }
    }
    return found;
}

// The value of the length header, digits only, blanks around it allowed.
std::optional<std::size_t> length_value(std::string_view block, std::size_t header) {
    std::size_t i = header + std::string_view("content-length:").size();
    std::size_t end = block.find("\r\n", i);
    if (end == std::string_view::npos) end = block.size();
    while (i < end && (block[i] == ' ' || block[i] == '\t')) ++i;
    while (end > i && (block[end - 1] == ' ' || block[end - 1] == '\t')) --end;
    if (i == end) return std::nullopt;
    std::size_t value = 0;
    auto [p, ec] = std::from_chars(block.data() + i, block.data() + end, value);
    // Trailing characters and overflow both count as no number: "12" gives 12, while "12a" stops
    // at the a, short of the end. A minus sign fails too, as the value is unsigned.
    if (ec != std::errc{} || p != block.data() + end) return std::nullopt;
    return value;
}

}  // namespace

void FrameReader::feed(std::string_view bytes) {
    if (skip_ > 0) {
        const std::size_t skipped = std::min(skip_, bytes.size());
        skip_ -= skipped;
        bytes.remove_prefix(skipped);
    }
    // Waiting until at least half is taken keeps the copying linear: the bytes moved down never
    // outnumber those removed. With 100 bytes buffered and 60 taken, 40 move.
    if (from_ > 0 && from_ * 2 >= buffer_.size()) {
        buffer_.erase(0, from_);
        from_ = 0;
    }
    buffer_.append(bytes);
}

void FrameReader::drop(std::size_t len) {
    from_ += len;
    if (from_ == buffer_.size()) {
        buffer_.clear();
        from_ = 0;
    }
}

std::optional<Frame> FrameReader::next() {
    if (skip_ > 0) return std::nullopt;
    if (!body_) return next_header();
    const std::string_view rest = std::string_view(buffer_).substr(from_);
    if (rest.size() < *body_) return std::nullopt;
    // The body is copied out before drop, which may clear the buffer that rest views.
    Frame frame{std::string(rest.substr(0, *body_)), std::nullopt};
    drop(*body_);
    body_.reset();
    return frame;
}

std::optional<Frame> FrameReader::next_header() {
    const std::string_view rest = std::string_view(buffer_).substr(from_);
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (rest.size() <= max_header_len) return std::nullopt;
        // Keep the tail: a header may have begun in it.
        drop(rest.size() - 16);
        return Frame{{}, "header too long"};
    }
    const std::string_view block = rest.substr(0, end + 2);
    const std::size_t header = find_length_header(block);
    // Read before the block is dropped: dropping may clear the buffer it views.
    const auto len = header == std::string_view::npos ? std::nullopt : length_value(block, header);
    drop(end + 4);
    if (header == std::string_view::npos) return Frame{{}, "header without Content-Length"};
    if (!len) return Frame{{}, "Content-Length is not a number"};
    if (*len > max_message_len) {
        // The header is already dropped, so this counts bytes after it. For a length of 200000000
        // with 1000 bytes buffered, those 1000 go now and skip_ becomes 199999000, which feed
        // works off.
        const std::size_t buffered = buffer_.size() - from_;
        const std::size_t skipped = std::min(*len, buffered);
        drop(skipped);
        skip_ = *len - skipped;
        return Frame{{},
                     fmt::format("message of {} bytes is longer than {}", *len, max_message_len)};
    }
    body_ = *len;
    // The body may have arrived with its header, so it is tried at once; a length of 0 gives an
    // empty body here. With body_ set, next does not return to this function.
    return next();
}

std::string framed(std::string_view body) {
    std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
    out += body;
    return out;
}

}  // namespace tarn::lsp
