// The curious and answer pulses in process, each beside the `date` children it starts: what a
// pulse adds to its clock children is reading a few small bus files and writing its reports.
// (The commands add one start of this program on top; bench/source_phases.sh times those.)
//
// The bus holds every file curious asks about; the answer case that answers anew removes its
// previous result first, the locked case keeps it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.hpp"
#include "phases/answer.hpp"
#include "phases/clock.hpp"
#include "phases/curious.hpp"
#include "phases/world.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

tarn::World make_world() {
    const auto scratch = tarn::bench::make_scratch_dir("tarn-source-bench");
    if (!scratch) std::abort();
    const fs::path& dir = *scratch;
    tarn::World world;
    world.project_root = dir / "project";
    world.home = (dir / "home").string();
    world.hosts = tarn::HostSettings::built_in();
    world.run = tarn::process_runner();
    world.clock = tarn::date_clock(world.run);
    world.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    world.out = [](std::string_view) {};
    write(world.project_root / "VERSION", "tt-2.0\nphase=37\n");
    const fs::path bus = world.bus_dir();
    write(bus / "TARN_MARA_MAIL_NOW.txt", "# MARA MAIL\nn=2\nworks=yes\n");
    write(bus / "TARN_MAIL_DIGEST_NOW.txt", "# DIGEST\nact=reply to the landlord\n");
    write(bus / "TARN_FEED_NOW.txt", "# TARN FEED · t\nverdict=GREEN\npick=gototarn_feed\n");
    write(bus / "TARN_DISCERN_NOW.txt", "# TARN DISCERN · t\nverdict=GREEN\npick=stamp\n");
    write(bus / "TILDA_OPENROUTER_AGENT_FYI.txt", "the agent is behind\n");
    write(bus / "TARN_DEV_COMMUNITY_STEAL.txt", "wedge=agent_loops\nurl=https://x.example/\n");
    write(bus / "TARN_ALWAYS_GROW.txt", "# TARN ALWAYS GROW · t\nchore=curious\n");
    return world;
}

const tarn::World& world() {
    static const tarn::World made = make_world();
    return made;
}

void BM_CuriousPulse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarn::curious::pulse(world()).doc);
}
BENCHMARK(BM_CuriousPulse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_AnswerPulseLocked(benchmark::State& state) {
    (void)tarn::answer::pulse(world());  // answers once, so that every timed run is locked
    for (auto _ : state) benchmark::DoNotOptimize(tarn::answer::pulse(world()).doc);
}
BENCHMARK(BM_AnswerPulseLocked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_AnswerPulseAnew(benchmark::State& state) {
    const fs::path last = world().bus_dir() / "TARN_ANSWER_LAST.json";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(last);
        state.ResumeTiming();
        benchmark::DoNotOptimize(tarn::answer::pulse(world()).doc);
    }
}
BENCHMARK(BM_AnswerPulseAnew)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// n `date` children, as the pulses start them.
void BM_DateChildren(benchmark::State& state) {
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(world().iso_ts());
    }
}
BENCHMARK(BM_DateChildren)
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
