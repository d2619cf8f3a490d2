#include "phases/reports/notify.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "phases/bus.hpp"
#include "phases/reports/house_state.hpp"
#include "phases/reports/reports.hpp"

namespace tarn::reports {

namespace {

// The newest `n` non-empty lines, newest first.
std::vector<std::string_view> newest_lines(std::string_view text, std::size_t n) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < n) {
        if (text.back() == '\n') {
            text.remove_suffix(1);
            continue;
        }
        const std::size_t nl = text.rfind('\n');
        const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        lines.push_back(text.substr(start));
        text.remove_suffix(text.size() - start);
    }
    return lines;
}

std::optional<RunRecord> run_of(std::string_view line) {
    auto value = parse_json_text(line);
    return value ? run_from_json(*value) : std::nullopt;
}

std::string verdict(bool green) { return green ? "GREEN" : "RED"; }

std::string failed_steps_of(const RunRecord& run) {
    std::string text;
    for (const StepResult& s : run.steps) {
        if (s.ok) continue;
        // one line per step, whatever the reason holds
        std::string reason = utf8_lossy(s.fail_text);
        std::ranges::replace(reason, '\n', ' ');
        text += fmt::format("{}: {}\n", utf8_lossy(s.name), reason);
    }
    return text;
}

// The hook's standard input: a file in memory that holds the text, made our own standard
// input while the hook starts (the spawn wrapper hands on ours), ours given back after. A file,
// not a pipe: a hook that never reads cannot block us, one that reads late still finds it all.
class InputAsStdin {
  public:
    explicit InputAsStdin(std::string_view text) {
        UniqueFd input(::memfd_create("gototarn-on-change", MFD_CLOEXEC));
        if (!input.valid()) return;
        if (!write_all(input.get(), text)) return;
        if (::lseek(input.get(), 0, SEEK_SET) != 0) return;
        saved_.reset(::fcntl(0, F_DUPFD_CLOEXEC, 3));
        ok_ = ::dup2(input.get(), 0) == 0;
    }
    ~InputAsStdin() {
        if (saved_.valid())
            (void)::dup2(saved_.get(), 0);
        else if (ok_)
            ::close(0);
    }
    InputAsStdin(const InputAsStdin&) = delete;
    InputAsStdin& operator=(const InputAsStdin&) = delete;

    bool ok() const { return ok_; }

  private:
    UniqueFd saved_;
    bool ok_ = false;
};

bool is_executable_file(const fs::path& path) {
    return tarn::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

void log_line(const NotifySetup& setup, std::string_view line) {
    if (setup.log) setup.log(fmt::format("gototarn-notify: {}\n", line));
}

NotifyOutcome run_hook(const NotifySetup& setup, const VerdictChange& change) {
    const std::vector<std::string> argv = {setup.hook.string(), verdict(change.green),
                                           verdict(change.was_green), setup.page.string()};
    InputAsStdin input(change.failed_steps);
    if (!input.ok()) log_line(setup, "the failed steps could not be handed to the hook");
    SpawnOptions options;
    options.out = Stream::inherit;
    options.err = Stream::inherit;
    options.time_limit = setup.time_limit;
    options.own_group = true;
    options.inherit_in = input.ok();
    auto result = setup.run(argv, options);
    if (!result) {
        log_line(setup, fmt::format("{}: {}", setup.hook.string(), result.error()));
        return NotifyOutcome::hook_failed;
    }
    if (result->timed_out) {
        log_line(setup, fmt::format("{}: stopped after {} s", setup.hook.string(),
                                    setup.time_limit.count() / 1000.0));
        return NotifyOutcome::hook_failed;
    }
    if (!result->success()) {
        log_line(setup, result->exited ? fmt::format("{}: exited with status {}",
                                                     setup.hook.string(), result->exit_code)
                                       : fmt::format("{}: ended by signal {}", setup.hook.string(),
                                                     result->signal));
        return NotifyOutcome::hook_failed;
    }
    return NotifyOutcome::ran;
}

}  // namespace

std::optional<VerdictChange> last_two_passes(std::string_view history) {
    const auto lines = newest_lines(history, 2);
    if (lines.size() < 2) return std::nullopt;
    const auto newest = run_of(lines[0]);
    const auto before = run_of(lines[1]);
    if (!newest || !before) return std::nullopt;
    return VerdictChange{
        .green = newest->green,
        .was_green = before->green,
        .stamp = fmt::format("{} {}\n", utc_text(newest->ended), verdict(newest->green)),
        .failed_steps = failed_steps_of(*newest)};
}

NotifyOutcome notify_on_change(const NotifySetup& setup) {
    auto text = read_history_text(setup.history);
    const auto change = text ? last_two_passes(*text) : std::nullopt;
    if (!change) return NotifyOutcome::no_history;
    if (change->green == change->was_green) return NotifyOutcome::no_change;
    if (auto noted = read_file(setup.noted, 4096); noted && *noted == change->stamp)
        return NotifyOutcome::no_change;
    if (!is_executable_file(setup.hook)) {
        (void)write_file(setup.noted, change->stamp);
        return NotifyOutcome::no_hook;
    }
    // noted before the hook runs: a hook that hangs or fails is not run again for the same pass
    if (auto noted = write_file(setup.noted, change->stamp); !noted)
        log_line(setup, fmt::format("note {}: {}", setup.noted.string(), noted.error()));
    return run_hook(setup, *change);
}

fs::path hook_path(const std::optional<std::string>& xdg_config_home, std::string_view home) {
    const fs::path config = xdg_config_home && xdg_config_home->starts_with('/')
                                ? fs::path(*xdg_config_home)
                                : fs::path(home) / ".config";
    return config / "gototarn" / "on-change";
}

}  // namespace tarn::reports
