// The one runner of every phase command.
//
// A phase command is its phase's row of the registry: check the optional mode word, run the
// pulse with the words after the command, print the result as pretty JSON on standard output
// (and what the phase adds after it: its summary line, its text report), print its status line
// on standard error, write the run's reports when the phase keeps a run record (the tick), and
// exit 0 when the pulse was ok, else 1. Nothing here knows one phase from another.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "phases/registry.hpp"
#include "phases/world.hpp"

namespace tarn::cli {

// True when there is no further word or the first one is accepted; otherwise prints the usage
// line (and a line feed) to standard error.
bool check_mode_word(const ModeWords& mode, std::span<const std::string> rest);

// The result as pretty JSON and a line feed on standard output.
void print_result(const nlohmann::json& result);

// The whole command in the given world. Status 2 for a rejected mode word.
int run_phase_command(const Phase& phase, const World& world, std::span<const std::string> rest);

// The command of one phase in the world of this process, its progress line shown meanwhile.
int run_phase_command(PhaseId id, std::span<const std::string> rest);

template <PhaseId id>
int phase_command(std::span<const std::string> rest) {
    return run_phase_command(id, rest);
}

// The whole text of a bus file and a line feed; nothing when it cannot be read or is not a
// regular file (a FIFO there must not hang the command). The bus is the world's, the one the
// pulse wrote to.
std::string bus_file_text(const World& world, std::string_view name);

}  // namespace tarn::cli
