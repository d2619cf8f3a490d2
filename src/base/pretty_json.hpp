// The one JSON text form the program writes: pretty JSON.
//
// Every report file and every printed result uses this form, so it is written here rather than
// left to the JSON library's dump, whose number layout ("1e+300", "1e-05") and exceptions on bad
// UTF-8 do not fit. Objects come out with their keys in ascending byte order (the library's
// object is a sorted map), two spaces of indentation per level, `{}` and `[]` for empty
// containers. Integers print as integers; a floating-point number prints with the fewest digits
// that read back to the same double and always looks like a float ("1.0", "1e300", "-0.0"), so a
// reread value keeps its kind. Values that cannot be written (a string that is not UTF-8, binary
// data) make the whole call fail; nothing throws.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace tarn {

// The pretty JSON text of a value, without a line feed at the end.
std::expected<std::string, std::string> pretty_json(const nlohmann::json& value);

// The pretty JSON text and one line feed: the bytes of a JSON report file and of a printed
// result. A value that cannot be written gives "{}\n".
std::string pretty_json_line(const nlohmann::json& value);

// The same value on one line, with no white space at all ({"a":[1,2]}): how a value is quoted
// inside a line of text.
std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

// The shortest text of a finite double that reads back to it, laid out as a JSON float.
std::string format_json_double(double value);

}  // namespace tarn
