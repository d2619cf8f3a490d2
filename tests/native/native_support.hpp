// What the real-cargo tests share: whether cargo can be found, and a program from its text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/env.hpp"
#include "base/file_io.hpp"
#include "base/spawn.hpp"
#include "lang/parser.hpp"

namespace tarn::test {

// Where the compile driver would find cargo: CARGO, the PATH, or rustup's ~/.cargo/bin.
inline bool cargo_available() {
    if (env_text("CARGO")) return true;
    if (auto found = run_process({"sh", "-c", "command -v cargo"}); found && found->success()) {
        return true;
    }
    auto home = env_text("HOME");
    return home && tarn::is_regular_file(std::filesystem::path(*home) / ".cargo/bin/cargo");
}

inline Program parsed(const std::string& text) {
    auto program = parse(text);
    EXPECT_TRUE(program) << program.error();
    return program ? *program : Program{};
}

}  // namespace tarn::test
