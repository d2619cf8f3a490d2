// The commands that read a program file: version, parse, run, check and compile.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "lang/ast.hpp"

namespace tarn::cli {

// Reads and parses a program file. An unreadable file prints "read {path}: {error}" to
// standard error and yields status 2; a file that does not parse prints the parser's message
// and yields status 1.
std::expected<Program, int> read_program(const std::string& path);

// What `version` prints: the project's VERSION file byte for byte, or a built-in text when it
// cannot be read.
std::string version_text();

int version_command(std::span<const std::string> rest);
int parse_command(std::span<const std::string> rest);
int run_command(std::span<const std::string> rest);
int check_command(std::span<const std::string> rest);
int compile_command(std::span<const std::string> rest);

// The process status for a program's exit code: 0-255 pass through; anything else is 1,
// since a process keeps only the low 8 bits and `exit 256` would otherwise read as success.
int exit_status(std::int64_t code);

}  // namespace tarn::cli
