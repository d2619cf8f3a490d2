// The Tarn parser: tokens to a Program.
//
// One recursive-descent pass over the lexer's tokens; the first error ends parsing and no
// partial tree is returned. Messages carry the position of the token at fault:
// "parser error at {line}:{col}: {message}" (the bare "missing main block" has none).
// The text is lexed twice: once to find a lexer error, which wins over any parser error, and
// once token by token as the parser goes, so no list of every token is ever held. On fail
// blocks nest at most 256 deep, which bounds the recursion here and in every walk of the tree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ast.hpp"

namespace tarn {

// Parses a whole program file's text (valid UTF-8). Lexer errors are returned unchanged.
std::expected<Program, std::string> parse(std::string_view text);

}  // namespace tarn
