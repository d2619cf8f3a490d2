#include "tiles/fnv.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarn {
namespace {

TEST(Fnv, KnownValues) {
    struct Row {
        std::string bytes;
        std::uint64_t hash;
    };
    const std::vector<Row> rows = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(fnv1a64(row.bytes), row.hash);
        EXPECT_EQ(fnv1a64_serial(row.bytes), row.hash);
    }
}

// The CPU features the wide path asks for. Without them fnv1a64 is the byte loop itself, and
// comparing the loop with itself would pass without testing anything.
bool cpu_has_wide_path() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("gfni") && __builtin_cpu_supports("vpclmulqdq");
}

// The wide path (512-byte blocks, from 4 KiB on) must agree with the byte loop everywhere:
// every length class around the block and threshold edges, and contents that exercise every
// carry of the low-byte recurrence (random bytes, a few symbols, one byte repeated).
TEST(Fnv, WidePathMatchesTheByteLoop) {
    if (!cpu_has_wide_path()) {
        GTEST_SKIP() << "this CPU lacks AVX-512 (F, BW, DQ, VBMI), GFNI or VPCLMULQDQ: fnv1a64 "
                        "runs the byte loop here, so there is no wide path to compare with it";
    }
    std::mt19937_64 rng(42);
    const std::vector<std::size_t> lengths = {4095, 4096, 4097,       4607,   4608,
                                              5120, 8191, 65536 + 17, 300000, 1 << 20};
    const std::vector<std::string> alphabets = {"", "ab \n", "z", std::string("\xff\0", 2),
                                                "0123456789"};
    for (std::size_t len : lengths) {
        for (const std::string& alphabet : alphabets) {
            std::string bytes(len, '\0');
            for (char& c : bytes) {
                c = alphabet.empty() ? static_cast<char>(rng())
                                     : alphabet[rng() % std::max<std::size_t>(alphabet.size(), 1)];
            }
            SCOPED_TRACE(testing::Message() << len << " bytes of " << alphabet.size());
            EXPECT_EQ(fnv1a64(bytes), fnv1a64_serial(bytes));
        }
    }
}

TEST(Fnv, HashesInPiecesAsInOne) {
    std::mt19937_64 rng(7);
    std::string bytes(200000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::uint64_t whole = fnv1a64_serial(bytes);
    // Cuts inside and on block edges, pieces too short for the wide path, and an empty piece.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{4096},
                            std::size_t{65536 + 3}, bytes.size()}) {
        std::string_view view = bytes;
        std::uint64_t hash = fnv1a64(view.substr(0, cut));
        hash = fnv1a64(view.substr(cut), hash);
        EXPECT_EQ(hash, whole) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace tarn
