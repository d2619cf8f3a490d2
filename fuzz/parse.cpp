// Fuzz target: a program file's bytes through the front end, then the printer.
//
// The bytes are taken the way read_program takes a file: invalid UTF-8 makes the file
// unreadable and never reaches the lexer, so such inputs are skipped. Every input that parses
// is printed, so the printer walks every tree the parser can build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ast.hpp"
#include "parser.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tarn::is_valid_utf8(text)) return -1;  // not added to the corpus
    auto program = tarn::parse(text);
    if (!program) return 0;
    auto printed = tarn::format_program(*program);
    // The printer always ends with the main block's heading or one of its steps.
    if (printed.find("main:\n") == std::string::npos) __builtin_trap();
    return 0;
}
