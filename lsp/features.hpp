// The editing help the server offers on a document: symbols, definitions, hovers and
// completions, each as the protocol's JSON (formatting, with its own rules, in formatting.hpp).
//
// Symbols, definitions and hovers read the last tree that parsed, so they need a program that
// parses; completion reads the text around the cursor, so it helps in a half-written line.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lsp/document.hpp"
#include "lsp/formatting.hpp"

namespace tarn::lsp {

using Json = nlohmann::json;

Json wire_range(const TextIndex& index, Span span);
Json diagnostics_json(const Document& doc);

Json document_symbols(const Document& doc);
// A Location, or null when nothing at the position leads anywhere.
Json definition(const Document& doc, const std::string& uri, WirePos pos);
Json hover(const Document& doc, WirePos pos);
Json completion(const Document& doc, WirePos pos);

// The file: URI of an absolute path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tarn::lsp
