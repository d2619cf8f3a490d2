// Fuzz target: a program file's bytes through the front end, then the printer.
//
// The bytes are taken the way read_program takes a file: invalid UTF-8 makes the file
// unreadable and never reaches the lexer, so such inputs are skipped. Every input that parses
// is printed and turned into Rust, so both walk every tree the parser can build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "lang/ast.hpp"
#include "lang/lexer.hpp"
#include "lang/parser.hpp"
#include "run/codegen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tarn::is_valid_utf8(text)) return -1;  // not added to the corpus
    auto program = tarn::parse(text);
    // The parser lexes as it goes; a lexer error must still win, whatever comes before it.
    tarn::Lexer lexer(text);
    auto tokens = lexer.tokenize();
    if (!tokens && (program || program.error() != tokens.error())) __builtin_trap();
    if (!program) return 0;
    auto printed = tarn::format_program(*program);
    if (printed.find("main:\n") == std::string::npos) __builtin_trap();
    (void)tarn::emit_rust(*program, tarn::project_root());
    return 0;
}
