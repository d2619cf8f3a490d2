// The feed pulse over sixteen slow sources: with every request of the pass sent at once, the
// pulse takes about the time of the slowest answer, plus its two `date` children and the
// judging and writing, not sixteen answers one after another.
//
// A local HTTPS server (the tests' server, with a test certificate authority) answers every
// allowlist path after 300 ms; the World's hosts and trusted authority point at it, and
// TARN_FEED_SLOW is "1", so all sixteen rows are fetched. The `date` case times the pulse's
// two clock children alone, the yardstick's second term.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_member.hpp"
#include "bench_support.hpp"
#include "local_server.hpp"
#include "phases/clock.hpp"
#include "phases/feed.hpp"
#include "phases/world.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds answer_delay(300);

struct Setup {
    fs::path dir;
    tarn::test::TestPki pki;
    std::unique_ptr<tarn::test::LocalHttpServer> server;
    tarn::World world;
};

Setup* make_setup() {
    auto* setup = new Setup;
    auto scratch = tarn::bench::make_scratch_pki("tarn-feed-bench");
    if (!scratch) return nullptr;
    setup->dir = scratch->dir;
    setup->pki = scratch->pki;
    std::map<std::string, tarn::test::Reply> routes;
    for (const tarn::feed::Source& source : tarn::feed::sources(true)) {
        routes[std::string(source.path)] = {
            tarn::test::http_response(200, R"({"ok": true, "status": "green", "phase": 22})"),
            false, answer_delay};
    }
    setup->server = std::make_unique<tarn::test::LocalHttpServer>(std::move(routes), &setup->pki);

    tarn::World& world = setup->world;
    world.project_root = setup->dir / "project";
    world.home = (setup->dir / "home").string();
    world.hosts = tarn::HostSettings::all_on(
        setup->server->url("").substr(std::string_view("https://").size()));
    world.run = tarn::process_runner();
    world.clock = tarn::date_clock(world.run);
    tarn::HttpOptions options;
    options.ca_file = setup->pki.ca_cert.string();
    world.http = tarn::http_client(options);
    world.env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "TARN_FEED_SLOW") return "1";
        return std::nullopt;
    };
    world.out = [](std::string_view) {};
    return setup;
}

Setup& setup() {
    static Setup* made = make_setup();
    if (made == nullptr) std::abort();
    return *made;
}

void BM_FeedPulseSixteenSlowSources(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        nlohmann::json result = tarn::feed::pulse(s.world).doc;
        if (tarn::read_count(result, "keep_n") != 16) state.SkipWithError("a source failed");
    }
}
BENCHMARK(BM_FeedPulseSixteenSlowSources)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The pulse with answers that are there at once (the same bodies, no network): its own work,
// its record files, its report set and its two `date` children.
void BM_FeedPulseInstantAnswers(benchmark::State& state) {
    Setup& s = setup();
    tarn::World world = s.world;
    world.http.fetch_all = [](std::span<const tarn::FetchRequest> requests,
                              const tarn::FetchDone& done) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            done(i, {tarn::HttpResponse{200, R"({"ok": true, "status": "green", "phase": 22})"},
                     std::chrono::milliseconds(300)});
        }
    };
    for (auto _ : state) benchmark::DoNotOptimize(tarn::feed::pulse(world).doc);
}
BENCHMARK(BM_FeedPulseInstantAnswers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same sixteen requests through the same client without the phase around them: what the
// pulse adds beyond this and its clock children is its own work.
void BM_FetchTheSameSixteen(benchmark::State& state) {
    Setup& s = setup();
    std::vector<tarn::FetchRequest> requests;
    for (const tarn::feed::Source& source : tarn::feed::sources(true)) {
        requests.push_back({"https://" + s.world.hosts.of(source.host) + std::string(source.path),
                            std::chrono::seconds(3)});
    }
    std::size_t told = 0;
    for (auto _ : state) {
        s.world.http.fetch_all(requests, [&](std::size_t, const tarn::FetchOutcome&) { ++told; });
        benchmark::DoNotOptimize(told);
    }
}
BENCHMARK(BM_FetchTheSameSixteen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TwoDateChildren(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.world.iso_ts());
        benchmark::DoNotOptimize(s.world.iso_ts());
    }
}
BENCHMARK(BM_TwoDateChildren)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
