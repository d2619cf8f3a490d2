// Conversations with the built server over a real pipe: each row is the messages an editor
// writes and the messages the server must write back, in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/spawn.hpp"
#include "lsp/features.hpp"

namespace tarn::lsp {
namespace {

using nlohmann::json;

// The length counts the bytes of the body, not its characters: a body with one é counts two for
// it.
std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What a row sends: a JSON text, framed; raw bytes are sent as they are.
struct In {
    std::string text;
    // False by default, so a row can write {init} and get a framed message.
    bool raw = false;
};
In raw(std::string bytes) { return {std::move(bytes), true}; }

struct Conversation {
    std::vector<json> out;
    // Stays -1 when the process could not be run, which equals no row's expected status.
    int status = -1;
};

// All input is written before the server starts, so a row cannot react to a reply; it can only fix
// the order of what is sent. The output is then cut back into messages by their headers.
Conversation converse(const std::vector<In>& in) {
    // The process id keeps test processes that run side by side from sharing a file.
    const std::filesystem::path input =
        std::filesystem::path(testing::TempDir()) / ("lsp_in_" + std::to_string(::getpid()));
    {
        // The inner scope closes the file, and so flushes it, before cat reads it. Binary mode
        // keeps each \r\n as written.
        std::ofstream file(input, std::ios::binary);
        for (const In& m : in) file << (m.raw ? m.text : frame(m.text));
    }
    SpawnOptions options;
    // A server that never ends fails its row instead of hanging the tests. In the command below,
    // $0 is the server and $1 the input file; cat's end closes the pipe, which is how the server
    // sees the editor go away.
    options.time_limit = std::chrono::seconds(30);
    // cat writes into a pipe, as an editor does; the script is fixed, the paths its arguments.
    auto result = run_process(
        {"sh", "-c", "cat \"$1\" | exec \"$0\"", TARN_LSP_BINARY, input.string()}, options);
    // Comes before the result is looked at, so the file goes away on failure too.
    std::filesystem::remove(input);
    Conversation c;
    if (!result) {
        // An ASSERT macro returns without a value and can't be used in a function that returns
        // one.
        ADD_FAILURE() << result.error();
        return c;
    }
    // A pipeline's status is that of its last command, here the server, not cat.
    c.status = result->status_or_one();
    std::string_view rest = result->out;
    while (!rest.empty()) {
        const std::size_t header_end = rest.find("\r\n\r\n");
        // Anything else on standard output, such as a stray print, fails here. The loop has to
        // end, as the start of the next message is no longer known; the messages already read are
        // kept.
        if (!rest.starts_with("Content-Length: ") || header_end == std::string_view::npos) {
            ADD_FAILURE() << "not a framed message: " << rest;
            break;
        }
        // 16 is the length of "Content-Length: ". For a message with the body {} the header ends
        // at 17, the digits are the one character at 16, the body starts at 21 and 23 bytes are
        // removed.
        const std::size_t len = std::stoul(std::string(rest.substr(16, header_end - 16)));
        c.out.push_back(json::parse(rest.substr(header_end + 4, len)));
        rest.remove_prefix(header_end + 4 + len);
    }
    return c;
}

// An object matches when each member the pattern names matches; arrays match element by
// element and in length; anything else is equal.
bool matches(const json& pattern, const json& actual) {
    // Members that only the actual message has are ignored, so {"id":0} matches
    // {"jsonrpc":"2.0","id":0} and an empty object matches any object.
    if (pattern.is_object()) {
        if (!actual.is_object()) return false;
        for (const auto& [key, value] : pattern.items()) {
            // contains must come first: reading a missing key from a const json is undefined.
            if (!actual.contains(key) || !matches(value, actual[key])) return false;
        }
        return true;
    }
    if (pattern.is_array()) {
        // Equal length lets an empty list mean no diagnostics at all and a list of one mean
        // exactly one.
        if (!actual.is_array() || actual.size() != pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (!matches(pattern[i], actual[i])) return false;
        }
        return true;
    }
    return pattern == actual;
}

const std::string init = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
// A pattern, not the full reply; the first row checks the capabilities themselves.
const std::string init_reply = R"({"id":0,"result":{"capabilities":{}}})";
// The id 99 keeps its reply apart from those of the rows' own requests, which use small numbers.
const std::string shutdown = R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})";
// Has no id, so it is a notification and gets no reply.
const std::string exit_note = R"({"jsonrpc":"2.0","method":"exit"})";

// Building the message as json escapes the quotes and line breaks in the text. open, change and at
// all use the same URI, so they speak of one document.
std::string open(const std::string& text) {
    return json{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params",
         {{"textDocument",
           {{"uri", "file:///w/a.tn"}, {"languageId", "tarn"}, {"version", 1}, {"text", text}}}}}}
        .dump();
}

// A change without a range replaces the whole text. The extra braces around "text" make a list
// holding one object; with one pair fewer it would be a plain object.
std::string change(const std::string& text) {
    return json{{"jsonrpc", "2.0"},
                {"method", "textDocument/didChange"},
                {"params",
                 {{"textDocument", {{"uri", "file:///w/a.tn"}, {"version", 2}}},
                  {"contentChanges", {{{"text", text}}}}}}}
        .dump();
}

// Line and character count from 0, as the protocol has it. They are signed so that a row can send
// a line of -1.
std::string at(int id, const std::string& method, int line, int character) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", method},
                {"params",
                 {{"textDocument", {{"uri", "file:///w/a.tn"}}},
                  {"position", {{"line", line}, {"character", character}}}}}}
        .dump();
}

// Takes the list as JSON text and gives a pattern, so an entry may name just the members that
// matter.
std::string diagnostics(const std::string& list) {
    return R"({"method":"textDocument/publishDiagnostics","params":{"uri":"file:///w/a.tn","diagnostics":)" +
           list + "}}";
}

const std::string door = "probe door:\n  get \"http://door.example/\"\nmain:\n  run door\n";

struct Row {
    std::string name;
    std::vector<In> in;
    std::vector<std::string> out;  // patterns
    // 0 only when a shutdown request came before exit.
    int status;
};

TEST(Conversation, Rows) {
    // Depends on where the source tree lies, so it is computed and then pasted into a pattern.
    const std::string gate_uri =
        file_uri(std::filesystem::path(TARN_LSP_ROOT) / "examples/gates/door_gate.tn");
    // In the UTF-16 row the # is the 14th character of its line, hence 2:14 in the message.
    // Counted from 0 that is 13, but the emoji takes two code units, so the range starts at 14. In
    // the row of unreadable input, the unknown notification gets no answer while the unknown
    // request gets -32601, and the didChange without usable params is only logged, as it has no id
    // to answer.
    const std::vector<Row> rows = {
        {"a whole conversation ends with status 0",
         {{init},
          {R"({"jsonrpc":"2.0","method":"initialized","params":{}})"},
          {shutdown},
          {exit_note}},
         {R"({"id":0,"result":{"capabilities":{"positionEncoding":"utf-16",
             "textDocumentSync":{"openClose":true,"change":1},"definitionProvider":true,
             "documentFormattingProvider":true},"serverInfo":{"name":"tarn-lsp"}}})",
          R"({"id":99,"result":null})"},
         0},
        {"exit without shutdown ends with status 1", {{init}, {exit_note}}, {init_reply}, 1},
        {"the editor going away ends with status 1", {{init}}, {init_reply}, 1},
        {"before initialize: requests refused, notifications dropped",
         {{open("main:\n")}, {at(1, "textDocument/hover", 0, 0)}, {init}, {exit_note}},
         {R"({"id":1,"error":{"code":-32002}})", init_reply},
         1},
        {"what cannot be read is answered and the conversation goes on",
         {{init},
          {"{not json"},
          raw("Content-Type: x\r\n\r\n"),
          raw("Content-Length: lots\r\n\r\n"),
          {R"([1,2])"},
          {R"({"id":1,"method":"shutdown"})"},
          {R"({"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"})"},
          {R"({"jsonrpc":"2.0","id":2})"},
          {R"({"jsonrpc":"2.0","id":3,"method":"no/such"})"},
          {R"({"jsonrpc":"2.0","method":"no/such"})"},
          {R"({"jsonrpc":"2.0","id":4,"method":"textDocument/hover","params":{}})"},
          {at(5, "textDocument/hover", 0, 0)},
          {open(door)},
          {at(6, "textDocument/hover", -1, 0)},
          {R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{}})"},
          {shutdown},
          {at(7, "textDocument/hover", 0, 0)},
          {exit_note}},
         {init_reply, R"({"id":null,"error":{"code":-32700}})",
          R"({"id":null,"error":{"code":-32700,"message":"header without Content-Length"}})",
          R"({"id":null,"error":{"code":-32700}})", R"({"id":null,"error":{"code":-32600}})",
          R"({"id":1,"error":{"code":-32600}})", R"({"id":null,"error":{"code":-32600}})",
          R"({"id":2,"error":{"code":-32600}})", R"({"id":3,"error":{"code":-32601}})",
          R"({"id":4,"error":{"code":-32602}})",
          R"({"id":5,"error":{"code":-32602,"message":"document not open: file:///w/a.tn"}})",
          diagnostics("[]"), R"({"id":6,"error":{"code":-32602}})",
          R"({"method":"window/logMessage","params":{"type":1}})", R"({"id":99,"result":null})",
          R"({"id":7,"error":{"code":-32600}})"},
         0},
        {"diagnostics follow every change, in UTF-16 columns, and clear on close",
         {{init},
          {open("main:\n  print \"😀é\" # note\n")},
          {change("main:\n  run lcoal\n")},
          {change("main:\n  exit 0\n")},
          {R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///w/a.tn"}}})"},
          {exit_note}},
         {init_reply,
          diagnostics(R"([{"severity":1,"message":"lexer error at 2:14: unexpected character '#'",
              "range":{"start":{"line":1,"character":14},"end":{"line":1,"character":15}}},
              {"severity":3}])"),
          diagnostics(R"([{"severity":2,"range":{"start":{"line":1,"character":6},
              "end":{"line":1,"character":11}}}])"),
          diagnostics("[]"), diagnostics("[]")},
         1},
        {"definitions: a run to its probe, a gate to its file",
         {{init},
          {open(door + "  gate \"door_gate.tn\"\n  run nothing\n")},
          {at(1, "textDocument/definition", 3, 7)},
          {at(2, "textDocument/definition", 4, 10)},
          {at(3, "textDocument/definition", 5, 6)},
          {exit_note}},
         {init_reply, diagnostics(R"([{"severity":2}])"),
          R"({"id":1,"result":{"uri":"file:///w/a.tn","range":{"start":{"line":0,"character":6},
              "end":{"line":0,"character":10}}}})",
          R"({"id":2,"result":{"uri":")" + gate_uri + R"("}})", R"({"id":3,"result":null})"},
         1},
        {"formatting, symbols, hover and completion",
         {{init},
          {open("main:\n    run  door\nprobe door:\n    get \"http://door.example/\"\n")},
          {R"({"jsonrpc":"2.0","id":1,"method":"textDocument/formatting","params":{"textDocument":{"uri":"file:///w/a.tn"},"options":{"tabSize":2,"insertSpaces":true}}})"},
          {R"({"jsonrpc":"2.0","id":2,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///w/a.tn"}}})"},
          {at(3, "textDocument/hover", 1, 9)},
          {change("probe door:\n  get \"http://x\"\nmain:\n  run \n  gate \"\n")},
          {at(4, "textDocument/completion", 3, 6)},
          {at(5, "textDocument/completion", 4, 8)},
          {exit_note}},
         {init_reply, diagnostics("[]"),
          R"({"id":1,"result":[{"newText":"probe door:\n  get \"http://door.example/\"\nmain:\n  run door\n",
              "range":{"start":{"line":0,"character":0},"end":{"line":4,"character":0}}}]})",
          R"({"id":2,"result":[{"name":"main","kind":2},{"name":"door","kind":12,
              "children":[{"name":"http://door.example/"}]}]})",
          R"({"id":3,"result":{"contents":{"kind":"markdown"},"range":{"start":{"line":1,"character":4},
              "end":{"line":1,"character":13}}}})",
          diagnostics(R"([{"severity":1}])"), R"({"id":4,"result":[{"label":"door"}]})",
          R"({"id":5,"result":[{"label":"door_gate.tn"},{"label":"hello.tn"}]})"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Conversation c = converse(row.in);
        EXPECT_EQ(c.status, row.status);
        // Stops before the indexing below and prints all messages, since a missing or extra one
        // shifts those after it.
        ASSERT_EQ(c.out.size(), row.out.size()) << json(c.out).dump();
        for (std::size_t i = 0; i < row.out.size(); ++i) {
            const json pattern = json::parse(row.out[i]);
            EXPECT_TRUE(matches(pattern, c.out[i]))
                << "message " << i << ": " << c.out[i].dump() << "\nwanted " << pattern.dump();
        }
    }
}

}  // namespace
}  // namespace tarn::lsp
