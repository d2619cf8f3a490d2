// The command dispatcher: picks a command by its word, checks its arguments, runs it.
//
// Every command returns its exit status; nothing below main() ends the process. A word that
// is too short, too long or unknown, or a command given the wrong number of arguments where
// it takes exactly one, prints the usage text to standard error and yields status 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::cli {

// `args` are all process arguments, the program name first.
int dispatch(const std::vector<std::string>& args);

// Whether `word` names the version command, which `main` answers before building anything.
bool is_version_word(std::string_view word);

// The usage text, written to standard error.
void print_usage();

}  // namespace tarn::cli
