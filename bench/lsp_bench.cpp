// The language server's answer to a change: from the didChange message's bytes to the
// framed publishDiagnostics, in-process (bench/lsp_server.py measures the same over the
// real server's pipes, and its memory).
//
// The large program is generated: many probes, each run from main, with on fail blocks, gates,
// writes and a few mistakes that warn, so every check does its work. The typical one is a
// hand-sized program of about 50 lines. Each iteration sends the whole text again, changed
// by one character, as an editor does on a keystroke.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "lsp/framing.hpp"
#include "lsp/server.hpp"

namespace {

using nlohmann::json;

std::string large_program(std::size_t target_bytes) {
    std::string probes;
    std::string main = "main:\n";
    for (std::size_t i = 0; probes.size() + main.size() < target_bytes; ++i) {
        const std::string n = std::to_string(i);
        probes += "# the door of host " + n + "\nprobe door_" + n + ":\n  get \"https://door" + n +
                  ".example.invalid/health\"\n  expect status 200\n  expect body contains "
                  "\"open · Grüße\"\n\n";
        main += "  run door_" + n + "\n";
        if (i % 4 == 0) main += "  on fail reason:\n    print reason\n    exit 3\n";
        if (i % 50 == 0) main += "  gate \"hello.tn\"\n  write \"out/w" + n + ".txt\" \"x\"\n";
        if (i % 500 == 0) main += "  run door_" + n + "x\n  gate \"no_such_" + n + ".tn\"\n";
    }
    return probes + main;
}

std::string typical_program() {
    std::string text =
        "# The house doors, checked every morning.\n"
        "probe front:\n  get \"https://front.example.invalid/health\"\n  expect status 200\n"
        "  expect body contains \"open\"\n\n"
        "probe back:\n  get \"https://back.example.invalid/health\"\n  expect status 200\n\n"
        "probe garage:\n  get \"http://garage.example.invalid/\"\n  expect status 204\n\n"
        "main:\n";
    for (int i = 0; i < 10; ++i) {
        text += "  run front\n  on fail reason:\n    print reason\n    exit 3\n";
    }
    text += "  run back\n  run garage\n  gate \"hello.tn\"\n  print \"doors ok\"\n";
    return text;
}

std::string change_message(const std::string& text, int version) {
    return tarn::lsp::framed(json{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didChange"},
        {"params",
         {{"textDocument", {{"uri", "file:///bench.tn"}, {"version", version}}},
          {"contentChanges",
           {{{"text", text}}}}}}}.dump());
}

void diagnostics_after_change(benchmark::State& state, const std::string& program) {
    std::size_t written = 0;
    tarn::lsp::Server server([&](std::string_view message) { written += message.size(); });
    server.receive(tarn::lsp::framed(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"));
    server.receive(tarn::lsp::framed(
        json{{"jsonrpc", "2.0"},
             {"method", "textDocument/didOpen"},
             {"params", {{"textDocument", {{"uri", "file:///bench.tn"}, {"text", program}}}}}}
            .dump()));
    // Two versions of the text, one character apart, made outside the timed loop.
    std::string other = program;
    other[other.rfind("exit 3")] = 'E';
    const std::string messages[2] = {change_message(other, 2), change_message(program, 3)};
    int i = 0;
    for (auto _ : state) {
        server.receive(messages[i++ % 2]);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
    state.counters["program_bytes"] = static_cast<double>(program.size());
}

void BM_ChangeLargeProgram(benchmark::State& state) {
    static const std::string program = large_program(1 << 20);
    diagnostics_after_change(state, program);
}
BENCHMARK(BM_ChangeLargeProgram)->Unit(benchmark::kMillisecond);

void BM_ChangeTypicalProgram(benchmark::State& state) {
    static const std::string program = typical_program();
    diagnostics_after_change(state, program);
}
BENCHMARK(BM_ChangeTypicalProgram)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
