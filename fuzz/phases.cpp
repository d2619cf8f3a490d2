// Fuzz target: whole passes of discern, curious, brain and say over a bus the input writes.
//
// The input is cut at 0x01 bytes. The first part is the query say answers; each later part is
// one file: its first byte picks which of the files these phases read (in the bus folder, a
// mail corpus or the project folder) and the rest is written there as it is, any bytes. The
// phases then run in a World over scratch folders, with a fixed clock, a process runner that
// refuses to start anything and an HTTP client that refuses every request, so a pass costs
// only file work. Checked beyond "no crash": every result prints as pretty JSON (so it is valid
// UTF-8 text), and curious keeps the text of every line of the always-grow file it does not
// own (its trailing carriage return removed), in order, followed by exactly its own two lines.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pretty_json.hpp"
#include "base/text.hpp"
#include "phases/brain.hpp"
#include "phases/bus.hpp"
#include "phases/curious.hpp"
#include "phases/discern.hpp"
#include "phases/say.hpp"
#include "phases/world.hpp"

namespace {

namespace fs = std::filesystem;

// Where each part may go: "bus/" names a file of the bus folder, "project/" one of the project.
constexpr std::array<std::string_view, 40> targets = {
    "bus/TARN_VRM_SWITCH.json",
    "bus/BODO_TARN_HONEST_STATS.json",
    "bus/TARN_FEED_LAST.json",
    "bus/TARN_VRM_LEARN_NOW.txt",
    "bus/VRM_MAIL_PULL_NOW.txt",
    "bus/VRM_GMAIL_NOW.txt",
    "bus/LEARN_NOW.txt",
    "bus/TARN_MARA_MAIL_NOW.txt",
    "bus/TARN_MARA_MAIL_HOT.txt",
    "bus/TARN_MAIL_DIGEST_NOW.txt",
    "bus/TILDA_YT_WEDGE_HUNT_ORDER.txt",
    "bus/TILDA_OPENROUTER_AGENT_FYI.txt",
    "bus/vrm_mail_corpus/mail-1.txt",
    "bus/tarn_mara_mail_corpus/mail-1.txt",
    "bus/TARN_FEED_NOW.txt",
    "bus/TARN_DISCERN_NOW.txt",
    "bus/TARN_DEV_COMMUNITY_STEAL.txt",
    "bus/TARN_ALWAYS_GROW.txt",
    "bus/OWN_THIS_NOW.txt",
    "bus/PURE_TARN_PROVE_NOW.txt",
    "bus/MARA_ALWAYS_NOW.txt",
    "bus/TARN_RIVER_NOW.txt",
    "bus/TARN_CACHE_NOW.txt",
    "bus/TARN_ADDON_SUBWORD_CACHE_ANALYZE.txt",
    "bus/TARN_EMAIL_DISK_NOW.txt",
    "bus/TARN_RECEIPT_NOW.txt",
    "bus/TARN_LOCAL_GROW_NOW.txt",
    "bus/TARN_PHASE32_NOW.txt",
    "bus/TARN_DISCERN_LAST.json",
    "bus/TARN_TICK_LAST.json",
    "bus/TARN_CONTEXT_LAST.json",
    "bus/TARN_COMPRESS_LAST.json",
    "bus/TARN_NEED_NOW.txt",
    "bus/TARN_HEALTH_NOW.txt",
    "bus/TARN_MAIL_CARRY.txt",
    "bus/TARN_MAIL_ACT_NOW.txt",
    "project/VERSION",
    "project/SPEC.md",
    "project/releases/wire.json",
    "project/releases/status.json",
};

struct Scratch {
    fs::path root;
    fs::path home;
    fs::path project;
    tarn::World world;
};

Scratch& scratch() {
    static Scratch s = [] {
        std::string pattern = (fs::temp_directory_path() / "tarn-fuzz-phases-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // Gone when the fuzzer ends normally (a crash leaves it for a look).
        static const std::string made_root = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made_root, ec);
        });
        Scratch made;
        made.root = pattern;
        made.home = made.root / "home";
        made.project = made.root / "project";
        tarn::World& w = made.world;
        w.project_root = made.project;
        w.home = made.home.string();
        w.hosts = tarn::HostSettings::built_in();
        w.clock = tarn::fixed_clock("2026-12-14T13:05:00Z", "2026-12-14T13:05:00+00:00");
        w.http.fetch_all = [](std::span<const tarn::FetchRequest> requests,
                              const tarn::FetchDone& on_done) {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                on_done(i, {tarn::NoResponse{"no requests in the fuzz target"}});
            }
        };
        w.run = [](const std::vector<std::string>&,
                   const tarn::SpawnOptions&) -> std::expected<tarn::ProcessResult, std::string> {
            return std::unexpected("no child processes in the fuzz target");
        };
        w.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        w.out = [](std::string_view) {};
        return made;
    }();
    return s;
}

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) std::abort();
}

void check_printable(const nlohmann::json& result) {
    if (!tarn::pretty_json(result)) __builtin_trap();
}

// The text of each line curious does not own, as it reads them: split at line feeds, a
// carriage return before each dropped, and one more trailing carriage return dropped, since a
// rewrite keeps a line's text and not its ending ("a\r\r\n" goes back as "a\r\n").
std::vector<std::string> foreign_lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : tarn::split_lines(text)) {
        if (line.starts_with("curious_")) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.emplace_back(line);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Scratch& s = scratch();
    std::error_code ec;
    fs::remove_all(s.home, ec);
    fs::remove_all(s.project, ec);
    fs::create_directories(s.world.bus_dir());
    fs::create_directories(s.project);

    std::size_t cut = input.find('\x01');
    const std::string query(input.substr(0, cut));
    std::optional<std::string> grow;
    while (cut != std::string_view::npos) {
        const std::size_t start = cut + 1;
        cut = input.find('\x01', start);
        std::string_view part =
            input.substr(start, cut == std::string_view::npos ? cut : cut - start);
        if (part.empty()) continue;
        const std::string_view target =
            targets[static_cast<unsigned char>(part.front()) % targets.size()];
        part.remove_prefix(1);
        const fs::path path = target.starts_with("bus/") ? s.world.bus_dir() / target.substr(4)
                                                         : s.project / target.substr(8);
        write(path, part);
        if (target == "bus/TARN_ALWAYS_GROW.txt") grow = std::string(part);
    }

    check_printable(tarn::discern::pulse(s.world).doc);
    check_printable(tarn::curious::pulse(s.world).doc);
    if (grow) {
        auto after = tarn::read_bus_bytes(s.world.bus_dir() / "TARN_ALWAYS_GROW.txt");
        if (!after) __builtin_trap();
        auto lines = tarn::split_lines(*after);
        if (lines.size() < 2 || !lines[lines.size() - 2].starts_with("curious_n=") ||
            !lines.back().starts_with("curious_top=")) {
            __builtin_trap();
        }
        if (foreign_lines(*after) != foreign_lines(*grow)) __builtin_trap();
    }
    check_printable(tarn::brain::pulse(s.world).doc);
    check_printable(tarn::say::pulse(s.world, query).doc);
    return 0;
}
