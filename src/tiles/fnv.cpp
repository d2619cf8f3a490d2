#include "tiles/fnv.hpp"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define TARN_FNV_WIDE 1
#else
#define TARN_FNV_WIDE 0
#endif

namespace tarn {

namespace {

// The arithmetic behind the wide path. Write h for the state, l for its low byte and b for
// the next byte. Xor changes only the low byte, so h ^ b = h + d with d = (l ^ b) - l, and
//     h' = (h ^ b) * P = h * P + d * P,
// which over a run of n bytes sums to h * P^n + sum of d_i * P^(n - i): a dot product, free of
// any chain once the d_i are known. They need only the low bytes, whose own recurrence is
//     l' = ((l ^ b) * 0xb3) mod 256        (0xb3 = P mod 256).
// Bit j of l' is bit j of x = l ^ b, xored with a function of the lower bits of x (the carries
// of the multiplication). So bit j of l, along the bytes, is a prefix xor of known bits once the
// lower bits are known: eight prefix passes, one per bit, each over 512 positions at once.

#if TARN_FNV_WIDE

// GCC 12's AVX-512 headers build their "undefined" registers from themselves, which -Wall
// reports at every inlined intrinsic (GCC bug 105593, fixed in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define TARN_WIDE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,gfni,vpclmulqdq")))

// Bytes hashed per step of the wide path: one bit per byte fills a 512-bit register.
constexpr std::size_t block_len = 512;
// Shorter inputs are not worth the set-up.
constexpr std::size_t min_wide_len = 8 * block_len;

// Asked with CPUID here, when first needed, rather than with __builtin_cpu_supports: that
// links in libgcc's start-up probe, which every command would pay for (CPUID traps to the
// hypervisor on a virtual machine, microseconds a call).
bool cpu_has_wide_path() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    // The system saves the SSE, AVX and all three AVX-512 register states.
    constexpr unsigned avx512_state = 0xE6;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));  // XCR0
    if ((lo & avx512_state) != avx512_state) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool ebx = (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_AVX512DQ);
    const bool ecx = (c & bit_AVX512VBMI) && (c & bit_GFNI) && (c & bit_VPCLMULQDQ);
    return ebx && ecx;
}

constexpr std::uint64_t power(std::uint64_t base, std::uint64_t exp) {
    std::uint64_t result = 1;
    for (; exp > 0; exp >>= 1, base *= base) {
        if (exp & 1) result *= base;
    }
    return result;
}

// P^(512 - i) for each position i of a block: the weight of its d in the block's sum.
struct BlockWeights {
    std::array<std::uint64_t, block_len> of;
    BlockWeights() {
        for (std::size_t i = 0; i < block_len; ++i) of[i] = power(fnv_prime, block_len - i);
    }
};

// Within each 8-byte group, bit t of byte i becomes bit i of byte t. GF2P8AFFINEQB computes,
// for each byte x, bit t = parity(matrix.byte[7 - t] & x): with the group (byte-reversed) as
// the matrix and x = 1 << i, byte i collects bit i of every byte of the group.
TARN_WIDE __m512i transpose_bits(__m512i v) {
    const __m512i reverse =
        _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const __m512i select = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
    return _mm512_gf2p8affine_epi64_epi8(select, _mm512_shuffle_epi8(v, reverse), 0);
}

// Byte i of group q moves to byte q of group i (an 8x8 byte transpose within the register).
TARN_WIDE __m512i transpose_bytes(__m512i v) {
    alignas(64) static constexpr std::array<std::uint8_t, 64> index = [] {
        std::array<std::uint8_t, 64> out{};
        for (int i = 0; i < 8; ++i) {
            for (int q = 0; q < 8; ++q) out[8 * i + q] = static_cast<std::uint8_t>(8 * q + i);
        }
        return out;
    }();
    return _mm512_permutexvar_epi8(_mm512_load_si512(index.data()), v);
}

// Qword m of register s moves to qword s of register m.
TARN_WIDE void transpose_qwords(__m512i r[8]) {
    __m512i t[8];
    for (int p = 0; p < 4; ++p) {
        t[2 * p] = _mm512_unpacklo_epi64(r[2 * p], r[2 * p + 1]);
        t[2 * p + 1] = _mm512_unpackhi_epi64(r[2 * p], r[2 * p + 1]);
    }
    for (int e = 0; e < 2; ++e) {
        __m512i low01 = _mm512_shuffle_i64x2(t[e], t[e + 2], 0x44);
        __m512i low23 = _mm512_shuffle_i64x2(t[e], t[e + 2], 0xEE);
        __m512i high01 = _mm512_shuffle_i64x2(t[e + 4], t[e + 6], 0x44);
        __m512i high23 = _mm512_shuffle_i64x2(t[e + 4], t[e + 6], 0xEE);
        r[e] = _mm512_shuffle_i64x2(low01, high01, 0x88);
        r[e + 2] = _mm512_shuffle_i64x2(low01, high01, 0xDD);
        r[e + 4] = _mm512_shuffle_i64x2(low23, high23, 0x88);
        r[e + 6] = _mm512_shuffle_i64x2(low23, high23, 0xDD);
    }
}

// 512 bytes (8 registers of 64) to 8 bit planes: bit k of plane j is bit j of byte k.
TARN_WIDE void to_planes(__m512i r[8]) {
    for (int s = 0; s < 8; ++s) r[s] = transpose_bytes(transpose_bits(r[s]));
    transpose_qwords(r);
}

TARN_WIDE void from_planes(__m512i r[8]) {
    transpose_qwords(r);
    for (int s = 0; s < 8; ++s) r[s] = transpose_bits(transpose_bytes(r[s]));
}

TARN_WIDE __m512i xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

TARN_WIDE __m512i majority(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0xE8);
}

// Bit k of the result is the xor of bits 0..k of the plane (a 512-bit inclusive prefix xor):
// a carry-less multiply by all ones within each qword, then the parities of earlier qwords.
// Returns the exclusive prefix and advances `state` (all ones or all zeros) past the block.
TARN_WIDE __m512i exclusive_prefix(__m512i e, __m512i& state) {
    const __m512i ones = _mm512_set1_epi64(-1);
    const __m512i zero = _mm512_setzero_si512();
    __m512i even = _mm512_clmulepi64_epi128(e, ones, 0x00);
    __m512i odd = _mm512_clmulepi64_epi128(e, ones, 0x01);
    __m512i inclusive = _mm512_unpacklo_epi64(even, odd);
    __m512i parity = _mm512_srai_epi64(inclusive, 63);  // each qword's parity, as a whole lane
    __m512i upto = parity;
    upto = _mm512_xor_si512(upto, _mm512_alignr_epi64(upto, zero, 7));
    upto = _mm512_xor_si512(upto, _mm512_alignr_epi64(upto, zero, 6));
    upto = _mm512_xor_si512(upto, _mm512_alignr_epi64(upto, zero, 4));
    __m512i before = _mm512_xor_si512(upto, parity);  // parity of the earlier qwords
    __m512i result = _mm512_xor_si512(xor3(inclusive, e, before), state);
    state = _mm512_xor_si512(state, _mm512_permutexvar_epi64(_mm512_set1_epi64(7), upto));
    return result;
}

// Plane j of x = l ^ b along the block, from plane j of the bytes and the carry-free part g of
// bit j of x * 0xb3 (the bits of x * 0xb3 other than x_j itself).
TARN_WIDE __m512i next_x(__m512i bytes, __m512i g, __m512i& state) {
    __m512i l = exclusive_prefix(_mm512_xor_si512(bytes, g), state);
    return _mm512_xor_si512(l, bytes);
}

// The bit planes of x = l ^ b for one block. Bit j of x * 0xb3 (0xb3 = 1 + 2 + 16 + 32 + 128)
// is bit j of x + (x << 1) + (x << 4) + (x << 5) + (x << 7); c holds the column carries.
TARN_WIDE void x_planes(__m512i x[8], const __m512i b[8], __m512i state[8]) {
    const __m512i zero = _mm512_setzero_si512();
    x[0] = next_x(b[0], zero, state[0]);
    x[1] = next_x(b[1], x[0], state[1]);
    __m512i c = _mm512_and_si512(x[1], x[0]);
    x[2] = next_x(b[2], _mm512_xor_si512(x[1], c), state[2]);
    c = majority(x[2], x[1], c);
    x[3] = next_x(b[3], _mm512_xor_si512(x[2], c), state[3]);
    c = majority(x[3], x[2], c);
    x[4] = next_x(b[4], xor3(x[3], x[0], c), state[4]);
    // Column 4 carries up to 2 into column 5, and columns 5 and 6 up to 3 into the next.
    __m512i sum = xor3(x[4], x[3], x[0]);
    __m512i k = majority(x[4], x[3], x[0]);
    __m512i h = _mm512_and_si512(sum, c);
    __m512i c0 = _mm512_xor_si512(k, h);
    __m512i c1 = _mm512_and_si512(k, h);
    x[5] = next_x(b[5], _mm512_xor_si512(xor3(x[4], x[1], x[0]), c0), state[5]);
    sum = xor3(x[5], x[4], x[1]);
    __m512i k1 = majority(x[5], x[4], x[1]);
    __m512i k2 = majority(sum, x[0], c0);
    c0 = xor3(k1, k2, c1);
    c1 = majority(k1, k2, c1);
    x[6] = next_x(b[6], _mm512_xor_si512(xor3(x[5], x[2], x[1]), c0), state[6]);
    sum = xor3(x[6], x[5], x[2]);
    k1 = majority(x[6], x[5], x[2]);
    k2 = majority(sum, x[1], c0);
    c0 = xor3(k1, k2, c1);
    x[7] = next_x(b[7], xor3(xor3(x[6], x[3], x[2]), x[0], c0), state[7]);
}

// sum of d_i * P^(512 - i) over the block, in eight lanes, d_i = x_i - (x_i ^ b_i).
TARN_WIDE __m512i block_sum(const __m512i x[8], const __m512i b[8], const BlockWeights& w) {
    __m512i sum = _mm512_setzero_si512();
    alignas(64) std::uint8_t xs[64];
    alignas(64) std::uint8_t ls[64];
    for (int s = 0; s < 8; ++s) {
        _mm512_store_si512(xs, x[s]);
        _mm512_store_si512(ls, _mm512_xor_si512(x[s], b[s]));
        for (int m = 0; m < 8; ++m) {
            __m512i xq =
                _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<__m128i*>(xs + 8 * m)));
            __m512i lq =
                _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<__m128i*>(ls + 8 * m)));
            __m512i weight = _mm512_loadu_si512(w.of.data() + 64 * s + 8 * m);
            sum = _mm512_add_epi64(sum, _mm512_mullo_epi64(_mm512_sub_epi64(xq, lq), weight));
        }
    }
    return sum;
}

// FNV-1a over whole blocks, continuing from `hash`.
TARN_WIDE std::uint64_t fnv1a64_blocks(const char* data, std::size_t blocks, std::uint64_t hash) {
    static const BlockWeights weights;
    const __m512i block_power =
        _mm512_set1_epi64(static_cast<long long>(power(fnv_prime, block_len)));
    __m512i state[8];
    for (int j = 0; j < 8; ++j) state[j] = _mm512_set1_epi64((hash >> j) & 1 ? -1 : 0);
    __m512i total = _mm512_setzero_si512();
    for (std::size_t i = 0; i < blocks; ++i) {
        const char* block = data + i * block_len;
        __m512i bytes[8];
        for (int s = 0; s < 8; ++s) bytes[s] = _mm512_loadu_si512(block + 64 * s);
        __m512i planes[8];
        for (int s = 0; s < 8; ++s) planes[s] = bytes[s];
        to_planes(planes);
        __m512i x[8];
        x_planes(x, planes, state);
        from_planes(x);
        total =
            _mm512_add_epi64(_mm512_mullo_epi64(total, block_power), block_sum(x, bytes, weights));
    }
    // Summed by hand: the header's reduction adds signed lanes, and these sums wrap.
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, total);
    std::uint64_t sum = hash * power(fnv_prime, blocks * block_len);
    for (std::uint64_t lane : lanes) sum += lane;
    return sum;
}

#pragma GCC diagnostic pop

#endif

}  // namespace

std::uint64_t fnv1a64_serial(std::string_view bytes, std::uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnv_prime;
    }
    return hash;
}

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash) {
#if TARN_FNV_WIDE
    static const bool wide = cpu_has_wide_path();
    if (wide && bytes.size() >= min_wide_len) {
        std::size_t blocks = bytes.size() / block_len;
        hash = fnv1a64_blocks(bytes.data(), blocks, hash);
        bytes.remove_prefix(blocks * block_len);
    }
#endif
    return fnv1a64_serial(bytes, hash);
}

}  // namespace tarn
