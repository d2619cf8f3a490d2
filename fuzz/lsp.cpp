// Fuzz target: the language server's reading of what an editor sends.
//
// The input's first byte picks how the rest is sent. Even: as raw bytes after an initialize,
// cut into pieces (the framing, the JSON and the message rules). Odd: as the text of a
// document, opened and then asked every question at positions taken from its own bytes (the
// analysis, positions in UTF-16 and the editing help on any text). Every message the server
// writes must be framed, valid JSON-RPC; only an exit notification may end the conversation.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "lsp/framing.hpp"
#include "lsp/server.hpp"

namespace {

using nlohmann::json;

void check_output(std::string_view out) {
    tarn::lsp::FrameReader reader;
    reader.feed(out);
    std::size_t framed_len = 0;
    while (auto frame = reader.next()) {
        if (frame->fault) __builtin_trap();
        json message = json::parse(frame->body, nullptr, false);
        if (message.is_discarded() || message["jsonrpc"] != "2.0") __builtin_trap();
        framed_len += tarn::lsp::framed(frame->body).size();
    }
    if (framed_len != out.size()) __builtin_trap();
}

std::string request(int id, const char* method, json params) {
    return tarn::lsp::framed(
        json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}
            .dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string out;
    tarn::lsp::Server server([&](std::string_view message) { out += message; });
    server.receive(request(0, "initialize", json::object()));
    if (data[0] % 2 == 0) {
        const std::size_t piece = 1 + data[0] / 2 % 64;
        for (std::size_t i = 0; i < rest.size() && !server.exited(); i += piece) {
            server.receive(rest.substr(i, piece));
        }
    } else {
        // A document's text comes as a JSON string, which is valid UTF-8.
        if (!tarn::is_valid_utf8(rest)) return -1;
        const json doc = {{"uri", "file:///f.tn"}};
        server.receive(tarn::lsp::framed(
            json{{"jsonrpc", "2.0"},
                 {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", "file:///f.tn"}, {"text", rest}}}}}}
                .dump()));
        server.receive(request(1, "textDocument/formatting", {{"textDocument", doc}}));
        server.receive(request(2, "textDocument/documentSymbol", {{"textDocument", doc}}));
        int id = 3;
        for (std::size_t i = 0; i < rest.size() && i < 64; i += 7) {
            const json pos = {{"line", static_cast<unsigned char>(rest[i]) % 8},
                              {"character", static_cast<unsigned char>(rest[i]) / 8}};
            for (const char* method :
                 {"textDocument/hover", "textDocument/definition", "textDocument/completion"}) {
                server.receive(request(id++, method, {{"textDocument", doc}, {"position", pos}}));
            }
        }
    }
    if (server.exited() && rest.find("exit") == std::string_view::npos) __builtin_trap();
    check_output(out);
    return 0;
}
