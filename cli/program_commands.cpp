#include "program_commands.hpp"

#include "console.hpp"
#include "file_io.hpp"
#include "parser.hpp"
#include "paths.hpp"

namespace tarn::cli {

std::expected<Program, int> read_program(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) {
        errf("read {}: {}\n", path, text.error());
        return std::unexpected(2);
    }
    auto program = parse(*text);
    if (!program) {
        errf("{}\n", program.error());
        return std::unexpected(1);
    }
    return std::move(*program);
}

int version_command(std::span<const std::string>) {
    if (auto version = read_file(project_root() / "VERSION")) {
        out(*version);
    } else {
        out("tt-2.0\nlanguage=Tarn\ncli=gototarn\n");
    }
    return 0;
}

int parse_command(std::span<const std::string> rest) {
    const std::string& path = rest[0];
    auto program = read_program(path);
    if (!program) return program.error();
    outf("PARSE OK · tt-2.0 · {}\n", path);
    out(format_program(*program));
    return 0;
}

}  // namespace tarn::cli
