// The editing help the server offers on a document: symbols, definitions, hovers, completions
// and formatting, each as the protocol's JSON.
//
// Symbols, definitions and hovers read the last tree that parsed, so they need a program that
// parses; completion reads the text around the cursor, so it helps in a half-written line.
// Formatting is the printer's fixed form, and is offered only when it is the same program.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lsp/document.hpp"

namespace tarn::lsp {

using Json = nlohmann::json;

Json wire_range(const TextIndex& index, Span span);
Json diagnostics_json(const Document& doc);

Json document_symbols(const Document& doc);
// A Location, or null when nothing at the position leads anywhere.
Json definition(const Document& doc, const std::string& uri, WirePos pos);
Json hover(const Document& doc, WirePos pos);
Json completion(const Document& doc, WirePos pos);

struct Formatting {
    Json edits = Json::array();
    std::optional<std::string> refused;  // why no edit is offered, when that needs saying
};
Formatting formatting(const Document& doc);

// The file: URI of an absolute path.
std::string file_uri(const std::filesystem::path& path);

// Structural equality of two trees (positions aside).
bool same_program(const Program& a, const Program& b);

}  // namespace tarn::lsp
