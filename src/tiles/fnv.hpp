// FNV-1a 64, the hash that names pack cache entries.
//
// FNV-1a is a serial chain (xor a byte, multiply by the prime), about four cycles a byte on
// any CPU, which on a large input costs as much as a tenth of its compression. The chain
// splits into two parts: only the low byte of the state feeds back into the next step (a
// small 8-bit recurrence), and given that byte sequence the full 64-bit state is a polynomial
// in the prime that can be summed in parallel. On CPUs with AVX-512 and GFNI the recurrence
// is run bit-sliced over 512 bytes at a time and the polynomial with vector multiplies, for
// the same result several times faster; elsewhere the plain loop runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarn {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

// FNV-1a 64 of the bytes, by the fastest means the CPU offers, continuing from `hash` (the
// hash of the bytes before them), so a long input can be hashed in pieces.
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = fnv_offset_basis);

// The plain byte-at-a-time loop, continuing from `hash` (the reference for the fast path).
std::uint64_t fnv1a64_serial(std::string_view bytes, std::uint64_t hash = fnv_offset_basis);

}  // namespace tarn
