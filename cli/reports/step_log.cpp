/*
 * Collects what a command prints and how long its steps take, then turns that into a run record
 * and writes the reports. While a log lives, an output tap copies printed text into the whole-run
 * text and, between begin and end, into the open step's text. Closing a failed step cuts its
 * failure text from that copy, and record takes the verdict line from the whole. A command
 * finishes through reported, which takes the record first and removes the tap before writing.
 */
#include "cli/reports/step_log.hpp"

#include "base/build_config.hpp"
#include "base/console.hpp"
#include "base/text.hpp"
#include "cli/process_context.hpp"

namespace tarn::cli {

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A failed step's text from where its FAIL begins (its label is the step's name already), or
// all it printed when it printed no FAIL.
std::string fail_text_of(std::string_view printed) {
    // "disk · FAIL · full" becomes "FAIL · full"; the first FAIL counts, so later ones stay in the
    // text.
    const std::size_t fail = printed.find("FAIL");
    if (fail != std::string_view::npos) printed.remove_prefix(fail);
    return std::string(trim_space(printed));
}

std::string last_line(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!trim_space(*it).empty()) return std::string(trim_space(*it));
    }
    return "";
}

}  // namespace

StepLog::StepLog(std::string command)
    : command_(std::move(command)), started_(std::chrono::steady_clock::now()) {
    // The tap holds this, so the destructor has to remove it before the text members go away.
    set_output_tap([this](std::string_view text) {
        all_ += text;
        if (open_) step_text_ += text;
    });
}

StepLog::~StepLog() { set_output_tap(nullptr); }

void StepLog::begin(std::string name) {
    if (open_) end(false);
    open_ = reports::StepResult{.name = std::move(name)};
    step_text_.clear();
    step_started_ = std::chrono::steady_clock::now();
}

void StepLog::end(bool passed) {
    // With no step open this does nothing, which lets record call end(false) unconditionally.
    if (!open_) return;
    open_->ok = passed;
    open_->ms = ms_since(step_started_);
    if (!passed) open_->fail_text = fail_text_of(step_text_);
    steps_.push_back(std::move(*open_));
    open_.reset();
}

bool StepLog::step(std::string name, const std::function<bool()>& run) {
    begin(std::move(name));
    // If run throws, the step stays open until the next begin or record closes it as failed.
    const bool passed = run();
    end(passed);
    return passed;
}

reports::RunRecord StepLog::record(bool green) {
    end(false);
    return reports::RunRecord{.command = command_,
                              .green = green,
                              .verdict_line = last_line(all_),
                              .ended = std::chrono::system_clock::now(),
                              .total_ms = ms_since(started_),
                              .steps = steps_};
}

void write_run_reports(const World& world, const reports::RunRecord& run) {
    const reports::ReportFolders folders{.report_dir = world.project_root / "out" / "report",
                                         .bus_dir = world.bus_dir()};
    if (auto written = reports::write_reports(folders, run, box_label()); !written) {
        errf("gototarn: warning: {} report not written: {}\n", run.command, written.error());
    }
}

int reported(StepLog& log, int status) {
    reports::RunRecord run = log.record(status == 0);
    set_output_tap(nullptr);  // the warning line belongs to no step
    write_run_reports(process_world(), run);
    return status;
}

}  // namespace tarn::cli
