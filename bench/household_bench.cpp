// The household phases end to end: a whole tick pass, and the chore rotation on each chore.
//
// The pass's own cost is small beside the children it waits for (`date` for every report time,
// `bash` on the sibling's mail and watcher scripts), so the yardstick of a pass is those very
// children run one after another: the benchmark counts and records every child a pass starts
// (argument vector and options) and replays the same list alone. A local HTTPS server (the
// tests' server, with a test certificate authority) stands in for every host and answers every
// feed path at once; the sibling scripts are the stand-ins of house/mara/, the learn fixture
// the project's own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_member.hpp"
#include "bench_support.hpp"
#include "local_server.hpp"
#include "phases/chore.hpp"
#include "phases/clock.hpp"
#include "phases/feed.hpp"
#include "phases/tick.hpp"
#include "phases/world.hpp"

namespace {

namespace fs = std::filesystem;

struct Child {
    std::vector<std::string> argv;
    tarn::SpawnOptions options;
};

struct Setup {
    fs::path dir;
    tarn::test::TestPki pki;
    std::unique_ptr<tarn::test::LocalHttpServer> server;
    tarn::World world;
    // The children started since the last clear.
    std::shared_ptr<std::vector<Child>> children = std::make_shared<std::vector<Child>>();
};

Setup* make_setup() {
    auto* setup = new Setup;
    auto scratch = tarn::bench::make_scratch_pki("tarn-household-bench");
    if (!scratch) return nullptr;
    setup->dir = scratch->dir;
    setup->pki = scratch->pki;
    std::map<std::string, tarn::test::Reply> routes;
    for (const tarn::feed::Source& source : tarn::feed::sources(true)) {
        routes[std::string(source.path)] = {
            tarn::test::http_response(200, R"({"ok": true, "status": "green", "phase": 22})")};
    }
    setup->server = std::make_unique<tarn::test::LocalHttpServer>(std::move(routes), &setup->pki);

    const fs::path home = setup->dir / "home";
    const fs::path source = TARN_SOURCE_DIR;
    fs::create_directories(home / "mara");
    for (const char* script : {"leave_kid_watcher.sh", "tarn_mara_mail.sh"}) {
        fs::copy_file(source / "house/mara" / script, home / "mara" / script);
    }
    const fs::path project = setup->dir / "project";
    fs::create_directories(project / "examples/fixtures");
    fs::copy_file(source / "examples/fixtures/fat_7l.html",
                  project / "examples/fixtures/fat_7l.html");
    fs::copy_file(source / "VERSION", project / "VERSION");
    fs::create_directories(home / "fleet/bus/mara");

    tarn::World& world = setup->world;
    world.project_root = project;
    world.home = home.string();
    world.hosts = tarn::HostSettings::all_on(
        setup->server->url("").substr(std::string_view("https://").size()));
    auto children = setup->children;
    const tarn::ProcessRunner real = tarn::process_runner();
    world.run = [children, real](const std::vector<std::string>& argv,
                                 const tarn::SpawnOptions& options) {
        children->push_back({argv, options});
        return real(argv, options);
    };
    world.clock = tarn::date_clock(world.run);
    tarn::HttpOptions options;
    options.ca_file = setup->pki.ca_cert.string();
    world.http = tarn::http_client(options);
    world.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    world.out = [](std::string_view) {};
    return setup;
}

Setup& setup() {
    static Setup* made = make_setup();
    if (made == nullptr) std::abort();
    return *made;
}

void count_children(benchmark::State& state, const std::vector<Child>& children,
                    std::size_t passes) {
    std::size_t date = 0, bash = 0;
    for (const Child& c : children) (c.argv[0] == "date" ? date : bash) += 1;
    state.counters["children"] = static_cast<double>(children.size()) / passes;
    state.counters["date"] = static_cast<double>(date) / passes;
    state.counters["bash"] = static_cast<double>(bash) / passes;
}

// The ring at a chore that starts no children of its own (cache), so that every pass runs
// the same list of children.
void ring_at_cache(const Setup& s) {
    std::FILE* f = std::fopen((s.world.bus_dir() / "TARN_GROW_CURSOR").c_str(), "w");
    if (f != nullptr) {
        std::fputs("6\n", f);
        std::fclose(f);
    }
}

void BM_TickPass(benchmark::State& state) {
    Setup& s = setup();
    s.children->clear();
    std::size_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ring_at_cache(s);
        state.ResumeTiming();
        nlohmann::json result = tarn::tick::pulse(s.world).doc;
        ++passes;
        if (!tarn::read_ok(result)) state.SkipWithError("the pass was RED");
    }
    count_children(state, *s.children, passes);
}
BENCHMARK(BM_TickPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The children of one pass, started one after another with the same arguments and options.
void BM_SameChildrenOneByOne(benchmark::State& state) {
    Setup& s = setup();
    s.children->clear();
    ring_at_cache(s);
    (void)tarn::tick::pulse(s.world);
    const std::vector<Child> children = *s.children;
    for (auto _ : state) {
        for (const Child& c : children) {
            benchmark::DoNotOptimize(tarn::run_process(c.argv, c.options));
        }
    }
    count_children(state, children, 1);
}
BENCHMARK(BM_SameChildrenOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// `next` with the ring at each chore in turn (the argument is the ring index).
void BM_NextChore(benchmark::State& state) {
    Setup& s = setup();
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(std::string(tarn::chore::ring[index]));
    s.children->clear();
    std::size_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::FILE* f = std::fopen((s.world.bus_dir() / "TARN_GROW_CURSOR").c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "%zu\n", index);
            std::fclose(f);
        }
        state.ResumeTiming();
        nlohmann::json result = tarn::chore::next(s.world).doc;
        ++calls;
        if (!tarn::read_ok(result)) state.SkipWithError("the chore was RED");
    }
    count_children(state, *s.children, calls);
}
BENCHMARK(BM_NextChore)
    ->DenseRange(0, 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
