// What the household tests share: the stand-in sibling scripts and a table of fake pulses.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "phases/registry.hpp"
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

    // A stand-in's result is ok only when its "ok" is the boolean true, as a phase's own is.
    PhaseRun answer(const std::string& name) {
        calls.push_back(name);
        if (on_call) on_call(name);
        auto it = results.find(name);
        nlohmann::json doc = it != results.end() ? it->second : nlohmann::json{{"ok", true}};
        const bool ok = doc.is_object() && doc.value("ok", nlohmann::json()) == true;
        return PhaseRun{.ok = ok, .doc = std::move(doc)};
    }
    PulseFn named(std::string name) {
        return [this, name](const World&, Words) { return answer(name); };
    }
    Pulses table() {
        Pulses pulses;
        for (PhaseId id : {PhaseId::feed, PhaseId::discern, PhaseId::brain, PhaseId::compress,
                           PhaseId::context, PhaseId::curious, PhaseId::answer, PhaseId::watch}) {
            pulses[id] = named(std::string(phase(id).name));
        }
        // The ring runs say with its word: the call records it.
        pulses[PhaseId::say] = [this](const World&, Words words) {
            std::string query;
            for (const std::string& word : words) query += (query.empty() ? "" : " ") + word;
            return answer("say:" + query);
        };
        return pulses;
    }
    int count(const std::string& name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
};

}  // namespace tarn::test
