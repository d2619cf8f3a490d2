// Lexing and parsing speed on a large generated program.
//
// The program mixes every step kind, comments, blank lines, on fail blocks and non-ASCII
// strings, so neither the ASCII fast paths nor the slower Unicode paths are left out. Like a
// real large program it is mostly one long main block, after many probes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "lang/lexer.hpp"
#include "lang/parser.hpp"

namespace {

constexpr std::size_t default_target_bytes = 10 * 1024 * 1024;
std::size_t target_bytes = default_target_bytes;

std::string probe_block(std::size_t i) {
    std::string n = std::to_string(i);
    return "# probe number " + n + "\n" + "probe home_" + n +
           ":\n"
           "  get \"https://example.invalid/path/" +
           n +
           "?q=tarn\"\n"
           "  expect status 200\n"
           "  expect body contains \"Grüße aus dem Tarn · \\\"quoted\\\" " +
           n +
           "\"\n"
           "\n";
}

std::string main_steps(std::size_t i) {
    std::string n = std::to_string(i);
    return "  run home_" + n +
           "# the probe above\n"
           "  print \"step " +
           n +
           " → done\"\n"
           "  pack \"notes/a" +
           n + ".txt\" \"out/a" + n +
           ".tiles\"\n"
           "  unpack \"out/a" +
           n + ".tiles\" \"out/a" + n +
           ".txt\"\n"
           "  same \"notes/a" +
           n + ".txt\" \"out/a" + n +
           ".txt\"\n"
           "  gate \"examples/gate_" +
           n +
           ".tn\"\n"
           "  parse \"examples/ok.tn\"\n"
           "  refuse \"examples/bad.tn\"\n"
           "  write \"out/log" +
           n +
           ".txt\" \"line one\\nline two\"\n"
           "  on fail reason:\n"
           "    print reason\n"
           "    on fail:\n"
           "      exit 3\n"
           "\n";
}

// About `target_bytes` of program: all probes first, then one main block.
std::string generated_program() {
    std::string probes, steps;
    std::size_t i = 0;
    while (probes.size() + steps.size() < target_bytes) {
        probes += probe_block(i);
        steps += main_steps(i);
        ++i;
    }
    return probes + "main:\n" + steps + "  exit 0\n";
}

const std::string& program_text() {
    static const std::string text = generated_program();
    return text;
}

// The scanner alone: every token is made and dropped.
void BM_Lex(benchmark::State& state) {
    const std::string& text = program_text();
    for (auto _ : state) {
        tarn::Lexer lexer(text);
        while (true) {
            auto token = lexer.next_token();
            if (!token) {
                state.SkipWithError(token.error().c_str());
                break;
            }
            if (token->kind.tag == tarn::TokenTag::Eof) break;
            benchmark::DoNotOptimize(token);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// The whole token list, as tokenize() returns it.
void BM_Tokenize(benchmark::State& state) {
    const std::string& text = program_text();
    for (auto _ : state) {
        tarn::Lexer lexer(text);
        auto tokens = lexer.tokenize();
        if (!tokens) state.SkipWithError(tokens.error().c_str());
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// Tokens and syntax tree: what reading a program file costs after the file is in memory.
void BM_Parse(benchmark::State& state) {
    const std::string& text = program_text();
    for (auto _ : state) {
        auto program = tarn::parse(text);
        if (!program) state.SkipWithError(program.error().c_str());
        benchmark::DoNotOptimize(program);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

// `parse_bench --write-program=PATH` writes the generated program to PATH and exits, for timing
// the whole `gototarn parse` command on it; `--program-bytes=N` sets the program's size (about
// 10 MiB by default). Any other arguments go to Google Benchmark.
int main(int argc, char** argv) {
    constexpr std::string_view write_flag = "--write-program=";
    constexpr std::string_view bytes_flag = "--program-bytes=";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(bytes_flag)) {
            target_bytes = std::stoull(std::string(arg.substr(bytes_flag.size())));
            // Taken out of the list, so that Google Benchmark does not see it.
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(write_flag)) {
            std::ofstream(std::string(arg.substr(write_flag.size())), std::ios::binary)
                << program_text();
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
