// What a run's summaries cost beside the reports it wrote before them: the house's state read
// from a full history (5,000 passes, all GREEN, so the run of one colour reaches back to the
// first line and every line is read), and the metrics file, status.json and badge written from
// it with every command's rows already in the file. Both happen once at the end of every tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "phases/reports/house_state.hpp"
#include "phases/reports/reports.hpp"
#include "phases/reports/summaries.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn::reports;

const SysTime start = *parse_utc_text("2026-12-14T12:00:00Z");
constexpr int full_history = 5000;

RunRecord tick_at(int i) {
    RunRecord run{.command = "tick",
                  .green = true,
                  .ended = start + std::chrono::minutes(20 * i),
                  .total_ms = 700.0 + i % 50,
                  .chore = "cache"};
    for (const char* step : {"mara_mail", "mail_carry", "feed", "learn", "discern", "brain",
                             "compress", "context", "watch", "chore", "curious", "answer"})
        run.steps.push_back({.name = step, .ok = true, .ms = 58.3});
    return run;
}

struct Folder {
    fs::path dir = *tarn::bench::make_scratch_dir("summaries-bench");
    fs::path history = dir / "ticks.jsonl";
    SysTime now = start + std::chrono::minutes(20 * full_history);

    Folder() {
        std::ofstream out(history);
        for (int i = 0; i < full_history; ++i) out << history_line(tick_at(i));
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_HouseStateFromFullHistory(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        const auto marks = read_marks(f.history, f.now);
        benchmark::DoNotOptimize(house_state(marks, f.now));
    }
}
BENCHMARK(BM_HouseStateFromFullHistory)->Unit(benchmark::kMillisecond);

// The chart's reader over as many lines, for scale: what reading the month with it would cost.
void BM_ChartReaderOverFullHistory(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) benchmark::DoNotOptimize(read_history(f.history, full_history));
}
BENCHMARK(BM_ChartReaderOverFullHistory)->Unit(benchmark::kMillisecond);

void BM_WriteSummaries(benchmark::State& state) {
    Folder& f = folder();
    const auto marks = read_marks(f.history, f.now);
    PageInput page{.now = f.now, .house = house_state(marks, f.now)};
    page.tick = tick_at(full_history - 1);
    for (const char* command : {"prove", "gates", "doctor"}) {
        RunRecord run = tick_at(full_history - 1);
        run.command = command;
        (void)write_summaries(f.dir, run, page);
    }
    for (auto _ : state) benchmark::DoNotOptimize(write_summaries(f.dir, *page.tick, page));
}
BENCHMARK(BM_WriteSummaries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
