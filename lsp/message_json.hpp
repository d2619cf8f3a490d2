// Reading a message's JSON, quickly when it carries a whole program text.
//
// On every keystroke the editor sends the document's whole text, a single JSON string that
// may be megabytes long, and the JSON library reads a string a character at a time. A message
// with one long string has that string decoded here, in one pass, and the rest of the message
// (with a short stand-in for the string) read by the library. Any doubt, an escape or a byte
// this decoder does not take, leaves the whole message to the library, so the result is
// always the library's own.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarn::lsp {

// The message, or a discarded value when it is not JSON.
nlohmann::json parse_message(std::string_view body);

}  // namespace tarn::lsp
