// What the language server and the checker know about one program text.
//
// The text is parsed once by the front end, exactly as `gototarn parse` parses a file; its
// error, if any, becomes the one error diagnostic, worded as the front end words it. A text
// that parses is then looked over for what is valid Tarn but cannot work as written (a run of
// a probe nobody defined, an on fail block nothing can enter, a gate file that is nowhere),
// each a warning that says what to do. Nothing here runs a step or opens a connection; the
// only outside world consulted is whether a gate's file exists.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/ast.hpp"
#include "lsp/text_index.hpp"

namespace tarn::lsp {

enum class Severity { error = 1, warning = 2, information = 3, hint = 4 };

struct Diagnostic {
    Span span;
    Severity severity;
    std::string message;
};

// The words, strings and colons of a line from byte `from` on, as byte ranges of the line: a
// step's keyword, then its arguments. Stops at a comment or after `max` pieces.
std::vector<Span> line_pieces(const TextIndex& index, Place from, std::size_t max);

// The piece `n` (from 0) of the step or definition that begins at `at`; an empty span at the
// line's end when the line holds fewer.
Span piece_of(const TextIndex& index, SourcePos at, std::size_t n);

// Where a front-end position lies in the text.
Place place_of(const TextIndex& index, SourcePos at);

struct Analysis {
    std::expected<Program, std::string> program;
    std::vector<Diagnostic> diagnostics;  // in the order of the text
};

// `index` is the index of `text`.
Analysis analyse(std::string_view text, const TextIndex& index);

// Every step of a list and of the on fail blocks inside it, depth first, in text order.
void for_each_step(MainSteps steps, const std::function<void(const MainStep&)>& visit);

}  // namespace tarn::lsp
