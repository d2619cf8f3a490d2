// Batch fetch: many slow requests at once take about the time of the slowest, not the sum.
//
// A local HTTPS server (the tests' server, with a test certificate authority) answers every
// request after 300 ms. Fetching 16 of them in one batch should take close to 300 ms (plus
// 16 TLS handshakes); fetched one after another they take 16 × 300 ms, which the sequential
// case measures for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/http.hpp"
#include "bench_support.hpp"
#include "local_server.hpp"

namespace {

namespace fs = std::filesystem;
using tarn::test::LocalHttpServer;

constexpr int batch_size = 16;
constexpr std::chrono::milliseconds answer_delay(300);

// The server and its certificate authority, made once for every case.
struct Setup {
    fs::path dir;
    tarn::test::TestPki pki;
    std::unique_ptr<LocalHttpServer> server;
    std::vector<tarn::FetchRequest> requests;
    tarn::HttpOptions options;
};

Setup* make_setup() {
    auto* setup = new Setup;
    auto scratch = tarn::bench::make_scratch_pki("tarn-bench");
    if (!scratch) return nullptr;
    setup->dir = scratch->dir;
    setup->pki = scratch->pki;
    std::map<std::string, tarn::test::Reply> routes;
    for (int i = 0; i < batch_size; ++i) {
        routes["/slow/" + std::to_string(i)] = {
            tarn::test::http_response(200, "answer " + std::to_string(i)), false, answer_delay};
    }
    setup->server = std::make_unique<LocalHttpServer>(std::move(routes), &setup->pki);
    for (int i = 0; i < batch_size; ++i) {
        setup->requests.push_back(
            {setup->server->url("/slow/" + std::to_string(i)), std::chrono::seconds(20)});
    }
    setup->options.ca_file = setup->pki.ca_cert.string();
    return setup;
}

Setup& setup() {
    static Setup* made = make_setup();
    if (made == nullptr) std::abort();
    return *made;
}

bool all_answered(const std::vector<tarn::FetchOutcome>& outcomes) {
    for (const auto& outcome : outcomes) {
        if (!std::holds_alternative<tarn::HttpResponse>(outcome.result)) return false;
    }
    return outcomes.size() == static_cast<std::size_t>(batch_size);
}

void BM_FetchSixteenAtOnce(benchmark::State& state) {
    Setup& s = setup();
    double slowest_ms = 0;
    for (auto _ : state) {
        auto outcomes = tarn::http_fetch_all_with(s.requests, s.options);
        if (!all_answered(outcomes)) state.SkipWithError("a request failed");
        for (const auto& outcome : outcomes) {
            slowest_ms = std::max(slowest_ms, static_cast<double>(outcome.elapsed.count()));
        }
    }
    state.counters["slowest_request_ms"] = slowest_ms;
}
BENCHMARK(BM_FetchSixteenAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_FetchOne(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto outcomes = tarn::http_fetch_all_with(std::span(s.requests).first(1), s.options);
        if (!std::holds_alternative<tarn::HttpResponse>(outcomes.at(0).result)) {
            state.SkipWithError("the request failed");
        }
    }
}
BENCHMARK(BM_FetchOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_GetSixteenOneByOne(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const auto& request : s.requests) {
            if (!tarn::http_get_with(request.url, s.options)) state.SkipWithError("a get failed");
        }
    }
}
BENCHMARK(BM_GetSixteenOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
