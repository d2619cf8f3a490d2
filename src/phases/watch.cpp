/*
 * Hands URLs to a script run under bash and turns each run into a JSON result and a short NOW
 * report. leave() is the one path to the script: it checks that the file is there, runs it through
 * run_watcher() and writes the reports before it returns the document. leave_house_doors() builds
 * three doors from the host settings, passes them to leave() in turn and wraps their documents in
 * one. Success means only that the script ended well, not that the URL answered as expected. The
 * process runner, clock, hosts and time limit come from World.
 */
#include "phases/watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/file_io.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "phases/bus.hpp"
#include "phases/clock.hpp"
#include "phases/report.hpp"

namespace tarn::watch {

namespace {

using nlohmann::json;

constexpr std::string_view law_text =
    "Mara builds · kids watch doors · leave watcher · kid response stamped";
constexpr std::string_view version_text = "tarn-watch-0.1";
constexpr std::string_view hint_text = "bash ~/mara/leave_kid_watcher.sh URL [expect] [job]";
constexpr std::string_view ok_true = "\"ok\": true";

// "60 s" for whole seconds, "300 ms" for a shorter limit.
std::string limit_text(std::chrono::milliseconds limit) {
    // 60000 ms gives "60 s", but 1500 ms stays "1500 ms", so no fraction is ever rounded away; a
    // zero limit reads "0 s".
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

// Whether the watcher took the job, and what it said (or why it could not say anything).
struct Outcome {
    bool left = false;
    std::string detail;
};

// Tells three endings apart, in this order: the process could not be run (detail is the runner's
// error), it hit the time limit, or it ended by itself and its exit decides `left`. On a timeout
// the output captured so far is not reported.
Outcome run_watcher(const World& world, const fs::path& script, std::string_view url,
                    std::string_view expect, std::string_view job) {
    SpawnOptions options;
    options.out = Stream::capture;
    // A script that explains its failure only on standard error therefore leaves an empty detail.
    options.err = Stream::discard;
    options.capture_limit = watcher_output_limit;
    options.time_limit = world.limits.watcher;  // in a group of its own, stopped whole
    auto ran = world.run(
        {"bash", script.string(), std::string(url), std::string(expect), std::string(job)},
        options);
    if (!ran) return {false, ran.error()};
    if (ran->timed_out) return {false, "timed out after " + limit_text(world.limits.watcher)};
    // The bytes are made valid text first, since the script may print anything and the capture
    // limit can cut a character in half; the JSON library throws when it dumps invalid UTF-8.
    return {ran->success(), std::string(trim_space(utf8_lossy(ran->out)))};
}

std::uint64_t phase_number(const World& world) {
    // A version phase that does not parse as an unsigned number is reported as 0 rather than
    // failing the watch.
    return parse_unsigned(version_phase(world, watch_version_phase)).value_or(0);
}

}  // namespace

fs::path watcher_script(const World& world) {
    return sibling_script_under(world.home, "leave_kid_watcher.sh");
}

PhaseResult leave(const World& world, std::string_view url, std::string_view expect,
                  std::string_view job) {
    begin_report_set(world, report_rows::watch);
    const fs::path script = watcher_script(world);
    // Read once, before the script starts, so the JSON and the NOW report carry the same time even
    // when the watcher runs for a minute.
    const std::string ts = world.iso_ts();
    if (!tarn::is_regular_file(script)) {
        // This document has no `left`, `url`, `expect` or `job`, so a reader has to look at `ok`
        // first.
        json refused = {{"ok", false},
                        {"version", version_text},
                        {"ts", ts},
                        {"law", law_text},
                        {"error", "missing " + utf8_lossy(script.string())},
                        {"hint", hint_text}};
        write_report_set(world, report_rows::watch_refused, refused,
                         NowReport("WATCH", ts)
                             .line("verdict", "RED")
                             .line("error", "missing leave_kid_watcher.sh")
                             .line("law", law_text)
                             .text());
        return PhaseResult{.ok = false, .doc = std::move(refused)};
    }

    const Outcome outcome = run_watcher(world, script, url, expect, job);
    // The script gets the arguments byte for byte; the reports show them as text, so that an
    // argument that is not UTF-8 cannot make the whole result unprintable.
    const std::string url_text = utf8_lossy(url);
    const std::string expect_text = utf8_lossy(expect);
    const std::string job_text = utf8_lossy(job);
    // `ok` and `left` both carry the script's outcome, and `say` repeats the detail only on
    // failure.
    json result = {
        {"agent", "tarn"},
        {"detail", outcome.detail},
        {"expect", expect_text},
        {"job", job_text},
        {"kind", "leave_kid_watcher"},
        {"law", law_text},
        {"left", outcome.left},
        {"ok", outcome.left},
        {"phase", phase_number(world)},
        {"say", outcome.left
                    ? fmt::format("watch · LEFT · job={} · kid validates · Mara builds", job_text)
                    : fmt::format("watch · RED · job={} · {}", job_text, outcome.detail)},
        {"ts", ts},
        {"url", url_text},
        {"version", version_text},
    };
    write_report_set(world, report_rows::watch, result,
                     NowReport("WATCH", ts)
                         .line("verdict", outcome.left ? "LEFT" : "RED")
                         .line("job", job_text)
                         .line("url", url_text)
                         .line("expect", expect_text)
                         .line("left", outcome.left ? "true" : "false")
                         .line("cmd", "gototarn watch")
                         .line("law", law_text)
                         .text());
    // The document is moved out only here, after write_report_set() has read it.
    return PhaseResult{.ok = outcome.left, .doc = std::move(result)};
}

PhaseResult leave_house_doors(const World& world) {
    const std::string ts = world.iso_ts();
    std::string stamp = ts;
    // Makes the time fit for a job name: 2026-12-14T13:05:00 would become 20261214T130500. The
    // three jobs share this stamp and differ by their prefix.
    std::erase_if(stamp, [](char c) { return c == ':' || c == '-'; });
    const std::string lang = world.hosts.of(HostRole::lang);
    const std::string fenn = world.hosts.of(HostRole::fenn);
    struct Door {
        std::string url;
        std::string expect;
        std::string job;
    };
    // The VERSION door expects the phase read at this moment, so a phase of 7 is looked for as
    // "phase=7".
    const std::array<Door, 3> doors = {{
        {"https://" + lang + "/api/gototarn/need", std::string(ok_true), "tarn-need-" + stamp},
        {"https://" + lang + "/lang/VERSION", "phase=" + version_phase(world, watch_version_phase),
         "tarn-lang-" + stamp},
        {"https://" + fenn + "/api/alive", std::string(ok_true), "fenn-alive-" + stamp},
    }};
    json left = json::array();
    bool all_left = true;
    for (const Door& door : doors) {
        // Called in a statement of its own: inside the && below, the first failed door would keep
        // the later ones from being tried.
        PhaseResult one = leave(world, door.url, door.expect, door.job);
        all_left = all_left && one.ok;
        left.push_back(std::move(one.doc));
    }
    json doors_doc = {
        {"ok", all_left},
        {"version", version_text},
        {"ts", ts},
        {"law", law_text},
        {"kind", "leave_house_doors"},
        {"n", doors.size()},
        {"left", std::move(left)},
        {"say",
         fmt::format("watch · house doors · left={} · kids validate · Mara builds", doors.size())},
    };
    return PhaseResult{.ok = all_left, .doc = std::move(doors_doc)};
}

std::string local_job_name(const World& world) {
    // The stamp counts whole seconds, so two calls within the same second give the same name.
    auto stamp = date_output(world.run, {"date", "+%Y%m%dT%H%M%S"});
    if (!stamp) return "tarn-watch-job";
    return "tarn-watch-" + *stamp;
}

}  // namespace tarn::watch
