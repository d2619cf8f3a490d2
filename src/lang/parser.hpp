// The Tarn parser: tokens to a Program.
//
// One recursive-descent pass over the lexer's tokens; the first error ends parsing and no
// partial tree is returned. Messages carry the position of the token at fault:
// "parser error at {line}:{col}: {message}" (the bare "missing main block" has none). A lexer
// error anywhere in the text is reported instead of any parser error, as if the whole text
// had been tokenized first; the tokens themselves are streamed, never held as a list.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lang/ast.hpp"

namespace tarn {

// Parses a whole program file's text (valid UTF-8). Lexer errors are returned unchanged.
std::expected<Program, std::string> parse(std::string_view text);

}  // namespace tarn
