// Formatting a document: the printer's fixed form, offered as one edit of the whole text.
//
// The fixed form keeps no comments, and nested on fail blocks can print as another program;
// so an edit is offered only when the text has no comment and its fixed form parses back to
// the same tree, and otherwise the reason is given instead of an edit.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lsp/document.hpp"

namespace tarn::lsp {

struct Formatting {
    nlohmann::json edits = nlohmann::json::array();
    std::optional<std::string> refused;  // why no edit is offered, when that needs saying
};
Formatting formatting(const Document& doc);

// Structural equality of two trees (positions aside).
bool same_program(const Program& a, const Program& b);

}  // namespace tarn::lsp
