// The checker: the server's diagnostics for files on disk, one line each, in the form
// compilers write and editors and CI annotators read: "FILE:LINE:COL: error: message".
// LINE and COL are the front end's (from 1, the column in characters), so a line agrees with
// what `gototarn parse` says of the same file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"

namespace tarn::lsp {

// Checks each file and writes its lines to `out`; 1 when any file has an error (or cannot be
// read), else 0.
int check_files(const std::vector<std::string>& paths, const OutputSink& out);

}  // namespace tarn::lsp
