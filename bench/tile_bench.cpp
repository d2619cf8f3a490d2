// The tile codec and the in-memory baselines that the tile commands are held against, on the
// file named by TARN_BENCH_FILE and its tiles file TARN_BENCH_TILES (bench/tile_bench.sh makes
// both and runs everything side by side).
//
// Each baseline comes in two forms. "warm" reuses buffers that are allocated and touched once
// outside the timed loop: pure libdeflate work, the strictest yardstick. "fresh" allocates its
// output per iteration, as any process that compresses or decompresses a file must, backed by
// huge pages like the tile code's own buffers, and it includes the CRC-32 a gzip member carries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/file_io.hpp"
#include "tiles/tile.hpp"
#include "tiles/tile_file.hpp"

namespace {

constexpr int default_level = 6;
constexpr std::size_t huge_page_len = 2 * 1024 * 1024;

const std::string& bench_bytes() {
    static const std::string bytes = [] {
        const char* path = std::getenv("TARN_BENCH_FILE");
        if (path == nullptr) return std::string();
        return tarn::read_file(path).value_or(std::string());
    }();
    return bytes;
}

const char* tiles_path() { return std::getenv("TARN_BENCH_TILES"); }

std::string gzip_member(std::string_view in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(default_level);
    std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
    out.resize(libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

const std::string& bench_member() {
    static const std::string member = gzip_member(bench_bytes());
    return member;
}

bool have_input(benchmark::State& state) {
    if (!bench_bytes().empty()) return true;
    state.SkipWithError("set TARN_BENCH_FILE to a readable, non-empty file");
    return false;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes().size()));
}

// Freshly allocated memory, huge pages where the kernel allows.
class FreshBuffer {
  public:
    explicit FreshBuffer(std::size_t len) : data_(static_cast<char*>(std::malloc(len))) {
        auto begin = reinterpret_cast<std::uintptr_t>(data_);
        std::uintptr_t first = (begin + huge_page_len - 1) & ~(huge_page_len - 1);
        std::uintptr_t last = (begin + len) & ~(huge_page_len - 1);
        if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    ~FreshBuffer() { std::free(data_); }
    FreshBuffer(const FreshBuffer&) = delete;
    FreshBuffer& operator=(const FreshBuffer&) = delete;
    char* data() { return data_; }

  private:
    char* data_;
};

void BM_deflate_6_warm(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& in = bench_bytes();
    libdeflate_compressor* c = libdeflate_alloc_compressor(default_level);
    std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    }
    libdeflate_free_compressor(c);
    set_bytes(state);
}
BENCHMARK(BM_deflate_6_warm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_gzip_6_fresh(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& in = bench_bytes();
    for (auto _ : state) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(default_level);
        std::size_t bound = libdeflate_gzip_compress_bound(c, in.size());
        FreshBuffer out(bound);
        benchmark::DoNotOptimize(
            libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), bound));
        libdeflate_free_compressor(c);
    }
    set_bytes(state);
}
BENCHMARK(BM_gzip_6_fresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the tiles text into a buffer that is already there, then inflates into another.
void BM_read_and_inflate_warm(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& member = bench_member();
    std::string out(bench_bytes().size(), '\0');
    std::string text(64 * 1024 * 1024, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        if (tiles_path() != nullptr) {
            int fd = ::open(tiles_path(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(::read(fd, text.data(), text.size()));
            ::close(fd);
        }
        // Raw deflate: the member's 10-byte header and 8-byte trailer are skipped.
        benchmark::DoNotOptimize(libdeflate_deflate_decompress(
            d, member.data() + 10, member.size() - 18, out.data(), out.size(), nullptr));
    }
    libdeflate_free_decompressor(d);
    set_bytes(state);
}
BENCHMARK(BM_read_and_inflate_warm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_and_gunzip_fresh(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& member = bench_member();
    for (auto _ : state) {
        if (tiles_path() != nullptr) benchmark::DoNotOptimize(tarn::read_file(tiles_path()));
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        FreshBuffer out(bench_bytes().size());
        benchmark::DoNotOptimize(libdeflate_gzip_decompress(
            d, member.data(), member.size(), out.data(), bench_bytes().size(), nullptr));
        libdeflate_free_decompressor(d);
    }
    set_bytes(state);
}
BENCHMARK(BM_read_and_gunzip_fresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cache_key(benchmark::State& state) {
    if (!have_input(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(tarn::cache_key(bench_bytes()));
    set_bytes(state);
}
BENCHMARK(BM_cache_key)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_crc32(benchmark::State& state) {
    if (!have_input(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(tarn::gzip_trailer_of(bench_bytes()));
    set_bytes(state);
}
BENCHMARK(BM_crc32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_pack_html_bytes_v2(benchmark::State& state) {
    if (!have_input(state)) return;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarn::pack_html_bytes_v2(bench_bytes(), default_level));
    }
    set_bytes(state);
}
BENCHMARK(BM_pack_html_bytes_v2)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& bench_tiles() {
    static const std::string tiles =
        tarn::pack_html_bytes_v2(bench_bytes(), default_level).value_or(std::string());
    return tiles;
}

void BM_unpack_html_tiles(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& tiles = bench_tiles();
    for (auto _ : state) benchmark::DoNotOptimize(tarn::unpack_html_tiles(tiles));
    set_bytes(state);
}
BENCHMARK(BM_unpack_html_tiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The proof a cache hit makes of its entry: decoded, it must be the input itself.
void BM_prove_cache_hit(benchmark::State& state) {
    if (!have_input(state)) return;
    const std::string& tiles = bench_tiles();
    for (auto _ : state) {
        auto decoded = tarn::unpack_html_tiles(tiles, bench_bytes().size());
        benchmark::DoNotOptimize(decoded && *decoded == bench_bytes());
    }
    set_bytes(state);
}
BENCHMARK(BM_prove_cache_hit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
