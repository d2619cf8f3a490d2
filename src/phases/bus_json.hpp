// JSON files of the bus: one value per file, read whole under the bus bound or followed by a
// streaming parse for one scalar.
//
// Bus files are small and flat, so a file nested deeper than a fixed bound is not one of ours;
// the bound is checked on the text before any parse, which keeps a hostile file from costing
// the stack. A file whose first character cannot begin a value is refused from its head alone.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;

// The one JSON value a file holds (white space around it allowed); none when the file is not a
// regular file, is longer than max_bus_text_len, is not UTF-8 text, does not parse, has
// anything after the value, nests too deeply, or would take more memory than there is.
std::optional<nlohmann::json> read_json(const fs::path& path);

// The same for a file's text (valid UTF-8) already in memory.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The scalar (number, text, boolean or null) that a JSON file holds at a path of object member
// names, as read_json and a JSON Pointer of those names would find it (a repeated member: its
// last value), without the document being built: for a reader that wants one value of a
// large file. None when read_json would give none; an inner none when nothing is there, or
// an array or object.
std::optional<std::optional<nlohmann::json>> read_json_scalar_at(
    const fs::path& path, std::initializer_list<std::string_view> keys);

}  // namespace tarn
