// The self-check commands: doctor, gates, learn, prove (flow) and the tile doctor.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarn::cli {

int doctor_command(std::span<const std::string> rest);
int gates_command(std::span<const std::string> rest);
int learn_command(std::span<const std::string> rest);
int prove_command(std::span<const std::string> rest);
int tile_doctor_command();

// A step's verdict and the text printed after its label.
struct StepLine {
    bool passed = false;
    std::string text;
};

// prove's check of the sibling's form: examples/mara/MARA.tn and releases/mara.json under the
// project folder, the release naming its agent and its mind form.
StepLine mara_form_line(const std::filesystem::path& project);
// prove's check of the mail files in the bus: digest, carry and act all there, and the act the
// digest names.
StepLine digest_act_line(const std::filesystem::path& bus);
// The receipt prove leaves in the bus folder.
std::string receipt_text(std::string_view stamp, bool green, std::string_view phase,
                         std::string_view box);

}  // namespace tarn::cli
