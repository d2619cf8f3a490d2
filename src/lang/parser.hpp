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

// Parses a whole program file's text (valid UTF-8). Lexer errors are returned unchanged. The
// Program does not refer to `text`.
std::expected<Program, std::string> parse(std::string_view text);

// The same, for a text that is not needed afterwards: its memory is given back as parsing
// goes (its contents are then unspecified), so a large file and its tree are never held whole
// at the same time.
std::expected<Program, std::string> parse_discarding(std::string&& text);

}  // namespace tarn
