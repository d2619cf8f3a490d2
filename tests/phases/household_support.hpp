// What the household tests share: the stand-in sibling scripts and a table of fake pulses.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "phases/pulses.hpp"
#include "test_support.hpp"

namespace tarn::test {

// Copies the stand-in house/mara/<name> into <home>/mara/.
inline void install_sibling(const fs::path& home, std::string_view name) {
    fs::create_directories(home / "mara");
    fs::copy_file(source_dir() / "house" / "mara" / name, home / "mara" / name,
                  fs::copy_options::overwrite_existing);
}

// The jobs the stand-in watcher recorded, one "job\turl\texpect" line each.
inline std::vector<std::string> watcher_jobs(const fs::path& home) {
    std::vector<std::string> jobs;
    const fs::path file = home / "fleet" / "bus" / "leave_kid_jobs.tsv";
    if (!fs::exists(file)) return jobs;
    std::string text = read(file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        jobs.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return jobs;
}

// A table of pulses that record their calls in order and return {"ok": true} unless told
// otherwise; `on_call` runs inside each call (to look at the bus mid-pass).
struct FakePulses {
    std::vector<std::string> calls;
    std::map<std::string, nlohmann::json> results;
    std::function<void(const std::string&)> on_call;

    nlohmann::json answer(const std::string& name) {
        calls.push_back(name);
        if (on_call) on_call(name);
        auto it = results.find(name);
        return it != results.end() ? it->second : nlohmann::json{{"ok", true}};
    }
    PulseFn named(std::string name) {
        return [this, name](const World&) { return answer(name); };
    }
    PhasePulses table() {
        return PhasePulses{
            .feed = named("feed"),
            .discern = named("discern"),
            .brain = named("brain"),
            .compress = named("compress"),
            .context = named("context"),
            .curious = named("curious"),
            .answer = named("answer"),
            .say = [this](const World&,
                          std::string_view query) { return answer("say:" + std::string(query)); },
            .leave_house_doors = named("watch"),
        };
    }
    int count(const std::string& name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
};

}  // namespace tarn::test
