// Paths and URLs that hold U+0000.
//
// A string of a program file may hold a NUL, but the system reads a path or a URL only up to
// its first one: `write "/tmp/a.txt<NUL>.bak"` would write /tmp/a.txt, and a probe of
// `.../ok<NUL>/../status/500` would fetch .../ok. The interpreter and the generated program
// both fail such a step instead, with the message made here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/ast.hpp"

namespace tarn {

// The failure of a step one of whose paths holds U+0000, naming that path as written (quoted,
// the NUL shown as \0); none for any other step.
std::optional<std::string> nul_path_failure(const MainStep& step);

// The failure of a get whose URL holds U+0000; none for any other URL.
std::optional<std::string> nul_url_failure(std::string_view url);

}  // namespace tarn
