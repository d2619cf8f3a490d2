// What the benchmarks share: a scratch folder, and a test certificate authority in it for the
// ones that fetch from the tests' local HTTPS server.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "local_server.hpp"

namespace tarn::bench {

// A fresh folder under the system's temporary folder, named from `prefix`; none when it cannot
// be made. Benchmarks leave it behind for a look afterwards.
inline std::optional<std::filesystem::path> make_scratch_dir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

struct ScratchPki {
    std::filesystem::path dir;
    test::TestPki pki;
};

// A scratch folder holding a test certificate authority and a server certificate; none (after
// saying why on standard error) when either cannot be made.
inline std::optional<ScratchPki> make_scratch_pki(std::string_view prefix) {
    auto dir = make_scratch_dir(prefix);
    if (!dir) return std::nullopt;
    auto pki = test::make_test_pki(*dir);
    if (!pki) {
        std::fprintf(stderr, "%s\n", pki.error().c_str());
        return std::nullopt;
    }
    return ScratchPki{*dir, *pki};
}

}  // namespace tarn::bench
