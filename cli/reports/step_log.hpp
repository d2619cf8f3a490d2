// What a command's steps did, gathered for its reports while the command prints as it always has.
//
// A self-check prints one line per step; the log notes when each step began and ended, whether
// it passed and, for a failed one, what it printed, and at the end writes the reports. The
// command's own output is untouched: the log only reads a copy of it.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "phases/reports/reports.hpp"
#include "phases/tick.hpp"
#include "phases/world.hpp"

namespace tarn::cli {

class StepLog {
  public:
    explicit StepLog(std::string command);
    ~StepLog();
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    // A step begins; one still open is closed as failed (a command that returned early).
    void begin(std::string name);
    void end(bool passed);
    // begin, run, end.
    bool step(std::string name, const std::function<bool()>& run);

    // The run as it ended: an open step counts as failed, the verdict line is the last line
    // printed.
    reports::RunRecord record(bool green);

  private:
    std::string command_;
    std::chrono::steady_clock::time_point started_;
    std::string all_;  // everything printed, for the verdict line
    std::optional<reports::StepResult> open_;
    std::chrono::steady_clock::time_point step_started_;
    std::string step_text_;
    std::vector<reports::StepResult> steps_;
};

// A tick's pulse result as a run: its step records, total, chore and verdict; a failed step's
// text is what its phase's result said, when the pass noted it.
reports::RunRecord tick_run(const nlohmann::json& result, std::string verdict_line,
                            const tick::StepReasons& reasons = {});

// Writes the run's reports under the project folder's out/report; a report that cannot be
// written prints one warning line on standard error and nothing else changes.
void write_run_reports(const World& world, const reports::RunRecord& run);

// The status of a self-check after its reports are written.
int reported(StepLog& log, int status);

}  // namespace tarn::cli
