// The phase commands: each checks its mode word, runs its phase's pulse in the world of this
// process and turns the result into a status line and an exit status.
#pragma once

#include <span>
#include <string>

namespace tarn::cli {

int answer_command(std::span<const std::string> rest);
int brain_command(std::span<const std::string> rest);
int compress_command(std::span<const std::string> rest);
int context_command(std::span<const std::string> rest);
int discern_command(std::span<const std::string> rest);
// `curious` and `ask`.
int curious_command(std::span<const std::string> rest);
int feed_command(std::span<const std::string> rest);
int say_command(std::span<const std::string> rest);

}  // namespace tarn::cli
