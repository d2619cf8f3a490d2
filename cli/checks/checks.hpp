// The self-check commands: doctor, gates, learn, prove (flow) and the tile doctor.
#pragma once

#include <span>
#include <string>

namespace tarn::cli {

int doctor_command(std::span<const std::string> rest);
int gates_command(std::span<const std::string> rest);
int learn_command(std::span<const std::string> rest);
int tile_doctor_command();

// How a tiles copy compares with its plain file, by the pack's save_pct: any saving, a loss of
// at most 5 % (or no number at all), or a real expansion.
enum class Density { save, flat, expand };
Density density_of(double save_pct);

}  // namespace tarn::cli
