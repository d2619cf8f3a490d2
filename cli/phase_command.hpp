// The layer every phase command shares.
//
// A phase command is a thin wrapper around its phase's pulse: check the optional mode word,
// call the pulse, print the result as pretty JSON on standard output, print one status line on
// standard error and exit 0 (GREEN, or LEFT for watch) or 1. A phase plugs in by describing
// itself as a PhaseCommand (its words, its usage line, its pulse and the function that turns
// the result into an outcome) and handing it to run_phase_command; the outcome function reads
// the result only through the defaulting readers of json_member.hpp, so a pulse that returns
// nonsense ends as RED, never as a crash. Commands that need something else before or after
// the pulse (say joins its words, watch reads three) compose the same pieces themselves.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "phases/world.hpp"

namespace tarn::cli {

enum class Verdict { green, left, red };

// How a command ends after its pulse.
struct Outcome {
    Verdict verdict = Verdict::red;
    // Written to standard error with a line feed; none for commands without a status line.
    std::optional<std::string> status_line;
    // Written to standard output after the pretty JSON (e.g. a `say` member and a line feed).
    std::string more_out;
};

// The optional word after the command: only these are accepted; anything else prints the usage
// line to standard error and ends with status 2 before the pulse runs.
struct ModeWords {
    std::vector<std::string_view> accepted;
    std::string_view usage;  // e.g. "usage: gototarn feed [pulse]"
};

struct PhaseCommand {
    std::optional<ModeWords> mode;  // none: further words are ignored
    std::function<nlohmann::json(const World&)> pulse;
    std::function<Outcome(const nlohmann::json&)> outcome;
    bool prints_json = true;  // say prints its text instead
};

// 0 for GREEN and LEFT, 1 otherwise.
int exit_status(Verdict verdict);

// True when there is no further word or the first one is accepted; otherwise prints the usage
// line (and a line feed) to standard error.
bool check_mode_word(const ModeWords& mode, std::span<const std::string> rest);

// The result as pretty JSON and a line feed on standard output.
void print_result(const nlohmann::json& result);

// Prints the outcome (more output, then the status line) and returns the exit status.
int finish(const Outcome& outcome);

// The whole command: mode word, pulse in the given world, JSON, outcome. Status 2 for a
// rejected mode word.
int run_phase_command(const PhaseCommand& command, const World& world,
                      std::span<const std::string> rest);

// The text member `say` and a line feed when it is a string, else nothing.
std::string say_line(const nlohmann::json& result);

// The whole text of a bus file and a line feed; nothing when it cannot be read or is not a
// regular file (a FIFO there must not hang the command). The bus is the world's, the one the
// pulse wrote to.
std::string bus_file_text(const World& world, std::string_view name);

}  // namespace tarn::cli
