// The base protocol's framing: a header block ("Content-Length: N", CR LF after each header
// line, an empty line) and then N bytes of JSON.
//
// Bytes are fed as they arrive, in pieces of any size; complete messages come out one at a
// time. A damaged header is reported as a fault and skipped, and the reader finds its feet
// again at the next header that names a length, so one bad message never ends the
// conversation. A message longer than the bound is refused and its bytes are skipped unread
// into memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::lsp {

// The largest message body taken: a program file of the largest size the front end reads,
// written as a JSON string with room for escapes.
constexpr std::size_t max_message_len = std::size_t{160} << 20;

// A header block longer than this ends no header the protocol sends.
constexpr std::size_t max_header_len = 8 * 1024;

struct Frame {
    std::string body;
    std::optional<std::string> fault;  // set instead of a body for a message that was refused
};

class FrameReader {
  public:
    void feed(std::string_view bytes);
    // The next message, if one is complete.
    std::optional<Frame> next();

  private:
    std::optional<Frame> next_header();
    void drop(std::size_t len);

    std::string buffer_;
    std::size_t from_ = 0;             // bytes of buffer_ already taken
    std::optional<std::size_t> body_;  // the length of the body being read, after its header
    std::size_t skip_ = 0;             // bytes of a refused body still to come
};

// A message body with its header, ready to write.
std::string framed(std::string_view body);

}  // namespace tarn::lsp
