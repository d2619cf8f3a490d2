// The commands that read a program file: version, parse, run, check and compile.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "ast.hpp"

namespace tarn::cli {

// Reads and parses a program file. An unreadable file prints "read {path}: {error}" to
// standard error and yields status 2; a file that does not parse prints the parser's message
// and yields status 1.
std::expected<Program, int> read_program(const std::string& path);

int version_command(std::span<const std::string> rest);
int parse_command(std::span<const std::string> rest);

}  // namespace tarn::cli
