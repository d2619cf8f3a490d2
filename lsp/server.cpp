/*
 * Runs the conversation as a chain: receive takes frames from the reader, handle parses each body,
 * handle_message checks the JSON-RPC envelope, and request or notification picks the method by
 * whether an id is present. The state moves from fresh to running to shut_down to exited and
 * decides what is accepted. Parameter helpers throw BadParams, which handle turns into an error
 * reply or a log message, so the methods need no error paths of their own for it. Outgoing
 * messages are built by reply, reply_error or notify and leave through write.
 */
#include "lsp/server.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/build_config.hpp"
#include "lsp/message_json.hpp"

namespace tarn::lsp {

namespace {

// A parameter that is missing or of the wrong type: answered as invalid params.
struct BadParams : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const Json& member(const Json& object, const char* name) {
    // The check has to come first: operator[] on a const object requires the key to exist.
    if (!object.is_object() || !object.contains(name)) {
        throw BadParams(fmt::format("missing {}", name));
    }
    return object[name];
}

// The writable form, for callers that move a value out of the message. Without the check,
// operator[] would insert a null member here instead of failing.
Json& member(Json& object, const char* name) {
    if (!object.is_object() || !object.contains(name)) {
        throw BadParams(fmt::format("missing {}", name));
    }
    return object[name];
}

// Returns a reference into the message so that open and change can move a large text out rather
// than copy it. After such a move the message's own string no longer holds the text.
std::string& string_member(Json& object, const char* name) {
    Json& value = member(object, name);
    if (!value.is_string()) throw BadParams(fmt::format("{} is not a string", name));
    return value.get_ref<std::string&>();
}

std::string uri_of(const Json& params) {
    const Json& doc = member(params, "textDocument");
    const Json& uri = member(doc, "uri");
    if (!uri.is_string()) throw BadParams("uri is not a string");
    return uri.get<std::string>();
}

std::uint32_t position_number(const Json& pos, const char* name) {
    const Json& value = member(pos, name);
    // The sign test also catches unsigned values beyond the signed 64-bit range, which turn
    // negative when converted. 4294967295 is the largest number accepted; 4294967296 and 1.0 are
    // both refused.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw BadParams(fmt::format("{} is not a position", name));
    }
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

WirePos wire_pos_of(const Json& pos) {
    return {position_number(pos, "line"), position_number(pos, "character")};
}

// The library reads a braced list as an object when each element is a pair starting with a string,
// and as an array otherwise; so the two trigger characters stay an array. The change value 1 asks
// for the whole text on each change.
Json capabilities() {
    return {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
        {"documentFormattingProvider", true},
        {"documentSymbolProvider", true},
        {"definitionProvider", true},
        {"hoverProvider", true},
        {"completionProvider", {{"triggerCharacters", {" ", "\""}}}},
    };
}

}  // namespace

void Server::receive(std::string_view bytes) {
    reader_.feed(bytes);
    // The state is tested before each frame, so messages that follow an exit in the same piece are
    // not handled.
    while (state_ != State::exited) {
        auto frame = reader_.next();
        if (!frame) return;
        if (frame->fault) {
            reply_error(nullptr, ErrorCode::parse_error, *frame->fault);
            continue;
        }
        handle(frame->body);
    }
}

void Server::handle(const std::string& body) {
    Json message = parse_message(body);
    if (message.is_discarded()) {
        reply_error(nullptr, ErrorCode::parse_error, "message is not JSON");
        return;
    }
    // Nothing the editor sends may end the conversation: a fault in handling one message is
    // answered and the next message is read.
    const bool is_request = message.is_object() && message.contains("id");
    // A null id still makes a request, answered with a null id; what counts is that the member is
    // present.
    const Json id = is_request ? message["id"] : Json(nullptr);
    // A notification gets no reply: its fault goes to the editor's log instead.
    auto fault = [&](ErrorCode code, std::string text) {
        if (is_request) {
            reply_error(id, code, std::move(text));
        } else {
            notify("window/logMessage", {{"type", 1}, {"message", std::move(text)}});
        }
    };
    // The general handler must stay last: the other three types derive from std::exception, and it
    // would otherwise take BadParams and JSON errors and report them as internal errors.
    try {
        handle_message(message);
    } catch (const BadParams& e) {
        fault(ErrorCode::invalid_params, e.what());
    } catch (const Json::exception& e) {
        fault(ErrorCode::invalid_params, e.what());
    } catch (const std::bad_alloc&) {
        fault(ErrorCode::internal_error, "out of memory");
    } catch (const std::exception& e) {
        fault(ErrorCode::internal_error, e.what());
    }
}

void Server::handle_message(Json& message) {
    if (!message.is_object()) {
        reply_error(nullptr, ErrorCode::invalid_request, "message is not an object");
        return;
    }
    const bool has_id = message.contains("id");
    const Json id = has_id ? message["id"] : Json(nullptr);
    if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
        reply_error(nullptr, ErrorCode::invalid_request, "id is not a number or a string");
        return;
    }
    // Envelope errors are answered even when there is no id; the reply then carries null.
    if (!message.contains("jsonrpc") || message["jsonrpc"] != "2.0") {
        reply_error(id, ErrorCode::invalid_request, "jsonrpc is not \"2.0\"");
        return;
    }
    if (!message.contains("method")) {
        // A reply to a request of ours; the server sends none that need one.
        if (has_id && (message.contains("result") || message.contains("error"))) return;
        reply_error(id, ErrorCode::invalid_request, "message has no method");
        return;
    }
    if (!message["method"].is_string()) {
        reply_error(id, ErrorCode::invalid_request, "method is not a string");
        return;
    }
    const std::string method = message["method"].get<std::string>();
    // Stands in for absent params, so a method that needs some fails with "missing textDocument"
    // through the usual path. It is a named variable because params refers to it until the call is
    // done.
    Json no_params = Json::object();
    Json& params = message.contains("params") ? message["params"] : no_params;
    if (has_id) {
        request(id, method, params);
    } else {
        notification(method, params);
    }
}

void Server::request(const Json& id, const std::string& method, Json& params) {
    // These two tests guard the methods below, which can then assume a running server, apart from
    // initialize. A shutdown sent before initialize is refused here too, so it does not count as a
    // shutdown when exit comes. After shutdown even initialize is refused.
    if (state_ == State::fresh && method != "initialize") {
        reply_error(id, ErrorCode::server_not_initialized, "initialize comes first");
        return;
    }
    if (state_ == State::shut_down) {
        reply_error(id, ErrorCode::invalid_request, "the server is shut down");
        return;
    }
    if (method == "initialize") {
        if (state_ != State::fresh) {
            reply_error(id, ErrorCode::invalid_request, "already initialized");
            return;
        }
        state_ = State::running;
        reply(id, {{"capabilities", capabilities()},
                   {"serverInfo", {{"name", "tarn-lsp"}, {"version", "tt-2.0"}}}});
    } else if (method == "shutdown") {
        state_ = State::shut_down;
        docs_.clear();
        reply(id, nullptr);
    } else if (method == "textDocument/formatting") {
        Formatting result = formatting(document(params));
        // The reason goes out as an informational message ahead of the reply; the request itself
        // still gets a normal result, not an error.
        if (result.refused)
            notify("window/showMessage", {{"type", 3}, {"message", *result.refused}});
        reply(id, std::move(result.edits));
    } else if (method == "textDocument/documentSymbol") {
        reply(id, document_symbols(document(params)));
    } else if (method == "textDocument/definition") {
        reply(id, definition(document(params), uri_of(params),
                             wire_pos_of(member(params, "position"))));
    } else if (method == "textDocument/hover") {
        reply(id, hover(document(params), wire_pos_of(member(params, "position"))));
    } else if (method == "textDocument/completion") {
        reply(id, completion(document(params), wire_pos_of(member(params, "position"))));
    } else {
        reply_error(id, ErrorCode::method_not_found, fmt::format("no method {}", method));
    }
}

void Server::notification(const std::string& method, Json& params) {
    if (method == "exit") {
        // Read before state_ is overwritten, since exit_status depends on it. Exit is handled
        // ahead of the running test below, so it works in any state.
        shut_down_before_exit_ = state_ == State::shut_down;
        state_ = State::exited;
        docs_.clear();
        return;
    }
    // Before initialize and after shutdown, notifications are dropped.
    if (state_ != State::running) return;
    if (method == "textDocument/didOpen") {
        open(params);
    } else if (method == "textDocument/didChange") {
        change(params);
    } else if (method == "textDocument/didClose") {
        close(params);
    }
    // Others ("initialized", "$/cancelRequest", settings) need nothing.
}

void Server::open(Json& params) {
    Json& doc = member(params, "textDocument");
    const std::string uri = uri_of(params);
    std::string& text = string_member(doc, "text");
    // A missing version becomes null, which publish leaves out of its message.
    const Json version = doc.contains("version") ? doc["version"] : Json(nullptr);
    docs_.erase(uri);  // an old tree goes before the new one is built
    auto& slot = docs_[uri];
    slot = std::make_unique<Document>(std::move(text));
    publish(uri, version, slot.get());
}

void Server::change(Json& params) {
    const std::string uri = uri_of(params);
    Document& doc = document(params);
    Json& changes = member(params, "contentChanges");
    if (!changes.is_array()) throw BadParams("contentChanges is not an array");
    // Changes apply in order, each to the text the previous one left, so the index is asked again
    // on every round. An empty array changes nothing but still publishes.
    for (Json& c : changes) {
        std::string& text = string_member(c, "text");
        if (!c.contains("range")) {
            doc.replace(std::move(text));
            continue;
        }
        // A ranged change, which a client may send although the server asks for whole texts.
        const Json& range = c["range"];
        const Place from = doc.index().from_wire(wire_pos_of(member(range, "start")));
        const Place to = doc.index().from_wire(wire_pos_of(member(range, "end")));
        auto offset = [&](Place p) {
            const std::string_view line = doc.index().line(p.line);
            return static_cast<std::size_t>(line.data() - doc.text().data()) + p.byte;
        };
        const std::size_t a = offset(from);
        // A range whose end lies before its start becomes an insertion at the start. For "hello"
        // with a = 1, b = 3 and the text "X", the pieces "h", "X" and "lo" give "hXlo".
        const std::size_t b = std::max(a, offset(to));
        std::string next = doc.text().substr(0, a);
        next += text;
        next += std::string_view(doc.text()).substr(b);
        doc.replace(std::move(next));
    }
    const Json& text_doc = member(params, "textDocument");
    publish(uri, text_doc.contains("version") ? text_doc["version"] : Json(nullptr), &doc);
}

void Server::close(const Json& params) {
    const std::string uri = uri_of(params);
    // An empty diagnostics list clears what the editor still shows for the file. Closing a
    // document that is not open sends nothing.
    if (docs_.erase(uri) > 0) publish(uri, nullptr, nullptr);
}

// The reference lasts until the document is closed, opened again or dropped by shutdown or exit.
// An unknown uri throws, which ends as an error reply for a request and a log message for a
// notification.
Document& Server::document(const Json& params) {
    auto it = docs_.find(uri_of(params));
    if (it == docs_.end()) throw BadParams(fmt::format("document not open: {}", uri_of(params)));
    return *it->second;
}

void Server::publish(const std::string& uri, const Json& version, const Document* doc) {
    Json params = {{"uri", uri}, {"diagnostics", doc ? diagnostics_json(*doc) : Json::array()}};
    if (version.is_number_integer()) params["version"] = version;
    notify("textDocument/publishDiagnostics", std::move(params));
}

void Server::reply(const Json& id, Json result) {
    write({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::reply_error(const Json& id, ErrorCode code, std::string message) {
    write({{"jsonrpc", "2.0"},
           {"id", id},
           {"error", {{"code", static_cast<int>(code)}, {"message", std::move(message)}}}});
}

void Server::notify(std::string method, Json params) {
    write({{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
}

void Server::write(const Json& message) {
    // Bytes that are not UTF-8 are replaced because the library's strict mode would throw. A throw
    // while handle is already reporting a fault would not be caught by its other handlers and
    // would leave receive.
    send_(framed(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace tarn::lsp
