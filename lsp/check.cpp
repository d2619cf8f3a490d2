/*
 * Runs each named file through the same analysis the server uses and prints its diagnostics as
 * text. A file that cannot be read gets an error line and the loop goes on, so one bad path does
 * not hide the findings in the others.
 */
#include "lsp/check.hpp"

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "lang/program_file.hpp"
#include "lsp/analysis.hpp"
#include "lsp/text_index.hpp"

namespace tarn::lsp {

namespace {

std::string_view severity_word(Severity severity) {
    switch (severity) {
        case Severity::error:
            return "error";
        case Severity::warning:
            return "warning";
        default:
            return "note";
    }
}

}  // namespace

int check_files(const std::vector<std::string>& paths, const OutputSink& out) {
    bool any_error = false;
    for (const std::string& path : paths) {
        auto text = read_text_file(path, max_program_file_len);
        if (!text) {
            out(fmt::format("{}: error: read {}: {}\n", path, path, text.error()));
            any_error = true;
            continue;
        }
        const TextIndex index(*text);
        const Analysis analysis = analyse(*text, index);
        std::string lines;
        for (const Diagnostic& d : analysis.diagnostics) {
            // Only an error turns the exit status to 1: a file with nothing but warnings leaves it
            // at 0, and a later file without errors does not reset it.
            any_error = any_error || d.severity == Severity::error;
            lines +=
                fmt::format("{}:{}:{}: {}: {}\n", path, d.span.start.line,
                            index.column_of(d.span.start), severity_word(d.severity), d.message);
        }
        out(lines);
    }
    return any_error ? 1 : 0;
}

}  // namespace tarn::lsp
