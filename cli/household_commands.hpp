// The household commands: watch, the chore rotation (next|chore) and the tick pass (tick|grow).
#pragma once

#include <span>
#include <string>

namespace tarn::cli {

int watch_command(std::span<const std::string> rest);
int next_command(std::span<const std::string> rest);
int tick_command(std::span<const std::string> rest);

}  // namespace tarn::cli
