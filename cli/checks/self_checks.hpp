// Pieces the self-checks share: running an example program as one named step, the gate pack,
// and this program run again as a child.
//
// A self-check prints one progress line per step on standard output and never stops on the
// first failure unless its own rules say so; each piece here prints its part of a line and
// returns whether the step passed.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/spawn.hpp"

namespace tarn::cli {

// A phase run as a child may run a whole tick, whose sibling scripts each have their own limit
// (about eight minutes at worst): a quarter of an hour bounds it without cutting a slow pass.
constexpr std::chrono::seconds phase_child_limit{900};

// Prints "prove · <label> · ", then reads, parses and runs examples/<file>; prints "OK" or the
// FAIL line. True when the program ended with exit code 0.
bool run_tn_named(std::string_view label, std::string_view file);

// Prints the river line, then reads, parses and runs examples/gates/RIVER.tn; prints a FAIL
// line only on failure. True when it ended with exit code 0.
bool run_gate_pack();

// The path of this program's own executable, as the system reports it ("gototarn", looked up on
// the search path, when it does not).
std::string self_executable();

// Runs this program again with `args`, output captured, standard input empty, ended at
// `limit`. The error is why it could not start.
std::expected<ProcessResult, std::string> run_self(const std::vector<std::string>& args,
                                                   std::chrono::seconds limit = phase_child_limit);

// Runs the natively built hello program (no arguments, output captured and bounded, ended at
// the phase-child limit). The error is why it could not start.
std::expected<ProcessResult, std::string> run_built_hello(const std::string& exe);

// Whether the hello program greeted: it ended with status 0 and its output (invalid UTF-8
// replaced) holds "hello tarn", case and all.
bool greets(const ProcessResult& ran);

// "timed out after <n> s" for a child ended at its limit.
std::string timed_out_text(std::chrono::seconds limit);

// The standard output of `date -Iseconds`, trimmed, under the bounds of every `date` child;
// "unknown" when it cannot be run, goes past them or is not UTF-8.
std::string date_iseconds();

// What a self-check reads of a text file it may find unreadable: its text, or "" when it
// cannot be read.
std::string text_or_empty(const std::string& path);

}  // namespace tarn::cli
