// The language server: one conversation with one editor, JSON-RPC over framed messages.
//
// The server is fed the bytes the editor writes and hands back, through `send`, each message
// it writes in return, framed. It holds the open documents and nothing more; a closed
// document is forgotten. Every message is answered or dropped as the protocol says: a
// message that cannot be read gets the protocol's error, never the end of the conversation.
// Only an exit notification ends it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lsp/document.hpp"
#include "lsp/features.hpp"
#include "lsp/framing.hpp"

namespace tarn::lsp {

// JSON-RPC's and the protocol's error codes.
enum class ErrorCode {
    parse_error = -32700,
    invalid_request = -32600,
    method_not_found = -32601,
    invalid_params = -32602,
    internal_error = -32603,
    server_not_initialized = -32002,
};

class Server {
  public:
    using Send = std::function<void(std::string_view framed_message)>;
    explicit Server(Send send) : send_(std::move(send)) {}

    // Bytes from the editor, in pieces of any size.
    void receive(std::string_view bytes);

    bool exited() const { return state_ == State::exited; }
    // The status the process ends with after exit: 0 when a shutdown came first.
    int exit_status() const { return shut_down_before_exit_ ? 0 : 1; }

    std::size_t open_documents() const { return docs_.size(); }

  private:
    enum class State { fresh, running, shut_down, exited };

    void handle(const std::string& body);
    void handle_message(Json& message);
    void request(const Json& id, const std::string& method, Json& params);
    void notification(const std::string& method, Json& params);

    void open(Json& params);
    void change(Json& params);
    void close(const Json& params);
    Document& document(const Json& params);
    void publish(const std::string& uri, const Json& version, const Document* doc);

    void reply(const Json& id, Json result);
    void reply_error(const Json& id, ErrorCode code, std::string message);
    void notify(std::string method, Json params);
    void write(const Json& message);

    Send send_;
    FrameReader reader_;
    State state_ = State::fresh;
    bool shut_down_before_exit_ = false;
    std::unordered_map<std::string, std::unique_ptr<Document>> docs_;
};

}  // namespace tarn::lsp
