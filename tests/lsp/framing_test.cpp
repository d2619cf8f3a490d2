/*
 * Feeds bytes to a FrameReader and checks which messages and faults come out, in order. Each test
 * calls feed and then read_all, which drains next() until it has nothing more to give. The same
 * reader is used on after a fault, because what matters is that a sound message following the
 * damage is still read.
 */
#include "lsp/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::lsp {
namespace {

// Every body read, or "!" and the fault, in order.
std::vector<std::string> read_all(FrameReader& reader) {
    std::vector<std::string> got;
    while (auto frame = reader.next())
        got.push_back(frame->fault ? "!" + *frame->fault : frame->body);
    return got;
}

TEST(Framing, MessagesInAnyPieces) {
    // The second header has a lower-case name, extra blanks and another field after it, and must
    // still be read.
    const std::string bytes =
        framed("{\"a\":1}") + "content-length:  2 \r\nContent-Type: x\r\n\r\n{}";
    // Pieces of one byte split the input at every possible place, even within the blank line that
    // ends a header.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            reader.feed(std::string_view(bytes).substr(i, piece));
            for (auto& body : read_all(reader)) got.push_back(body);
        }
        // The extra parentheses keep the macro from taking the commas in the braces as its own.
        EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "{}"}));
    }
}

TEST(Framing, DamageIsSkippedAndReadingGoesOn) {
    struct Case {
        std::string bytes;
        std::vector<std::string> got;
    };
    // The 23-digit length fits no 64-bit integer and is reported as not a number. The last row is
    // one byte over the limit.
    const Case cases[] = {
        {"X-Thing: 1\r\n\r\n" + framed("{}"), {"!header without Content-Length", "{}"}},
        {"Content-Length: -1\r\n\r\n" + framed("{}"), {"!Content-Length is not a number", "{}"}},
        // The rest of a message whose header was lost, then a sound one.
        {"Content-Length: x\r\n\r\n{\"lost\":1}" + framed("{}"),
         {"!Content-Length is not a number", "{}"}},
        {"Content-Length: 99999999999999999999999\r\n\r\n" + framed("{}"),
         {"!Content-Length is not a number", "{}"}},
        {"Content-Length: 167772161\r\n\r\n",
         {"!message of 167772161 bytes is longer than 167772160"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        FrameReader reader;
        reader.feed(c.bytes);
        EXPECT_EQ(read_all(reader), c.got);
    }
}

TEST(Framing, AHeaderThatNeverEndsIsDropped) {
    FrameReader reader;
    reader.feed(std::string(max_header_len + 100, 'x'));
    // One fault for the whole run of bytes, not one for each part of it.
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"!header too long"}));
    reader.feed(framed("{}"));
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"{}"}));
}

TEST(Framing, AnOverlongMessageIsSkippedUnread) {
    FrameReader reader;
    const std::size_t len = max_message_len + 10;
    reader.feed("Content-Length: " + std::to_string(len) + "\r\n\r\n");
    // The fault comes once the header is read, before any byte of the body.
    ASSERT_EQ(read_all(reader).size(), 1u);
    const std::string chunk(1 << 20, ' ');
    for (std::size_t sent = 0; sent < len; sent += chunk.size()) {
        // The last piece is cut so that exactly len bytes are sent: with a limit of 167772160, 160
        // full chunks and then 10 bytes. More would put blanks ahead of the next header.
        reader.feed(std::string_view(chunk).substr(0, std::min(chunk.size(), len - sent)));
        EXPECT_TRUE(read_all(reader).empty());
    }
    reader.feed(framed("{}"));
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"{}"}));
}

}  // namespace
}  // namespace tarn::lsp
